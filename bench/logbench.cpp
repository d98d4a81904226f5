// logbench: what the exchange log pane costs as it grows.
//
// Both programs append one four-line block per exchange for as long as they run, and nothing ever
// trims the log: at 300 ms that is a million lines in under a day. Appending must not get slower
// with the size of the log, and saving a long log must stay reasonable.
//
//   AppendBlock/N             append one exchange block to a shown pane already holding N lines
//   AppendBlockAndRepaint/N   the same, and let the event loop run so that the pane repaints, as
//                             it does in the program after every tick
//   Save/1000000    LogPane::saveTo of a pane of a million lines to a temporary file
//   TypeIntoGiantLine   one key typed into the middle of a pasted line of 1 MiB, and the repaint
//
// The memory the filling added is reported per million lines: resident set (rss_MiB_per_Mline,
// from VmRSS) and heap in use (heap_MiB_per_Mline, from the allocator). The second does not depend
// on what earlier benchmarks freed and the allocator kept, so it is the steadier of the two.

#include "log/logpane.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>

namespace {

// One exchange as the dispenser logs it: status request in, Idle, status reply out.
const std::string kBlock = "Прм: 02 30 31 53 52\n"
                           "Режим-1 \"Idle\"\n"
                           "Прд: 02 30 31 53 31 30 53\n"
                           "---------------------------------";
constexpr int kLinesPerBlock = 4;

// Resident set size of this process in KiB.
double residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    return 0;
}

// Bytes the allocator has handed out and not had back, in KiB.
double heapKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

struct FilledPane
{
    std::unique_ptr<LogPane> pane;
    double rssMiBPerMillion = 0;
    double heapMiBPerMillion = 0;
};

// A shown pane holding `lines` lines of exchange blocks, built once per size and kept for every
// benchmark that asks for that size.
std::map<int, FilledPane> panes; // by line count; emptied before the QApplication goes

FilledPane &paneWith(int lines)
{
    auto it = panes.find(lines);
    if (it != panes.end())
        return it->second;

    FilledPane &filled = panes[lines];
    filled.pane = std::make_unique<LogPane>();
    // The size both windows give their log pane.
    filled.pane->resize(389, 370);
    filled.pane->show();
    QCoreApplication::processEvents();

    const double before = residentKiB();
    const double heapBefore = heapKiB();
    // Filled block by block, as the program fills it (one call per exchange leaves more behind
    // per line than fewer, larger calls would), letting the event loop run now and then.
    for (int block = 0; block < lines / kLinesPerBlock; ++block) {
        filled.pane->appendLines(kBlock);
        if (block % 1000 == 999)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const double after = residentKiB();
    const double heapAfter = heapKiB();
    if (lines > 0) {
        filled.rssMiBPerMillion = (after - before) / 1024.0 * 1e6 / lines;
        filled.heapMiBPerMillion = (heapAfter - heapBefore) / 1024.0 * 1e6 / lines;
    }
    return filled;
}

// Repaint: let the event loop run after each append, as the program's does between ticks, so
// that the repaint the append schedules is counted; without it, only the append call itself.
template<bool Repaint>
void AppendBlock(benchmark::State &state)
{
    const int lines = int(state.range(0));
    FilledPane &filled = paneWith(lines);
    LogPane &pane = *filled.pane;
    if (pane.lineCount() != lines) {
        state.SkipWithError("the pane does not hold the lines it was filled with");
        return;
    }
    // Where the filled text ends: what the iterations add is taken out again afterwards, so that
    // every run (and every repetition) starts from the same size.
    const LogPane::Position fillEnd = pane.endPosition();

    for (auto _ : state) {
        pane.appendLines(kBlock);
        if constexpr (Repaint)
            QCoreApplication::processEvents();
    }

    // Outside the timed loop.
    pane.setSelection(fillEnd, pane.endPosition());
    pane.removeSelectedText();
    QCoreApplication::processEvents();

    state.counters["lines"] = lines;
    if (lines > 0) {
        state.counters["rss_MiB_per_Mline"] = filled.rssMiBPerMillion;
        state.counters["heap_MiB_per_Mline"] = filled.heapMiBPerMillion;
    }
}

void Save(benchmark::State &state)
{
    const int lines = int(state.range(0));
    FilledPane &filled = paneWith(lines);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    qint64 bytes = 0;
    for (auto _ : state) {
        QString error;
        if (!filled.pane->saveTo(path, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        state.PauseTiming();
        bytes = QFile(path).size();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["lines"] = lines;
    state.counters["file_MiB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["rss_MiB_per_Mline"] = filled.rssMiBPerMillion;
    state.counters["heap_MiB_per_Mline"] = filled.heapMiBPerMillion;
}

// A fixed number of appends: the pane grows by 4 lines per iteration, and an automatically chosen
// count of hundreds of thousands would turn the "empty" pane into a large one; 500 take it from 0
// to 2000 lines. Many short repetitions, best run interleaved
// (--benchmark_enable_random_interleaving=true), so that a noisy moment of a shared machine does
// not land on one size only.
BENCHMARK(AppendBlock<false>)
    ->Name("AppendBlock")
    ->Arg(0)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(500)
    ->Repetitions(20)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(AppendBlock<true>)
    ->Name("AppendBlockAndRepaint")
    ->Arg(0)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(500)
    ->Repetitions(20)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
// One key typed into the middle of a single line of 1 MiB (a paste of hex bytes without a line
// end), then the repaint: what a key costs when the whole line must be laid out again.
void TypeIntoGiantLine(benchmark::State &state)
{
    LogPane pane;
    pane.resize(389, 370);
    pane.show();
    QString line;
    line.reserve(1 << 20);
    while (line.size() < (1 << 20))
        line += QStringLiteral("02 30 31 53 31 30 53 ");
    pane.appendText(line);
    pane.setCursorPosition({0, int(line.size() / 2)});
    QCoreApplication::processEvents();

    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::sendEvent(&pane, &press);
        QCoreApplication::processEvents();
    }
    if (pane.lineCount() != 1 || pane.lines().first().size() != line.size() + state.iterations())
        state.SkipWithError("the keys did not type into the line");
}

BENCHMARK(Save)->Arg(1000000)->Iterations(3)->Repetitions(3)->DisplayAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);
BENCHMARK(TypeIntoGiantLine)
    ->Iterations(10)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The pane is a widget: it needs a QApplication, and a bench has no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder; a bare session (CI, ssh) may have none.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    panes.clear(); // widgets go before the application does
    return 0;
}
