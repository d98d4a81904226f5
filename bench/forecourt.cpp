// forecourt: what answering for a whole forecourt costs the dispenser emulator (part e of the wire
// benchmarks).
//
// EmulTorvel runs headless on a pseudo-terminal, once as one dispenser (--addresses 1) and once as
// a forecourt of thirteen (--addresses 1-13); the bench plays a console that polls the addresses in
// turn with status requests. Two measurements for each:
//   - the reply latency at the fastest period the line allows: the next request goes out as soon
//     as the last reply is complete; each is timed from just before its write to the first reply
//     byte, on CLOCK_MONOTONIC. Goal: the forecourt's median within 0.2 ms of the single one's.
//   - the processor time of the program while it is polled at a console's period (100 ms unless
//     --period), over a window of wall time, from its CPU-time clock (all threads). Goal: the
//     forecourt's at most twice the single one's.
//
// Exit status: 0 when every reply came, in time and as expected; 1 when one was early, missing or
// wrong; 2 when the bench could not run. Missed goals are measurements, not failures.

#include "bench/benchsupport.h"
#include "tests/common/ptypair.h"

#include <cstdio>

using namespace bench;

namespace {

constexpr double kGoalMedianDeltaMs = 0.2;
constexpr double kGoalCpuRatio = 2.0;

QByteArray statusRequest(int address)
{
    return frame(QStringLiteral("%1S").arg(address, 2, 10, QLatin1Char('0')).toStdString());
}

QByteArray idleReply(int address)
{
    return frame(QStringLiteral("%1S10").arg(address, 2, 10, QLatin1Char('0')).toStdString());
}

struct Result
{
    Summary latency;
    int early = 0, missing = 0, wrong = 0;
    double cpuPercent = 0;
};

// One exchange: the request written, the reply read to its end. Returns the latency, or a
// negative value when no reply came.
double exchange(PtyPair &pty, int address, Result &r)
{
    if (pty.drain() > 0)
        ++r.wrong;
    const QByteArray expected = idleReply(address);
    const double sent = nowMs();
    pty.write(statusRequest(address));
    if (!waitReadable(pty.masterFd(), sent + 1000)) {
        ++r.missing;
        return -1;
    }
    const double first = nowMs();
    QByteArray reply = pty.readAvailable();
    while (reply.size() < expected.size() && waitReadable(pty.masterFd(), first + 200))
        reply += pty.readAvailable();
    if (reply != expected)
        ++r.wrong;
    if (first - sent < kSilenceMs)
        ++r.early;
    return first - sent;
}

Result measureOne(const Programs &programs, int dispensers, int requests, int periodMs,
                  int cpuSeconds, SampleLog &samples)
{
    PtyPair pty;
    const QString list =
        dispensers == 1 ? QStringLiteral("1") : QStringLiteral("1-%1").arg(dispensers);
    const auto dispenser =
        startProgram(programs.dispenser, pty.slavePath(), {QStringLiteral("--addresses"), list});
    dispenser->openPort();
    pty.drain();

    Result r;
    std::vector<double> latencies;
    for (int i = 0; i < requests; ++i) {
        const double latency = exchange(pty, 1 + i % dispensers, r);
        if (latency >= 0)
            latencies.push_back(latency);
    }
    samples.add(QStringLiteral("e"), QStringLiteral("latency-%1").arg(dispensers), latencies);
    r.latency = summarize(latencies);

    // Polled at a console's period, in turn.
    const double cpuStart = processCpuSeconds(dispenser->pid());
    const double wallStart = nowMs();
    for (int i = 0; nowMs() - wallStart < cpuSeconds * 1000.0; ++i) {
        const double tick = wallStart + double(i) * periodMs;
        exchange(pty, 1 + i % dispensers, r);
        const double next = tick + periodMs;
        if (next > nowMs())
            pauseMs(next - nowMs());
    }
    const double cpu = processCpuSeconds(dispenser->pid()) - cpuStart;
    r.cpuPercent = 100.0 * cpu / ((nowMs() - wallStart) / 1000.0);
    dispenser->closePort();
    return r;
}

bool measure(const Programs &programs, int requests, int periodMs, int cpuSeconds,
             const QString &samplesPath)
{
    SampleLog samples;
    samples.open(samplesPath);
    Table table({QStringLiteral("dispensers"), QStringLiteral("n"), QStringLiteral("min ms"),
                 QStringLiteral("p50 ms"), QStringLiteral("p99 ms"), QStringLiteral("max ms"),
                 QStringLiteral("early"), QStringLiteral("no reply"), QStringLiteral("wrong"),
                 QStringLiteral("CPU %")});
    std::vector<Result> results;
    for (int dispensers : {1, kAddresses}) {
        const Result r = measureOne(programs, dispensers, requests, periodMs, cpuSeconds, samples);
        table.add({QString::number(dispensers), QString::number(r.latency.count), ms(r.latency.min),
                   ms(r.latency.p50), ms(r.latency.p99), ms(r.latency.max),
                   QString::number(r.early), QString::number(r.missing), QString::number(r.wrong),
                   QString::number(r.cpuPercent, 'f', 3)});
        results.push_back(r);
    }
    table.print(QStringLiteral("e. One dispenser against a forecourt of 13 on one line: status "
                               "requests to the addresses in turn; latency over %1 requests "
                               "back to back (write started -> first reply byte), processor "
                               "time over %2 s polled every %3 ms")
                    .arg(requests)
                    .arg(cpuSeconds)
                    .arg(periodMs));
    const double delta = results[1].latency.p50 - results[0].latency.p50;
    const double ratio =
        results[0].cpuPercent > 0 ? results[1].cpuPercent / results[0].cpuPercent : 0;
    std::printf("   median latency: 13 minus 1 = %+.3f ms (goal within %.1f): %s\n", delta,
                kGoalMedianDeltaMs, std::abs(delta) <= kGoalMedianDeltaMs ? "met" : "MISSED");
    std::printf("   processor time: 13 / 1 = %.2f (goal <= %.1f): %s\n", ratio, kGoalCpuRatio,
                ratio > 0 && ratio <= kGoalCpuRatio ? "met" : "MISSED");
    bool ok = true;
    for (const Result &r : results)
        ok = ok && r.early == 0 && r.missing == 0 && r.wrong == 0;
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCommandLineOption requestsOpt(QStringLiteral("requests"),
                                         QStringLiteral("Requests for the latency (default 1300)."),
                                         QStringLiteral("n"), QStringLiteral("1300"));
    const QCommandLineOption periodOpt(
        QStringLiteral("period"), QStringLiteral("Poll period for the processor time, ms (100)."),
        QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"),
                                        QStringLiteral("Window of the processor time, s (30)."),
                                        QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption samplesOpt(QStringLiteral("samples"),
                                        QStringLiteral("Write every sample to a CSV file."),
                                        QStringLiteral("path"));
    const Bench bench{QStringLiteral("forecourt"),
                      'e',
                      QStringLiteral("Measures a forecourt of 13 dispensers against one."),
                      {requestsOpt, periodOpt, secondsOpt, samplesOpt}};
    return run(argc, argv, bench, [&](const QCommandLineParser &parser) -> Measurement {
        const int requests = positive(parser, requestsOpt);
        const int period = positive(parser, periodOpt);
        const int seconds = positive(parser, secondsOpt);
        const QString samplesPath = parser.value(samplesOpt);
        return [=](const Programs &programs) {
            return measure(programs, requests, period, seconds, samplesPath);
        };
    });
}
