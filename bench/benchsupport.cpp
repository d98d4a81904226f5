/*
 * Carries a benchmark from its command line to its exit status and supplies the tools it measures
 * with. `run` lets `setup` turn the parsed options into a measurement, provides the runtime
 * folder, and only then calls the measurement, which starts the programs through `startProgram`.
 * Samples are differences of `nowMs` or `processCpuSeconds` readings; `summarize` condenses them
 * for a `Table`, while a `SampleLog` can keep them raw. Failures travel as exceptions up to `run`,
 * which turns them into status 2.
 */
#include "bench/benchsupport.h"

#include "tests/common/fakes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace bench {

// Joins both fields into one double: 12 s and 500,000,000 ns give 12500.0. The clock's starting
// point is arbitrary, so only differences between readings mean anything; changes of the wall
// clock do not disturb them.
double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

bool waitReadable(int fd, double deadlineMs)
{
    for (;;) {
        // Computed afresh in every round, so a signal that interrupts ppoll does not lengthen the
        // wait. A deadline already past returns false without looking at the descriptor.
        const double left = deadlineMs - nowMs();
        if (left <= 0)
            return false;
        // ppoll takes the time-out with nanosecond resolution; poll() would round to whole ms.
        timespec ts{};
        ts.tv_sec = time_t(left / 1e3);
        // What is left after the whole seconds: 1250.5 ms gives tv_sec 1 and tv_nsec 250,500,000.
        ts.tv_nsec = long((left - double(ts.tv_sec) * 1e3) * 1e6);
        pollfd p{fd, POLLIN, 0};
        // A hang-up or an error on the descriptor also makes the result positive, so true does not
        // promise that there are bytes to read.
        const int r = ppoll(&p, 1, &ts, nullptr);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
    }
}

void pauseMs(double ms)
{
    const double deadline = nowMs() + ms;
    // The absolute deadline makes nanosleep's result unimportant: after an interrupted sleep the
    // loop sleeps only for what remains.
    while (nowMs() < deadline) {
        const double left = deadline - nowMs();
        timespec ts{time_t(left / 1e3), long(std::fmod(left, 1e3) * 1e6)};
        nanosleep(&ts, nullptr);
    }
}

QByteArray frame(const std::string &body)
{
    const fakes::Bytes f = fakes::frame(body);
    return QByteArray(reinterpret_cast<const char *>(f.data()), qsizetype(f.size()));
}

// `fastestexchange` compares this text for equality with the bytes in the programs' logs, so the
// blanks and the upper case matter: 0x02 0x3A becomes "02 3A".
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

double processCpuSeconds(qint64 pid)
{
    clockid_t clock{};
    timespec ts{};
    // The order matters: `clock` is valid only once the first call has returned 0. Callers
    // subtract two readings, since one alone counts from the start of the process.
    if (clock_getcpuclockid(pid_t(pid), &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QString machine()
{
    QString model;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            // The entry is repeated for each processor, so the first one is enough. Without such
            // an entry the model stays empty and only the processor count is shown.
            if (line.startsWith("model name")) {
                model = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
        }
    }
    return QStringLiteral("%1 x %2").arg(sysconf(_SC_NPROCESSORS_ONLN)).arg(model);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // Keeps the three averages and drops the fields after them: "0.52 0.58 0.59 1/467 1234"
    // becomes "0.52 0.58 0.59".
    return QString::fromUtf8(file.readAll().split(' ').mid(0, 3).join(' '));
}

// Takes its own copy because it sorts, which leaves the caller's samples in the order they were
// measured. An empty input gives a summary of zeros, returned before front() and the division by
// the count, which need at least one value.
Summary summarize(std::vector<double> values)
{
    Summary s;
    s.count = int(values.size());
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        // The rank counts from 1, the index from 0. With 10 values p50 has rank 5, index 4, and
        // p99 has rank ceil(9.9) = 10, index 9. Below 100 values p99 is therefore the maximum.
        const auto i = std::size_t(std::ceil(p * double(values.size())));
        return values[std::min(values.size() - 1, i == 0 ? 0 : i - 1)];
    };
    s.min = values.front();
    s.max = values.back();
    s.p50 = rank(0.50);
    s.p99 = rank(0.99);
    double sum = 0;
    for (double v : values)
        sum += v;
    s.mean = sum / double(values.size());
    return s;
}

QString ms(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

void Table::print(const QString &title) const
{
    // The header is the first row and sets the number of columns. A row may have fewer cells but
    // not more, as `width` has no entry for them.
    std::vector<qsizetype> width(m_rows.front().size(), 0);
    for (const QStringList &row : m_rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], row[i].size());
    std::printf("\n%s\n\n", qPrintable(title));
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        QString line;
        for (qsizetype i = 0; i < m_rows[r].size(); ++i) {
            const QString &cell = m_rows[r][i];
            line += i == 0 ? cell.leftJustified(width[i]) : cell.rightJustified(width[i]);
            line += QStringLiteral("  ");
        }
        std::printf("%s\n", qPrintable(line.trimmed()));
        if (r == 0) {
            QString rule;
            for (qsizetype w : width)
                rule += QString(w, u'-') + QStringLiteral("  ");
            std::printf("%s\n", qPrintable(rule.trimmed()));
        }
    }
    std::fflush(stdout);
}

