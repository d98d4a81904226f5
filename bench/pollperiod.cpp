// pollperiod: how closely the console keeps its poll period, measured on the wire (part b of the
// wire benchmarks).
//
// EmulBirven runs headless on a pseudo-terminal and nothing answers it, so every tick sends the
// status request again. The bench takes the time the first byte of each request arrives (when
// poll() reports it, on CLOCK_MONOTONIC) and reports the interval between requests minus the
// period, since the period counts from the end of the previous tick.
//
// Exit status: 0 when every request was the status request; 1 when bytes came that were not;
// 2 when the bench could not run.

#include "bench/benchsupport.h"
#include "tests/common/ptypair.h"

#include <utility>

using namespace bench;

namespace {

bool measure(const QString &samplesPath, const Programs &programs)
{
    SampleLog samples;
    samples.open(samplesPath);
    const QByteArray status = frame("01S");
    PtyPair pty;
    const auto console = startProgram(programs.console, pty.slavePath());

    Table table({QStringLiteral("period ms"), QStringLiteral("intervals"),
                 QStringLiteral("median over ms"), QStringLiteral("p99 over ms"),
                 QStringLiteral("min over ms"), QStringLiteral("max over ms"),
                 QStringLiteral("wrong bytes")});
    bool ok = true;
    const std::vector<std::pair<int, int>> runs{{300, 100}, {50, 300}};
    for (const auto &[period, intervals] : runs) {
        console->expect(QStringLiteral("set Edit3 %1").arg(period));
        console->openPort();
        // Record the time the first byte of each request reached us.
        std::vector<double> starts;
        qsizetype streamPos = 0;
        int wrong = 0;
        const double deadline = nowMs() + (intervals + 5) * period * 2.0 + 5000;
        while (int(starts.size()) < intervals + 1) {
            if (!waitReadable(pty.masterFd(), deadline))
                throw std::runtime_error("the console stopped polling");
            const double t = nowMs();
            for (char b : pty.readAvailable()) {
                const qsizetype at = streamPos++ % status.size();
                if (at == 0)
                    starts.push_back(t);
                if (b != status[at])
                    ++wrong;
            }
        }
        console->closePort();
        pty.drain();
        std::vector<double> over;
        for (int i = 0; i < intervals; ++i)
            over.push_back(starts[i + 1] - starts[i] - period);
        samples.add(QStringLiteral("b"), QString::number(period), over);
        const Summary s = summarize(over);
        table.add({QString::number(period), QString::number(s.count), ms(s.p50), ms(s.p99),
                   ms(s.min), ms(s.max), QString::number(wrong)});
        ok = ok && wrong == 0;
    }
    table.print(QStringLiteral("b. Console poll period (first byte of a request -> first byte "
                               "of the next, no replies; interval minus period)"));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCommandLineOption samplesOpt(QStringLiteral("samples"),
                                        QStringLiteral("Write every sample to a CSV file."),
                                        QStringLiteral("path"));
    const Bench bench{QStringLiteral("pollperiod"),
                      'b',
                      QStringLiteral("Measures the console's poll period on the wire."),
                      {samplesOpt}};
    return run(argc, argv, bench, [&](const QCommandLineParser &parser) -> Measurement {
        const QString samplesPath = parser.value(samplesOpt);
        return [=](const Programs &programs) { return measure(samplesPath, programs); };
    });
}
