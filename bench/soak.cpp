// soak: both programs headless on a socat cable, fuellings one after another driven through their
// control channels, until a given number of exchanges has passed (or a time limit).
//
// After every fuelling the console stops polling and both logs are compared exchange by exchange
// (every request the console sent was received by the dispenser, every reply the dispenser sent
// was received by the console at the next tick), both panes are cleared, and the resident memory
// of both programs is sampled, so that memory can be seen to stay flat apart from the log panes.
//
//   soak [--exchanges 100000] [--period 35] [--dose 50] [--minutes 0] [--keep DIR]
//   soak --recount DIR     compare again the logs that --keep kept
//
// Exit status: 0 when nothing was lost, no odd frame came and no box or error report opened;
// 1 otherwise; 2 when the soak could not run.

#include "bench/benchsupport.h"
#include "tests/common/exchangepairing.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

using namespace bench;
using namespace std::chrono_literals;

namespace {

// How long a step of a fuelling may take before the soak gives up.
constexpr auto kStepTimeout = 120s;
// A press of the operator's is given this long to show before it is pressed again.
constexpr auto kPressTimeout = 5s;

struct Options
{
    int exchanges = 100000;
    int period = 35;
    QString dose = QStringLiteral("50");
    double minutes = 0; // 0: no limit
    QString keep;
};

// The losses as a list, "[(k, what), ...]", block numbers within the fuelling.
QString lossList(const QList<ExchangeComparison::Loss> &lost)
{
    QStringList items;
    for (const ExchangeComparison::Loss &loss : lost)
        items << QStringLiteral("(%1, '%2')").arg(loss.consoleBlock).arg(loss.what);
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(qPrintable(QStringLiteral("cannot read ") + path));
    return QString::fromUtf8(file.readAll()).split(u'\n');
}

// Compares again both logs of every fuelling kept by --keep.
int recount(const QString &folder)
{
    const QString suffix = QStringLiteral("-console.log");
    int lost = 0, odd = 0;
    QStringList names = QDir(folder).entryList({QLatin1Char('*') + suffix}, QDir::Files);
    names.sort();
    for (const QString &name : names) {
        const QString stem = name.chopped(suffix.size());
        const QList<ExchangeBlock> c = exchangeBlocks(readLines(QDir(folder).filePath(name)));
        const QList<ExchangeBlock> d = exchangeBlocks(
            readLines(QDir(folder).filePath(stem + QStringLiteral("-dispenser.log"))));
        const ExchangeComparison compared = compareExchanges(c, d);
        QStringList unexpected;
        for (qsizetype j : compared.unpaired)
            unexpected << QStringLiteral("'Прм: %1'").arg(d[j].received);
        std::printf("%s: %lld exchanges, lost %lld %s, unexpected frames [%s]\n", qPrintable(stem),
                    static_cast<long long>(compared.pairs.size()),
                    static_cast<long long>(compared.lost.size()),
                    qPrintable(lossList(compared.lost)),
                    qPrintable(unexpected.join(QStringLiteral(", "))));
        lost += int(compared.lost.size());
        odd += int(compared.unpaired.size());
    }
    std::printf("lost %d, unexpected frames %d\n", lost, odd);
    return lost || odd ? 1 : 0;
}

void waitFor(ProgramDriver &program, const QString &line, const QString &expected)
{
    if (!program.waitFor(line, expected, kStepTimeout))
        throw DriverError(qPrintable(QStringLiteral("%1: timed out waiting for %2 == %3")
                                         .arg(program.name(), line, expected)));
}

int soak(const Options &o, const Programs &programs)
{
    VirtualCable cable;
    if (!cable.ready())
        throw std::runtime_error("socat did not make the cable");
    const auto disp = startProgram(programs.dispenser, cable.dispenserEnd());
    const auto cons = startProgram(programs.console, cable.consoleEnd());
    qint64 total = 0;
    int lost = 0, cycles = 0, shown = 0;
    QStringList unexpected;
    struct Memory
    {
        qint64 exchanges, dispenserKiB, consoleKiB;
    };
    QList<Memory> rss;
    const double start = nowMs();
    auto minutesSoFar = [&] { return (nowMs() - start) / 60000.0; };

    // A start delay of 200 ms and a step of 10 centilitres per request.
    for (const char *cmd : {"set LabeledEdit1 200", "set Edit1 10", "click Button1"})
        disp->expect(QString::fromUtf8(cmd));
    cons->expect(QStringLiteral("set Edit3 %1").arg(o.period));
    cons->expect(QStringLiteral("set Edit2 ") + o.dose);
    while (total < o.exchanges && !(o.minutes > 0 && minutesSoFar() > o.minutes)) {
        cons->expect(QStringLiteral("click Button1"));
        waitFor(*cons, QStringLiteral("enabled Button9"), QStringLiteral("true"));
        disp->expect(QStringLiteral("click Button5")); // nozzle lifted
        waitFor(*cons, QStringLiteral("visible Label10"), QStringLiteral("true"));
        // Preset by volume: Started.
        if (!cons->press(QStringLiteral("Button5"), QStringLiteral("enabled Button5"),
                         QStringLiteral("false"), 5, kPressTimeout))
            throw DriverError("Button5 had no effect");
        waitFor(*disp, QStringLiteral("visible Label10"), QStringLiteral("true")); // Stop
        disp->expect(QStringLiteral("click Button5")); // nozzle hung: End, T, N
        waitFor(*cons, QStringLiteral("enabled Button9"), QStringLiteral("true"));
        cons->expect(QStringLiteral("click Button1")); // stop polling
        pauseMs(std::max(100.0, 3.0 * o.period));

        const QStringList consoleLines = cons->logLines();
        const QStringList dispenserLines = disp->logLines();
        const QList<ExchangeBlock> c = exchangeBlocks(consoleLines);
        const QList<ExchangeBlock> d = exchangeBlocks(dispenserLines);
        const ExchangeComparison compared = compareExchanges(c, d);
        for (const ExchangeComparison::Loss &loss : compared.lost) {
            if (shown < 5) { // the first few, to see what went wrong
                ++shown;
                std::fprintf(stderr, "exchange %lld: %s\n",
                             static_cast<long long>(total + loss.consoleBlock),
                             qPrintable(loss.what));
            }
        }
        lost += int(compared.lost.size());
        for (qsizetype j : compared.unpaired)
            unexpected << QStringLiteral("Прм: ") + d[j].received;
        if ((!compared.lost.isEmpty() || !compared.unpaired.isEmpty()) && !o.keep.isEmpty()) {
            // Both logs of a fuelling with a loss or an odd frame, to see what happened.
            QDir().mkpath(o.keep);
            for (const auto &[side, lines, blocks] :
                 {std::tuple{QStringLiteral("console"), &consoleLines, c.size()},
                  std::tuple{QStringLiteral("dispenser"), &dispenserLines, d.size()}}) {
                QFile file(QDir(o.keep).filePath(
                    QStringLiteral("fuelling-%1-%2.log").arg(cycles + 1).arg(side)));
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    file.write(lines->mid(0, 4 * blocks).join(u'\n').toUtf8() + '\n');
            }
        }
        total += compared.pairs.size();
        ++cycles;
        cons->expect(QStringLiteral("click Button3"));
        disp->expect(QStringLiteral("click Button3"));
        rss.append({total, disp->residentKiB(), cons->residentKiB()});
        if (cycles % 5 == 0 || total >= o.exchanges) {
            std::printf("%lld exchanges, %d fuellings, lost %d, unexpected frames %lld, RSS "
                        "dispenser %lld KiB console %lld KiB\n",
                        static_cast<long long>(total), cycles, lost,
                        static_cast<long long>(unexpected.size()),
                        static_cast<long long>(rss.last().dispenserKiB),
                        static_cast<long long>(rss.last().consoleKiB));
            std::fflush(stdout);
        }
    }
    const double minutes = minutesSoFar();
    const qsizetype events = disp->events().size() + cons->events().size();
    for (const QString &e : disp->events() + cons->events())
        std::fprintf(stderr, "%s\n", qPrintable(e));
    std::printf("\n");
    for (const QString &line : unexpected.mid(0, 5))
        std::fprintf(stderr, "unexpected frame: %s\n", qPrintable(line));
    std::printf("| exchanges | fuellings | lost | unexpected frames | error reports/boxes "
                "| minutes | RSS dispenser first/last KiB | RSS console first/last KiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    const Memory first = rss.value(0), last = rss.value(rss.size() - 1);
    std::printf("| %lld | %d | %d | %lld | %lld | %.1f | %lld/%lld | %lld/%lld |\n",
                static_cast<long long>(total), cycles, lost,
                static_cast<long long>(unexpected.size()), static_cast<long long>(events), minutes,
                static_cast<long long>(first.dispenserKiB),
                static_cast<long long>(last.dispenserKiB), static_cast<long long>(first.consoleKiB),
                static_cast<long long>(last.consoleKiB));
    return lost || !unexpected.isEmpty() || events ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // A program that ends while we write to it must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("soak"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs fuellings between the two programs on a socat cable and compares their logs."));
    parser.addHelpOption();
    const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    const QCommandLineOption dispenserOpt(
        QStringLiteral("dispenser"), QStringLiteral("EmulTorvel to run."), QStringLiteral("path"),
        bin + QStringLiteral("/dispenser/window/EmulTorvel"));
    const QCommandLineOption consoleOpt(
        QStringLiteral("console"), QStringLiteral("EmulBirven to run."), QStringLiteral("path"),
        bin + QStringLiteral("/console/window/EmulBirven"));
    const QCommandLineOption exchangesOpt(QStringLiteral("exchanges"),
                                          QStringLiteral("Stop after this many exchanges "
                                                         "(default 100000)."),
                                          QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption periodOpt(QStringLiteral("period"),
                                       QStringLiteral("The console's poll period (default 35)."),
                                       QStringLiteral("ms"), QStringLiteral("35"));
    const QCommandLineOption doseOpt(QStringLiteral("dose"),
                                     QStringLiteral("Litres of each fuelling (default 50)."),
                                     QStringLiteral("litres"), QStringLiteral("50"));
    const QCommandLineOption minutesOpt(QStringLiteral("minutes"),
                                        QStringLiteral("Stop after this long (default 0: no "
                                                       "limit)."),
                                        QStringLiteral("minutes"), QStringLiteral("0"));
    const QCommandLineOption keepOpt(QStringLiteral("keep"),
                                     QStringLiteral("Folder for both logs of every fuelling with "
                                                    "a loss or an odd frame."),
                                     QStringLiteral("dir"));
    const QCommandLineOption recountOpt(QStringLiteral("recount"),
                                        QStringLiteral("Only compare again the logs kept in this "
                                                       "folder by --keep, and stop."),
                                        QStringLiteral("dir"));
    parser.addOptions({dispenserOpt, consoleOpt, exchangesOpt, periodOpt, doseOpt, minutesOpt,
                       keepOpt, recountOpt});
    parser.process(app);

    try {
        if (parser.isSet(recountOpt))
            return recount(parser.value(recountOpt));
        Options o;
        o.exchanges = positive(parser, exchangesOpt);
        o.period = positive(parser, periodOpt);
        o.dose = parser.value(doseOpt);
        o.minutes = nonNegative(parser, minutesOpt);
        o.keep = parser.value(keepOpt);
        // The console's start-up price "2,50" has a comma; run both with a comma locale.
        if (qEnvironmentVariableIsEmpty("LC_ALL"))
            qputenv("LC_ALL", "ru_RU.UTF-8");
        const auto runtime = provideRuntimeFolder();
        return soak(o,
                    {QDir::cleanPath(parser.value(dispenserOpt)),
                     QDir::cleanPath(parser.value(consoleOpt))});
    } catch (const BadOption &e) {
        std::fprintf(stderr, "soak: %s (see --help)\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 2;
    }
}