void SampleLog::open(const QString &path)
{
    // An empty path leaves the file closed, which makes every later `add` do nothing, so callers
    // need not ask whether samples are wanted.
    if (path.isEmpty())
        return;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw std::runtime_error(qPrintable(QStringLiteral("cannot write ") + path));
    m_file.write("part,series,index,ms\n");
}

void SampleLog::add(const QString &part, const QString &series, const std::vector<double> &values)
{
    if (!m_file.isOpen())
        return;
    // The index starts at 0 again for each call. Names are written without quotes, so a comma in
    // `part` or `series` would shift the columns.
    for (std::size_t i = 0; i < values.size(); ++i)
        m_file.write(QStringLiteral("%1,%2,%3,%4\n")
                         .arg(part, series)
                         .arg(i)
                         .arg(values[i], 0, 'f', 4)
                         .toUtf8());
    // Puts each finished series on disk, so it is kept even if a later run fails.
    m_file.flush();
}

// The caller must hold the result while the programs run, because its destructor deletes the
// folder. Null means either that the variable was set already or that no folder could be made.
std::unique_ptr<QTemporaryDir> provideRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return nullptr;
    auto runtime = std::make_unique<QTemporaryDir>();
    if (!runtime->isValid())
        return nullptr;
    QFile::setPermissions(runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    return runtime;
}

std::unique_ptr<ProgramDriver> startProgram(const QString &path, const QString &port,
                                            const QStringList &more)
{
    if (!QFileInfo(path).isExecutable())
        throw DriverError(qPrintable(QStringLiteral("not an executable: ") + path));
    // Owned from the start, so the throws below also destroy the driver.
    auto program = std::make_unique<ProgramDriver>(path, port, more);
    if (!program->started())
        throw DriverError(qPrintable(program->name() + QStringLiteral(" did not start")));
    // The first answer proves the control channel is up.
    if (program->command(QStringLiteral("get Button1"), std::chrono::seconds(20))
        == ProgramDriver::kNoAnswer)
        throw DriverError(qPrintable(program->name() + QStringLiteral(" gave no answer")));
    return program;
}

int positive(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    bool ok = false;
    // toInt clears `ok` for empty text, for anything but a whole number and for values beyond int;
    // 0 parses and is refused by the comparison.
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value <= 0)
        throw BadOption("--" + option.names().constFirst().toStdString()
                        + " wants a positive number");
    return value;
}

double nonNegative(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    bool ok = false;
    const double value = parser.value(option).toDouble(&ok);
    if (!ok || value < 0)
        throw BadOption("--" + option.names().constFirst().toStdString() + " wants a number >= 0");
    return value;
}

int run(int argc, char *argv[], const Bench &bench,
        const std::function<Measurement(const QCommandLineParser &)> &setup)
{
    // A program that ends while we write to it must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(bench.name);

    QCommandLineParser parser;
    parser.setApplicationDescription(bench.description);
    parser.addHelpOption();
    // Relative to the bench's own folder, so the defaults work from any working directory; this
    // needs `app` to exist. cleanPath later folds the "..".
    const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    QCommandLineOption dispenserOpt(QStringLiteral("dispenser"),
                                    QStringLiteral("EmulTorvel to run."), QStringLiteral("path"),
                                    bin + QStringLiteral("/dispenser/window/EmulTorvel"));
    QCommandLineOption consoleOpt(QStringLiteral("console"), QStringLiteral("EmulBirven to run."),
                                  QStringLiteral("path"),
                                  bin + QStringLiteral("/console/window/EmulBirven"));
    parser.addOptions({dispenserOpt, consoleOpt});
    parser.addOptions(bench.options);
    // Ends the process itself for --help or an unknown option, so nothing below runs then.
    parser.process(app);
    const Programs programs{QDir::cleanPath(parser.value(dispenserOpt)),
                            QDir::cleanPath(parser.value(consoleOpt))};
    const QByteArray name = bench.name.toUtf8();
    Measurement measure;
    try {
        // Runs before anything is printed or started. Only BadOption is caught here, so `setup`
        // must leave other failures to the measurement it returns.
        measure = setup(parser);
    } catch (const BadOption &e) {
        std::fprintf(stderr, "%s: %s (see --help)\n", name.constData(), e.what());
        return 2;
    }

    // Must stay in scope until the measurement is over, and must come before it so that the
    // variable is set when the programs start.
    const auto runtime = provideRuntimeFolder();
    std::printf("machine: %s; load average %s\n", qPrintable(machine()), qPrintable(loadAverage()));
    std::printf("%s: dispenser %s\n%*s console   %s\n", name.constData(),
                qPrintable(programs.dispenser), int(name.size()), "", qPrintable(programs.console));
    // Progress goes to standard error; keep the two in order where both go to one file.
    std::fflush(stdout);
    bool ok = true;
    try {
        ok = measure(programs);
        std::printf("   load average after %c: %s\n", bench.part, qPrintable(loadAverage()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name.constData(), e.what());
        return 2;
    }
    return ok ? 0 : 1;
}

} // namespace bench
