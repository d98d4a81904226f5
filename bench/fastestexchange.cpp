// fastestexchange: the shortest poll period at which no exchange is lost (part c of the wire
// benchmarks).
//
// Both programs run headless on a socat cable, the console polling an idle dispenser, for a given
// number of exchanges at each period tried. Afterwards both logs are paired exchange by exchange:
// a reply counts as lost unless the console received it at the next tick.
//
// Exit status: 0 when the bench ran (losses at short periods are the measurement, reported in
// the table, not failures); 2 when it could not run.

#include "bench/benchsupport.h"
#include "tests/common/exchangepairing.h"

#include <QDir>

#include <algorithm>
#include <cstdio>
#include <utility>

using namespace bench;

namespace {

struct Options
{
    int exchanges = 10000;
    QList<int> periods;
    QString dumpDir; // both logs of every run, when given
};

struct ExchangeRun
{
    int period = 0;
    int exchanges = 0;
    int consoleBlocks = 0;
    int dispenserBlocks = 0;
    int lost = 0; // requests whose reply did not reach the console within its period
    int unanswered = 0; // requests the dispenser never answered (taken in with others, or dropped)
    int merged = 0; // dispenser blocks whose request held several of the console's, run together
    int wrongReplies = 0; // dispenser replies other than the status reply in Idle
    double meanTickMs = 0;
};

QList<ExchangeBlock> blocksOf(const QStringList &log, const QString &who)
{
    bool wellFormed = false;
    QList<ExchangeBlock> blocks = exchangeBlocks(log, &wellFormed);
    if (!wellFormed)
        throw std::runtime_error(
            qPrintable(QStringLiteral("%1's log is not made of exchange blocks").arg(who)));
    return blocks;
}

ExchangeRun runExchanges(const Options &o, const Programs &programs, int period)
{
    ExchangeRun run;
    run.period = period;
    run.exchanges = o.exchanges;

    VirtualCable cable;
    if (!cable.ready())
        throw std::runtime_error("socat did not make the cable");
    const auto dispenser = startProgram(programs.dispenser, cable.dispenserEnd());
    const auto console = startProgram(programs.console, cable.consoleEnd());
    dispenser->openPort();
    console->expect(QStringLiteral("set Edit3 %1").arg(period));
    const double opened = nowMs();
    console->openPort();

    // Block k+1 of the console carries the reply to the request of block k; wait for one block
    // more than the exchanges counted. Asking for the line count is cheap; ask about once a
    // second, or sooner near the expected end.
    const int wantLines = 4 * (o.exchanges + 1);
    const double deadline = opened + o.exchanges * (period * 2.0 + 5) + 30000;
    for (;;) {
        const int lines = console->logCount();
        if (lines >= wantLines)
            break;
        if (nowMs() > deadline)
            throw std::runtime_error("the console did not reach the number of exchanges");
        const double expectedLeft = double(wantLines - lines) / 4 * period;
        pauseMs(std::clamp(expectedLeft, 20.0, 1000.0));
    }
    const double ended = nowMs();
    console->closePort();

    const QStringList consoleLog = console->logLines();
    const QStringList dispenserLog = dispenser->logLines();
    if (!o.dumpDir.isEmpty()) {
        for (const auto &[log, who] : {std::pair{&consoleLog, QStringLiteral("console")},
                                       std::pair{&dispenserLog, QStringLiteral("dispenser")}}) {
            QFile file(
                QDir(o.dumpDir).filePath(QStringLiteral("%1-%2ms.log").arg(who).arg(period)));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(log->join(u'\n').toUtf8() + '\n');
        }
    }
    const QList<ExchangeBlock> c = blocksOf(consoleLog, console->name());
    const QList<ExchangeBlock> d = blocksOf(dispenserLog, dispenser->name());
    run.consoleBlocks = int(c.size());
    run.dispenserBlocks = int(d.size());
    run.meanTickMs = (ended - opened) / double(c.size());

    // The console asks for the status of an idle dispenser every time: every reply the dispenser
    // sent must be the status reply.
    const QString request = hex(frame("01S"));
    const QString reply = hex(frame("01S10"));
    int answered = 0;
    for (const ExchangeBlock &block : d) {
        if (block.sent == reply)
            ++answered;
        else
            ++run.wrongReplies;
        // Requests less than 25 ms apart reach the dispenser as one frame, which it drops; but a
        // run of three status requests passes the check byte and is answered once.
        if (block.received.size() > request.size())
            ++run.merged;
    }
    int requestsSent = 0;
    for (const ExchangeBlock &block : c)
        if (block.sent == request)
            ++requestsSent;
    run.unanswered = requestsSent - answered;
    for (const ExchangeComparison::Loss &loss : compareExchanges(c, d).lost)
        if (loss.consoleBlock < o.exchanges)
            ++run.lost;
    return run;
}

bool measure(const Options &o, const Programs &programs)
{
    Table table({QStringLiteral("period ms"), QStringLiteral("exchanges"),
                 QStringLiteral("replies lost"), QStringLiteral("console blocks"),
                 QStringLiteral("dispenser blocks"), QStringLiteral("requests unanswered"),
                 QStringLiteral("run together"), QStringLiteral("wrong replies"),
                 QStringLiteral("mean tick ms")});
    int smallest = 0;
    bool allAbove = true;
    for (int period : o.periods) {
        const ExchangeRun r = runExchanges(o, programs, period);
        table.add({QString::number(r.period), QString::number(r.exchanges), QString::number(r.lost),
                   QString::number(r.consoleBlocks), QString::number(r.dispenserBlocks),
                   QString::number(r.unanswered), QString::number(r.merged),
                   QString::number(r.wrongReplies), ms(r.meanTickMs)});
        if (r.lost == 0 && allAbove)
            smallest = period;
        else
            allAbove = false;
        std::fprintf(stderr, "c: period %d ms: %d lost of %d\n", period, r.lost, r.exchanges);
    }
    table.print(QStringLiteral("c. Sustained exchange over a socat cable (console polls, "
                               "dispenser answers; a reply is lost unless the console's next "
                               "block received exactly what the dispenser sent)"));
    if (smallest > 0)
        std::printf("   smallest period with no reply lost (and none lost at any longer one): "
                    "%d ms\n",
                    smallest);
    else
        std::printf("   replies were lost at every period tried\n");
    // Losses at short periods are the measurement, not a fault of the bench.
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCommandLineOption exchangesOpt(QStringLiteral("exchanges"),
                                          QStringLiteral("Exchanges per period (default 10000)."),
                                          QStringLiteral("n"), QStringLiteral("10000"));
    const QCommandLineOption periodsOpt(QStringLiteral("periods"),
                                        QStringLiteral("Poll periods to try, descending "
                                                       "(default 60,50,45,40,35,30,28,26)."),
                                        QStringLiteral("list"),
                                        QStringLiteral("60,50,45,40,35,30,28,26"));
    const QCommandLineOption dumpOpt(QStringLiteral("dump"),
                                     QStringLiteral("Write both logs of every period into this "
                                                    "folder."),
                                     QStringLiteral("dir"));
    const Bench bench{QStringLiteral("fastestexchange"),
                      'c',
                      QStringLiteral("Finds the fastest sustained exchange between the two "
                                     "programs on a socat cable."),
                      {exchangesOpt, periodsOpt, dumpOpt}};
    return run(argc, argv, bench, [&](const QCommandLineParser &parser) -> Measurement {
        Options o;
        o.exchanges = positive(parser, exchangesOpt);
        o.dumpDir = parser.value(dumpOpt);
        for (const QString &p : parser.value(periodsOpt).split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int period = p.trimmed().toInt(&ok);
            if (!ok || period <= 0)
                throw BadOption("--periods wants positive numbers separated by commas");
            o.periods << period;
        }
        if (o.periods.isEmpty())
            throw BadOption("--periods wants at least one period");
        std::sort(o.periods.begin(), o.periods.end(), std::greater<int>());
        return [=](const Programs &programs) { return measure(o, programs); };
    });
}
