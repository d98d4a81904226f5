#pragma once
// What the wire benchmarks share: the monotonic clock and precise waits, statistics and the plain
// text tables they print, the machine and its load for the record, and the command line and
// start-up that every one of them has. The programs themselves are driven through the tests'
// ProgramDriver, the line through PtyPair or VirtualCable.

#include "link/protocol.h"
#include "tests/common/programdriver.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// The protocol's end-of-frame silence: no reply may start earlier. The bench measures against the
// programs' own constant, so that it cannot drift from what they do.
inline constexpr double kSilenceMs = wire::kEndOfFrameSilenceMs;
// The dispensers a console may poll on one line, the protocol's addresses.
inline constexpr int kAddresses = wire::kLastAddress - wire::kFirstAddress + 1;

// Milliseconds on CLOCK_MONOTONIC.
double nowMs();
// Waits for `fd` to become readable until the monotonic deadline; false on time-out.
bool waitReadable(int fd, double deadlineMs);
// Sleeps for `ms`, however often a signal interrupts the sleep.
void pauseMs(double ms);

// A frame from its body (address, letter, fields), with STX and the check byte.
QByteArray frame(const std::string &body);
// Bytes as upper-case hexadecimal pairs separated by blanks, as the logs show them.
QString hex(const QByteArray &bytes);

// Processor time of a process in seconds, all its threads (those that have ended too), from the
// scheduler's own count in nanoseconds: the process's CPU-time clock. Tick accounting charges a
// whole tick to whoever runs when it comes, which for a program that wakes for a fraction of a
// millisecond now and then can be far off. 0 when it cannot be read.
double processCpuSeconds(qint64 pid);

// The machine and its load average, for the record: the timings depend on both.
QString machine();
QString loadAverage();

struct Summary
{
    int count = 0;
    double min = 0, p50 = 0, p99 = 0, max = 0, mean = 0;
};
// Nearest-rank percentiles.
Summary summarize(std::vector<double> values);
// A value in milliseconds as the tables print it.
QString ms(double v, int decimals = 3);

// A plain text table: columns padded to their widest cell, numbers right-aligned.
class Table
{
public:
    explicit Table(QStringList header)
        : m_rows{std::move(header)}
    {
    }
    void add(QStringList row) { m_rows.push_back(std::move(row)); }
    void print(const QString &title) const;

private:
    std::vector<QStringList> m_rows;
};

// Raw samples for a closer look than the tables give (--samples PATH): one CSV line per sample.
class SampleLog
{
public:
    void open(const QString &path);
    void add(const QString &part, const QString &series, const std::vector<double> &values);

private:
    QFile m_file;
};

// The programs want a private runtime folder and a bare session (CI, ssh) may have none: makes
// one for as long as the returned folder lives, unless XDG_RUNTIME_DIR names one.
std::unique_ptr<QTemporaryDir> provideRuntimeFolder();

// Starts one program on `port` (with further arguments `more`) and waits until its control channel
// answers; throws DriverError when it cannot.
std::unique_ptr<ProgramDriver> startProgram(const QString &path, const QString &port,
                                            const QStringList &more = {});

// One measurement program: its name, its letter in the README's tables, a line of description
// and its own options.
struct Bench
{
    QString name;
    char part;
    QString description;
    QList<QCommandLineOption> options;
};

// The paths of the two programs to measure (--dispenser, --console).
struct Programs
{
    QString dispenser;
    QString console;
};

// A measurement of the two programs: true when it saw every reply and request as expected.
using Measurement = std::function<bool(const Programs &)>;

// Parses the command line (the bench's own options and --dispenser, --console) and hands it to
// `setup`, which reads the bench's options (throwing BadOption for a bad value) and returns the
// measurement; then prints the machine and the programs, runs the measurement and prints the load
// average after it. Returns the exit status: 0 when the measurement saw everything as expected,
// 1 when it saw a reply or request early, missing or wrong, 2 when the bench could not run (a bad
// option value, or anything the measurement throws).
int run(int argc, char *argv[], const Bench &bench,
        const std::function<Measurement(const QCommandLineParser &)> &setup);

class BadOption : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
// The option's value as a positive number; throws BadOption otherwise.
int positive(const QCommandLineParser &parser, const QCommandLineOption &option);
double nonNegative(const QCommandLineParser &parser, const QCommandLineOption &option);

} // namespace bench
