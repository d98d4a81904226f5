// replylatency: how long the dispenser takes to answer, measured on the wire (part a of the wire
// benchmarks).
//
// EmulTorvel runs headless on a pseudo-terminal; the bench plays the console on the master side.
// Each request is timed from just before its write to the moment poll() reports the first reply
// byte, on CLOCK_MONOTONIC. Taking the time before the write matters: a bench preempted after
// write() returns would start the clock late and see replies "earlier" than the 25 ms silence that
// were not. Beside the S and T replies, a bare 25 ms precise timer in the bench shows the
// machine's own floor.
//
// Exit status: 0 when every reply came, in time and as expected; 1 when one was early, missing or
// wrong; 2 when the bench could not run. Missed goals are measurements, not failures.

#include "bench/benchsupport.h"
#include "tests/common/ptypair.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>

using namespace bench;

namespace {

// Goals of the reply latency: how far past the silence the reply may start.
constexpr double kGoalP50Ms = kSilenceMs + 0.8;
constexpr double kGoalP99Ms = kSilenceMs + 2.0;

struct Kind
{
    QString name;
    QByteArray request;
    QByteArray reply;
};

bool measure(int requests, double gapMs, const QString &samplesPath, const Programs &programs)
{
    SampleLog samples;
    samples.open(samplesPath);

    // Dispenser 1 with nozzle 1 selected, as the window starts; fresh after opening: Idle, nozzle
    // hanging, no fuelling yet, so volume, amount and unit price are all zero.
    const std::vector<Kind> kinds{
        {QStringLiteral("S"), frame("01S"), frame("01S10")},
        {QStringLiteral("T"), frame("01T"), frame("01T1a1;000000;000000;0000")},
    };

    PtyPair pty;
    const auto dispenser = startProgram(programs.dispenser, pty.slavePath());
    dispenser->openPort();
    pty.drain();

    Table table({QStringLiteral("request"), QStringLiteral("n"), QStringLiteral("min ms"),
                 QStringLiteral("p50 ms"), QStringLiteral("p99 ms"), QStringLiteral("max ms"),
                 QStringLiteral("< %1 ms").arg(kSilenceMs, 0, 'f', 1), QStringLiteral("no reply"),
                 QStringLiteral("wrong bytes")});
    bool ok = true;
    QStringList notes;
    for (const Kind &kind : kinds) {
        std::vector<double> latencies;
        int early = 0, missing = 0, wrong = 0;
        for (int i = 0; i < requests; ++i) {
            // Anything that arrived since the last reply was complete is not a reply of ours.
            if (pty.drain() > 0)
                ++wrong;
            const double sent = nowMs();
            pty.write(kind.request);
            if (!waitReadable(pty.masterFd(), sent + 1000)) {
                ++missing;
                continue;
            }
            const double first = nowMs();
            QByteArray reply = pty.readAvailable();
            while (reply.size() < kind.reply.size() && waitReadable(pty.masterFd(), first + 200))
                reply += pty.readAvailable();
            const double latency = first - sent;
            latencies.push_back(latency);
            if (latency < kSilenceMs)
                ++early;
            if (reply != kind.reply) {
                if (wrong == 0)
                    notes << QStringLiteral("%1: expected %2, got %3")
                                 .arg(kind.name, hex(kind.reply), hex(reply));
                ++wrong;
            }
            // A console gives the dispenser the rest of its poll period; leave it a moment to
            // finish logging before the next request (bytes arriving meanwhile count as wrong at
            // the next drain).
            if (gapMs > 0)
                pauseMs(gapMs);
        }
        samples.add(QStringLiteral("a"), kind.name, latencies);
        const Summary s = summarize(latencies);
        table.add({kind.name, QString::number(s.count), ms(s.min), ms(s.p50), ms(s.p99), ms(s.max),
                   QString::number(early), QString::number(missing), QString::number(wrong)});
        const bool goal = s.count > 0 && s.p50 <= kGoalP50Ms && s.p99 <= kGoalP99Ms;
        notes << QStringLiteral("%1: p50 %2 ms (goal <= %3), p99 %4 ms (goal <= %5): %6")
                     .arg(kind.name, ms(s.p50), ms(kGoalP50Ms, 1), ms(s.p99), ms(kGoalP99Ms, 1),
                          goal ? QStringLiteral("met") : QStringLiteral("MISSED"));
        ok = ok && early == 0 && missing == 0 && wrong == 0;
    }
    // The machine's own floor for comparison: a bare 25 ms precise timer in this process, as long
    // from starting it to its handler running. What it adds to 25 ms is what the dispenser's
    // silence timer gets too, before any work of the dispenser's own.
    {
        std::vector<double> late;
        QEventLoop loop;
        for (int i = 0; i < requests; ++i) {
            const double started = nowMs();
            double fired = 0;
            QTimer::singleShot(int(kSilenceMs), Qt::PreciseTimer, &loop, [&] {
                fired = nowMs();
                loop.quit();
            });
            loop.exec();
            late.push_back(fired - started);
            if (gapMs > 0)
                pauseMs(gapMs);
        }
        samples.add(QStringLiteral("a"), QStringLiteral("timer"), late);
        const Summary s = summarize(late);
        table.add({QStringLiteral("(timer)"), QString::number(s.count), ms(s.min), ms(s.p50),
                   ms(s.p99), ms(s.max), QStringLiteral("-"), QStringLiteral("-"),
                   QStringLiteral("-")});
        notes << QStringLiteral("(timer): a bare 25 ms Qt::PreciseTimer in the bench itself, "
                                "for the machine's floor");
    }
    table.print(QStringLiteral("a. Dispenser reply latency over a pseudo-terminal "
                               "(request write started -> first reply byte read; "
                               "%1 requests each, %2 ms pause after each reply)")
                    .arg(requests)
                    .arg(gapMs));
    for (const QString &n : notes)
        std::printf("   %s\n", qPrintable(n));
    dispenser->closePort();
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCommandLineOption requestsOpt(QStringLiteral("requests"),
                                         QStringLiteral("Requests of each kind (default 1000)."),
                                         QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption gapOpt(QStringLiteral("gap-ms"),
                                    QStringLiteral("Pause after each reply (default 5)."),
                                    QStringLiteral("ms"), QStringLiteral("5"));
    const QCommandLineOption samplesOpt(QStringLiteral("samples"),
                                        QStringLiteral("Write every sample to a CSV file."),
                                        QStringLiteral("path"));
    const Bench bench{QStringLiteral("replylatency"),
                      'a',
                      QStringLiteral("Measures the dispenser's reply latency on the wire."),
                      {requestsOpt, gapOpt, samplesOpt}};
    return run(argc, argv, bench, [&](const QCommandLineParser &parser) -> Measurement {
        const int requests = positive(parser, requestsOpt);
        const double gapMs = nonNegative(parser, gapOpt);
        const QString samplesPath = parser.value(samplesOpt);
        return [=](const Programs &programs) {
            return measure(requests, gapMs, samplesPath, programs);
        };
    });
}
