// consolepolling: how evenly the console polls a forecourt, and what a silent dispenser costs the
// others (part f of the wire benchmarks).
//
// EmulBirven runs headless on a pseudo-terminal as a console of thirteen dispensers
// (--addresses 1-13) at a 50 ms period (--period); the bench plays the dispensers and answers every
// status request at once with Idle, except those of the silent one in the second run (address 5).
// It takes the time the first byte of each request arrives (when poll() reports it, on
// CLOCK_MONOTONIC) and reports, per run, the interval between two polls of one address against
// the ideal of 13 periods (the period counts from the end of a tick, so every interval is a little
// longer). With a silent dispenser the others should be polled every 12 periods once it has
// backed off, and every 13th in the rounds that include it.
//
// Exit status: 0 when every request was a well-formed status request to an address of the list;
// 1 otherwise; 2 when the bench could not run.

#include "bench/benchsupport.h"
#include "tests/common/ptypair.h"

#include <map>
#include <set>

using namespace bench;

namespace {

constexpr int kSilent = 5;

QByteArray reply(int address)
{
    return frame(QStringLiteral("%1S10").arg(address, 2, 10, QLatin1Char('0')).toStdString());
}

bool measure(int period, int rounds, const QString &samplesPath, const Programs &programs)
{
    SampleLog samples;
    samples.open(samplesPath);
    PtyPair pty;
    const auto console =
        startProgram(programs.console, pty.slavePath(),
                     {QStringLiteral("--addresses"),
                      QStringLiteral("%1-%2").arg(wire::kFirstAddress).arg(wire::kLastAddress)});
    console->expect(QStringLiteral("set Edit3 %1").arg(period));

    Table table({QStringLiteral("run"), QStringLiteral("addresses"), QStringLiteral("intervals"),
                 QStringLiteral("ideal ms"), QStringLiteral("median ms"), QStringLiteral("p99 ms"),
                 QStringLiteral("max ms"), QStringLiteral("median / ideal"),
                 QStringLiteral("wrong")});
    bool ok = true;
    for (const bool withSilent : {false, true}) {
        const std::set<int> silent = withSilent ? std::set<int>{kSilent} : std::set<int>{};
        console->openPort();
        std::map<int, std::vector<double>> polls; // address -> first-byte times
        QByteArray pending;
        double firstByteAt = 0;
        int wrong = 0;
        const int requests = rounds * kAddresses;
        const double deadline = nowMs() + requests * period * 3.0 + 10000;
        for (int n = 0; n < requests;) {
            if (!waitReadable(pty.masterFd(), deadline))
                throw std::runtime_error("the console stopped polling");
            const double t = nowMs();
            const QByteArray got = pty.readAvailable();
            if (pending.isEmpty() && !got.isEmpty())
                firstByteAt = t;
            pending += got;
            while (pending.size() >= 5) {
                const QByteArray request = pending.left(5);
                pending.remove(0, 5);
                const int address = request.mid(1, 2).toInt();
                if (request != frame(request.mid(1, 3).toStdString()) || request[3] != 'S'
                    || address < wire::kFirstAddress || address > wire::kLastAddress) {
                    ++wrong;
                    continue;
                }
                polls[address].push_back(firstByteAt);
                ++n;
                if (!silent.count(address))
                    pty.write(reply(address));
                firstByteAt = t;
            }
        }
        console->closePort();
        pty.drain();
        ok = ok && wrong == 0;

        const double ideal = double(kAddresses) * period;
        const auto row = [&](const QString &label, const QString &which,
                             const std::vector<double> &intervals) {
            samples.add(QStringLiteral("f"), label + u' ' + which, intervals);
            const Summary s = summarize(intervals);
            table.add({label, which, QString::number(s.count), ms(ideal, 0), ms(s.p50, 1),
                       ms(s.p99, 1), ms(s.max, 1), QString::number(s.p50 / ideal, 'f', 3),
                       QString::number(wrong)});
        };
        std::vector<double> others, own;
        for (const auto &[address, times] : polls) {
            // The first rounds go to the back-off itself: three misses, then the first skip.
            const std::size_t from = withSilent ? 4 : 1;
            for (std::size_t i = from; i < times.size(); ++i)
                (silent.count(address) ? own : others).push_back(times[i] - times[i - 1]);
        }
        const QString label =
            withSilent ? QStringLiteral("5 silent") : QStringLiteral("all answer");
        row(label, withSilent ? QStringLiteral("the other 12") : QStringLiteral("all 13"), others);
        if (withSilent)
            row(label, QStringLiteral("5"), own);
    }
    table.print(QStringLiteral("f. Console polling 13 dispensers at %1 ms: interval between two "
                               "polls of one address (first bytes of its requests)")
                    .arg(period));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCommandLineOption periodOpt(QStringLiteral("period"),
                                       QStringLiteral("The poll period in ms (50)."),
                                       QStringLiteral("ms"), QStringLiteral("50"));
    const QCommandLineOption roundsOpt(QStringLiteral("rounds"),
                                       QStringLiteral("Rounds of the 13 addresses per run (60)."),
                                       QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption samplesOpt(QStringLiteral("samples"),
                                        QStringLiteral("Write every sample to a CSV file."),
                                        QStringLiteral("path"));
    const Bench bench{QStringLiteral("consolepolling"),
                      'f',
                      QStringLiteral("Measures how evenly the console polls 13 dispensers."),
                      {periodOpt, roundsOpt, samplesOpt}};
    return run(argc, argv, bench, [&](const QCommandLineParser &parser) -> Measurement {
        const int period = positive(parser, periodOpt);
        const int rounds = positive(parser, roundsOpt);
        const QString samplesPath = parser.value(samplesOpt);
        return [=](const Programs &programs) {
            return measure(period, rounds, samplesPath, programs);
        };
    });
}
