// capturecost: what a pcapng capture of the line costs and how well its times agree (part f of
// the wire benchmarks).
//
// Both programs run headless on a socat cable, the console polling every 50 ms. Three windows of
// the same length: without a capture, with both programs capturing to files, and without again;
// the processor time of each program in each (the process's CPU-time clock). From the capturing
// window: the reply times that tshark computes from the dispenser's capture with the project's
// dissector (dispenser.time, a reply's first byte against its request's first byte) against the
// dispenser's own statistics over the same window (from a request's last byte to its reply's
// first), as medians; and the capture's bytes on disk per exchange.
//
// Exit status: 0 when the bench ran; 2 when it could not run (no tshark among them).

#include "bench/benchsupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>

using namespace bench;

namespace {

struct Cpu
{
    double dispenser = 0, console = 0;
};

// The p50 of the S row of a program's "stats" answer, in ms.
double statsMedianMs(ProgramDriver &program)
{
    static const QRegularExpression row(QStringLiteral(R"(^S .* p50=([0-9.]+)ms)"),
                                        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = row.match(program.command(QStringLiteral("stats")));
    if (!m.hasMatch())
        throw std::runtime_error("the dispenser's statistics have no S row");
    return m.captured(1).toDouble();
}

// tshark's reply times (dispenser.time) of a capture, in ms.
std::vector<double> tsharkReplyTimes(const QString &capture)
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    QProcess process;
    process.start(
        tshark,
        {QStringLiteral("-2"), QStringLiteral("-r"), capture, QStringLiteral("-X"),
         QStringLiteral("lua_script:" FUELBENCH_SOURCE_DIR "/packaging/wireshark/fuelbench.lua"),
         QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
         QStringLiteral("dispenser.time"), QStringLiteral("-Y"), QStringLiteral("dispenser.time")});
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        throw std::runtime_error("tshark failed on the capture");
    std::vector<double> times;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            times.push_back(line.trimmed().toDouble() * 1000.0);
    }
    return times;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Length of each window (default 60)."),
                                     QStringLiteral("S"), QStringLiteral("60"));
    return run(
        argc, argv,
        {QStringLiteral("capturecost"),
         'f',
         QStringLiteral("The capture's processor time, its reply times against the statistics, "
                        "its size per exchange."),
         {seconds}},
        [&](const QCommandLineParser &parser) -> Measurement {
            const int windowSeconds = positive(parser, seconds);
            return [windowSeconds](const Programs &programs) {
                if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
                    throw std::runtime_error("tshark is not installed");
                QTemporaryDir dir;
                const QString dispenserCapture = dir.filePath(QStringLiteral("dispenser.pcapng"));
                const QString consoleCapture = dir.filePath(QStringLiteral("console.pcapng"));
                VirtualCable cable;
                if (!cable.ready())
                    throw std::runtime_error("socat did not make the cable");
                const auto dispenser = startProgram(programs.dispenser, cable.dispenserEnd());
                const auto console = startProgram(programs.console, cable.consoleEnd());
                dispenser->openPort();
                console->expect(QStringLiteral("set Edit3 50"));
                console->openPort();
                pauseMs(2000);

                auto window = [&] {
                    const Cpu before{processCpuSeconds(dispenser->pid()),
                                     processCpuSeconds(console->pid())};
                    pauseMs(windowSeconds * 1000.0);
                    return Cpu{processCpuSeconds(dispenser->pid()) - before.dispenser,
                               processCpuSeconds(console->pid()) - before.console};
                };
                const Cpu without1 = window();
                dispenser->expect(QStringLiteral("stats reset"));
                dispenser->expect(QStringLiteral("capture ") + dispenserCapture);
                console->expect(QStringLiteral("capture ") + consoleCapture);
                const Cpu with = window();
                // The statistics of exactly the captured exchanges: taken before the capture stops.
                const double statsP50 = statsMedianMs(*dispenser);
                dispenser->expect(QStringLiteral("capture off"));
                console->expect(QStringLiteral("capture off"));
                const Cpu without2 = window();
                console->closePort();
                dispenser->closePort();

                const std::vector<double> times = tsharkReplyTimes(dispenserCapture);
                const Summary captured = summarize(times);
                const qint64 bytes = QFileInfo(dispenserCapture).size();

                Table cpu({QStringLiteral("program"), QStringLiteral("without"),
                           QStringLiteral("capturing"), QStringLiteral("without, again"),
                           QStringLiteral("ratio")});
                auto row = [&](const char *name, double a, double b, double c) {
                    cpu.add({QString::fromLatin1(name), ms(a * 1000, 1), ms(b * 1000, 1),
                             ms(c * 1000, 1), QString::number(2 * b / (a + c), 'f', 3)});
                };
                row("EmulTorvel (dispenser)", without1.dispenser, with.dispenser,
                    without2.dispenser);
                row("EmulBirven (console)", without1.console, with.console, without2.console);
                cpu.print(QStringLiteral("f. Processor time in ms over %1 s windows, polling every "
                                         "50 ms (CPU-time clock); ratio: capturing against the "
                                         "mean of the two windows without")
                              .arg(windowSeconds));
                Table agree({QStringLiteral("source"), QStringLiteral("replies"),
                             QStringLiteral("p50 ms")});
                agree.add({QStringLiteral("tshark, dispenser.time"),
                           QString::number(captured.count), ms(captured.p50)});
                agree.add({QStringLiteral("dispenser's statistics, S"), QString(), ms(statsP50)});
                agree.print(QStringLiteral("   reply times over the captured window (median "
                                           "difference %1 ms)")
                                .arg(ms(captured.p50 - statsP50)));
                std::printf("   dispenser's capture: %lld bytes, %d exchanges, %.1f bytes per "
                            "exchange\n",
                            static_cast<long long>(bytes), captured.count,
                            captured.count > 0 ? double(bytes) / captured.count : 0.0);
                return captured.count > 0;
            };
        });
}
