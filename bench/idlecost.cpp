// idlecost: what each program costs the processor while it only polls (part d of the wire
// benchmarks).
//
// Both programs run headless on a socat cable. The processor time of each (and of socat) is taken
// over a window of wall time, three times: polling every 300 ms with a fresh log, polling with a
// log of some length, and with the ports closed. Two counts are given: the kernel's tick
// accounting (/proc/PID/stat) and the process's CPU-time clock.
//
// Exit status: 0 when the bench ran (a missed goal is a measurement); 2 when it could not run.

#include "bench/benchsupport.h"

#include <cstdio>
#include <unistd.h>

using namespace bench;

namespace {

// Goal of the idle cost while polling, in per cent of one core.
constexpr double kGoalIdlePercent = 0.5;
// The log length at which the idle cost is taken in its steady state.
constexpr int kLongLogLines = 2000;

struct CpuSample
{
    double dispenser = 0, console = 0, socat = 0;
};

// CPU time of a process, all threads, in seconds, as the kernel's tick accounting has it:
// utime + stime of /proc/PID/stat.
double statCpuOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The command name may hold blanks: fields are counted after its closing parenthesis, so
    // utime and stime (fields 14 and 15 of the line) are the 12th and 13th after it.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

bool measure(int idleSeconds, const Programs &programs)
{
    VirtualCable cable;
    if (!cable.ready())
        throw std::runtime_error("socat did not make the cable");
    const auto dispenser = startProgram(programs.dispenser, cable.dispenserEnd());
    const auto console = startProgram(programs.console, cable.consoleEnd());

    // Per cent of one core over the window, by both counts.
    struct Window
    {
        CpuSample stat, exec;
    };
    auto measureWindow = [&](int seconds) {
        auto take = [&](double (*cpuOf)(qint64)) {
            return CpuSample{cpuOf(dispenser->pid()), cpuOf(console->pid()), cpuOf(cable.pid())};
        };
        const CpuSample statBefore = take(statCpuOf), execBefore = take(processCpuSeconds);
        const double t0 = nowMs();
        pauseMs(seconds * 1000.0);
        const double wall = (nowMs() - t0) / 1000.0;
        const CpuSample statAfter = take(statCpuOf), execAfter = take(processCpuSeconds);
        auto percent = [wall](const CpuSample &before, const CpuSample &after) {
            return CpuSample{100 * (after.dispenser - before.dispenser) / wall,
                             100 * (after.console - before.console) / wall,
                             100 * (after.socat - before.socat) / wall};
        };
        return Window{percent(statBefore, statAfter), percent(execBefore, execAfter)};
    };

    // Port open, the console polling every 300 ms. The first seconds (opening, first layout of
    // the log) are not counted.
    dispenser->openPort();
    console->expect(QStringLiteral("set Edit3 300"));
    console->openPort();
    pauseMs(2000);
    const Window fresh = measureWindow(idleSeconds);
    const int freshLines = console->logCount();

    // The same with logs of some length, as after the first minutes of a session: the scroll
    // bar's handle has shrunk to its smallest and no longer changes with every block. The logs
    // are filled by polling fast for a while; reopening the port keeps the panes' contents.
    console->closePort();
    console->expect(QStringLiteral("set Edit3 40"));
    console->openPort();
    const double fillDeadline = nowMs() + 120000;
    while (console->logCount() < kLongLogLines) {
        if (nowMs() > fillDeadline)
            throw std::runtime_error("the console did not fill its log");
        pauseMs(500);
    }
    console->closePort();
    console->expect(QStringLiteral("set Edit3 300"));
    console->openPort();
    pauseMs(2000);
    const int longFrom = console->logCount();
    const Window longLog = measureWindow(idleSeconds);
    const int longLines = console->logCount();

    console->closePort();
    dispenser->closePort();
    pauseMs(1000);
    const Window closed = measureWindow(idleSeconds);

    Table table({QStringLiteral("program"), QStringLiteral("polling, fresh log"),
                 QStringLiteral("polling, long log"), QStringLiteral("port closed")});
    auto cell = [](double stat, double exec) {
        return QStringLiteral("%1 (%2)").arg(ms(stat), ms(exec));
    };
    table.add({QStringLiteral("EmulTorvel (dispenser)"),
               cell(fresh.stat.dispenser, fresh.exec.dispenser),
               cell(longLog.stat.dispenser, longLog.exec.dispenser),
               cell(closed.stat.dispenser, closed.exec.dispenser)});
    table.add({QStringLiteral("EmulBirven (console)"), cell(fresh.stat.console, fresh.exec.console),
               cell(longLog.stat.console, longLog.exec.console),
               cell(closed.stat.console, closed.exec.console)});
    table.add({QStringLiteral("socat (the cable)"), cell(fresh.stat.socat, fresh.exec.socat),
               cell(longLog.stat.socat, longLog.exec.socat),
               cell(closed.stat.socat, closed.exec.socat)});
    table.print(QStringLiteral("d. Idle cost in % of one core over %1 s each, polling every 300 "
                               "ms: utime + stime from /proc/PID/stat (clock tick %2 ms), and in "
                               "brackets the process's CPU-time clock (clock_getcpuclockid)")
                    .arg(idleSeconds)
                    .arg(1000 / sysconf(_SC_CLK_TCK)));
    std::printf("   console log: fresh window ended at %d lines; long-log window ran from %d to %d "
                "lines\n",
                freshLines, longFrom, longLines);
    auto verdict = [](const CpuSample &sample) {
        return sample.dispenser <= kGoalIdlePercent && sample.console <= kGoalIdlePercent
            ? "met"
            : "MISSED";
    };
    std::printf("   goal <= %.1f %% of a core while polling, long log: %s by /proc/PID/stat, %s by "
                "the CPU-time clock; fresh log: %s, %s\n",
                kGoalIdlePercent, verdict(longLog.stat), verdict(longLog.exec), verdict(fresh.stat),
                verdict(fresh.exec));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCommandLineOption idleOpt(QStringLiteral("idle-seconds"),
                                     QStringLiteral("Length of each measured window (default "
                                                    "60)."),
                                     QStringLiteral("s"), QStringLiteral("60"));
    const Bench bench{QStringLiteral("idlecost"),
                      'd',
                      QStringLiteral("Measures the processor time each program takes while it "
                                     "polls and while its port is closed."),
                      {idleOpt}};
    return run(argc, argv, bench, [&](const QCommandLineParser &parser) -> Measurement {
        const int idleSeconds = positive(parser, idleOpt);
        return [=](const Programs &programs) { return measure(idleSeconds, programs); };
    });
}
