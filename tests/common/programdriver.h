#pragma once
// Runs one of the real programs headless with its control channel, and a virtual null-modem
// cable (socat) to connect two of them. The end-to-end tests, the wire benchmarks, the soak and
// the cross-platform runs (the Windows programs under Wine) all drive the programs through this.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <stdexcept>

// Raised by the driver's checked operations (expect, openPort, closePort), for callers that have
// no test framework to report a failure to.
class DriverError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// How long a driver waits when a call names no time-out. A program under Wine starts and answers
// more slowly than a native one: its driver is given longer ones.
struct DriverWaits
{
    std::chrono::milliseconds answer{std::chrono::seconds(10)}; // command(), waitForEvent()
    std::chrono::milliseconds condition{std::chrono::seconds(20)}; // waitFor()
    std::chrono::milliseconds pressAttempt{std::chrono::seconds(3)}; // press(), each click
    std::chrono::milliseconds log{std::chrono::seconds(60)}; // logLines()
    std::chrono::milliseconds quit{std::chrono::seconds(10)}; // quit()
};

class ProgramDriver
{
public:
    using Timeout = std::optional<std::chrono::milliseconds>; // none: the driver's own wait

    // program: path of EmulTorvel or EmulBirven; port: the device to add and select; more: further
    // arguments.
    ProgramDriver(const QString &program, const QString &port, const QStringList &more = {});
    // commandLine: what starts the program, before the control options (the path of the program,
    // or "wine64" and the path of the .exe); environment: the program's, or this process's when
    // empty; waits: the driver's default time-outs.
    ProgramDriver(const QStringList &commandLine, const QString &port, const QStringList &more,
                  const QProcessEnvironment &environment, const DriverWaits &waits = {});
    // Quits the program through its control channel; kills it when it does not end.
    ~ProgramDriver();
    ProgramDriver(const ProgramDriver &) = delete;
    ProgramDriver &operator=(const ProgramDriver &) = delete;

    bool started() const { return m_started; }
    qint64 pid() const { return m_process.processId(); }
    // The program's file name (the last word of its command line), for messages.
    const QString &name() const { return m_name; }

    // The answer command() gives when none came in time.
    static inline const QString kNoAnswer = QStringLiteral("<no answer>");

    // Sends one command and returns its answer line (a multi-line "log FROM" answer is joined
    // with '\n', without the closing "."). Box lines that arrive meanwhile go to events().
    QString command(const QString &line, Timeout timeout = {});
    // Polls `get`-style commands until the answer equals `expected` or the time-out passes.
    bool waitFor(const QString &line, const QString &expected, Timeout timeout = {});
    // An operator's command goes out with the next tick, and the protocol drops it when that tick
    // finds no reply to the previous request. Like an operator, clicks `button` again until
    // `check` answers `expected`, at most `attempts` times.
    bool press(const QString &button, const QString &check, const QString &expected,
               int attempts = 5, Timeout perAttempt = {});
    // Waits for an unsolicited line ("box: …", "error-report: …", an event "! …") and takes it
    // from events().
    QString waitForEvent(Timeout timeout = {});
    QStringList &events() { return m_events; }
    // Lines of the log pane from index `from` on (what came before the time-out, if it passes).
    QStringList logLines(int from = 0, Timeout timeout = {});
    // The log pane's line count, or -1 without an answer.
    int logCount();
    // Resident memory of the program in KiB, from /proc; 0 when it cannot be read.
    qint64 residentKiB() const;
    // Closes the program through its control channel and waits for it to end.
    int quit();
    // Ends the program's input without a command and waits for it to end: its exit code, or -1
    // when it has not ended in time (or crashed); the destructor then kills it.
    int endInput(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the program to end by itself, its input still open; the same results.
    int waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Sends a command and throws DriverError unless the answer is `answer`.
    void expect(const QString &line, const QString &answer = QStringLiteral("ok"));
    // Clicks the open/close button and proves by its caption that the port is open (closed);
    // throws DriverError otherwise.
    void openPort();
    void closePort();

private:
    void send(const QString &line);
    bool readLine(QString *line, std::chrono::milliseconds timeout);
    QString m_name;
    DriverWaits m_waits;
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_events;
    bool m_started = false;
};

// A socat null-modem cable with its two ends in a private folder.
class VirtualCable
{
public:
    VirtualCable();
    ~VirtualCable();
    VirtualCable(const VirtualCable &) = delete;
    VirtualCable &operator=(const VirtualCable &) = delete;

    bool ready() const { return m_ready; }
    QString dispenserEnd() const { return m_dir.filePath(QStringLiteral("dispenser")); }
    QString consoleEnd() const { return m_dir.filePath(QStringLiteral("console")); }
    qint64 pid() const { return m_socat.processId(); }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    bool m_ready = false;
};

// A display name that no X server on this machine serves (its socket is missing), for a program
// that must fail to reach its display.
QString unservedDisplay();

// Build-tree paths of the two programs.
QString dispenserProgram();
QString consoleProgram();
