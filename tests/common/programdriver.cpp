/*
 * Runs a program as a child process and talks to it in lines over its standard input and output,
 * with blocking waits instead of an event loop. send() writes a command, readLine() cuts the
 * output into lines through m_pending, and command() tells the answer from the events a program
 * writes of its own accord, which go to m_events until waitForEvent() takes them. waitFor(),
 * press(), expect() and the port methods are built on command(). VirtualCable gives two programs a
 * line to each other through a pair of pseudo-terminals held by socat.
 */
#include "tests/common/programdriver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

#ifndef FUELBENCH_BIN_DIR
// Without a path from the build, the programs are looked for under the working directory.
#define FUELBENCH_BIN_DIR "."
#endif

using namespace std::chrono_literals;

namespace {

// Caption of Button1 while the port is open, in both programs.
const QString kCloseCaption = QStringLiteral("Отключить");

// What a program writes of its own, not as an answer: a box announced, and the events ("! KIND
// TEXT") once "events on" has been sent.
bool isEvent(const QString &line)
{
    return line.startsWith(QStringLiteral("! ")) || line.startsWith(QStringLiteral("box: "))
        || line.startsWith(QStringLiteral("error-report: "))
        || line.startsWith(QStringLiteral("save-dialog: "));
}

// A command missing here would return after its first line, and the rest would be taken for the
// answers to later commands. A bare "log" is left out because it answers with a single number,
// which logCount() reads.
bool isMultiLine(const QString &command)
{
    // "log FROM", "stats", "fault list", "dispensers", "controls" and "help" answer with lines
    // ended by ".".
    return (command.startsWith(QStringLiteral("log ")) && command.size() > 4)
        || command == QStringLiteral("stats") || command == QStringLiteral("fault list")
        || command == QStringLiteral("dispensers") || command == QStringLiteral("controls")
        || command == QStringLiteral("help");
}

int remainingMs(const QDeadlineTimer &deadline)
{
    // The upper bound keeps the 64-bit value within an int; an expired deadline gives 0.
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, 1000000));
}

} // namespace

QString unservedDisplay()
{
    // A display in use has its socket file in this folder. The result is empty when all the
    // numbers from 987 to 1099 are taken.
    for (int n = 987; n < 1100; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return {};
}

QString dispenserProgram()
{
    return QStringLiteral(FUELBENCH_BIN_DIR "/dispenser/window/EmulTorvel");
}

QString consoleProgram()
{
    return QStringLiteral(FUELBENCH_BIN_DIR "/console/window/EmulBirven");
}

ProgramDriver::ProgramDriver(const QString &program, const QString &port, const QStringList &more)
    : ProgramDriver(QStringList{program}, port, more, QProcessEnvironment())
{
}

// The name used in error messages comes from the last element, so a launcher put in front of the
// program does not hide it. An empty environment leaves the child with the one it inherits.
ProgramDriver::ProgramDriver(const QStringList &commandLine, const QString &port,
                             const QStringList &more, const QProcessEnvironment &environment,
                             const DriverWaits &waits)
    : m_name(QFileInfo(commandLine.value(commandLine.size() - 1)).fileName())
    , m_waits(waits)
{
    if (commandLine.isEmpty())
        return;
    if (!environment.isEmpty())
        m_process.setProcessEnvironment(environment);
    // The programs' own warnings (and Wine's) go to our standard error, their answers to us.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(commandLine.first(),
                    commandLine.mid(1)
                        + QStringList{QStringLiteral("--headless"), QStringLiteral("--control"),
                                      QStringLiteral("--port"), port}
                        + more);
    m_started = m_process.waitForStarted(10000);
}

ProgramDriver::~ProgramDriver()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    // The closed input comes after "quit" as a second sign to end; a program that heeds neither
    // within 5 seconds is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void ProgramDriver::send(const QString &line)
{
    m_process.write(line.toUtf8() + '\n');
    // Pushes the bytes out here, since no event loop may be running to do it.
    m_process.waitForBytesWritten(5000);
}

bool ProgramDriver::readLine(QString *line, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    for (;;) {
        // Buffered text is searched before the deadline is tested, so a complete line is returned
        // even with a timeout of 0. An unfinished line stays in m_pending for the next call.
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            *line = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            return true;
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        if (m_process.waitForReadyRead(qMax(1, remainingMs(deadline))))
            m_pending += m_process.readAllStandardOutput();
    }
}

QString ProgramDriver::command(const QString &line, Timeout timeout)
{
    send(line);
    const bool multiLine = isMultiLine(line);
    // One deadline covers the whole answer, so events arriving in between do not extend it.
    QDeadlineTimer deadline(timeout.value_or(m_waits.answer));
    QStringList answer;
    QString got;
    while (readLine(&got, std::chrono::milliseconds(remainingMs(deadline)))) {
        if (isEvent(got)) {
            m_events << got;
            continue;
        }
        if (!multiLine)
            return got;
        if (got == QStringLiteral("."))
            return answer.join(u'\n');
        answer << got;
    }
    // Lines of a multi-line answer gathered before the timeout are dropped here, whereas
    // logLines() returns them.
    return kNoAnswer;
}

bool ProgramDriver::waitFor(const QString &line, const QString &expected, Timeout timeout)
{
    QDeadlineTimer deadline(timeout.value_or(m_waits.condition));
    // The condition is tested at least once, even with a timeout of 0. Each command() has its own
    // answer timeout, so a silent program can hold this loop past the deadline.
    do {
        if (command(line) == expected)
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

bool ProgramDriver::press(const QString &button, const QString &check, const QString &expected,
                          int attempts, Timeout perAttempt)
{
    // Filled in here because waitFor() would otherwise fall back to the longer-scoped
    // m_waits.condition.
    if (!perAttempt)
        perAttempt = m_waits.pressAttempt;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The click's answer is ignored: only the check decides, and a click without effect is
        // repeated.
        command(QStringLiteral("click ") + button);
        if (waitFor(check, expected, perAttempt))
            return true;
    }
    return false;
}

QString ProgramDriver::waitForEvent(Timeout timeout)
{
    QDeadlineTimer deadline(timeout.value_or(m_waits.answer));
    QString got;
    // An event set aside earlier is returned at once, oldest first. Lines that are not events are
    // discarded while waiting, and a timeout gives an empty string.
    while (m_events.isEmpty() && !deadline.hasExpired()) {
        if (!readLine(&got, std::chrono::milliseconds(qMax(1, remainingMs(deadline)))))
            break;
        if (isEvent(got))
            m_events << got;
    }
    return m_events.isEmpty() ? QString() : m_events.takeFirst();
}

QStringList ProgramDriver::logLines(int from, Timeout timeout)
{
    send(QStringLiteral("log %1").arg(from));
    QDeadlineTimer deadline(timeout.value_or(m_waits.log));
    QStringList lines;
    QString got;
    while (readLine(&got, std::chrono::milliseconds(remainingMs(deadline)))) {
        if (isEvent(got)) {
            m_events << got;
            continue;
        }
        if (got == QStringLiteral("."))
            break;
        lines << got;
    }
    return lines;
}

int ProgramDriver::logCount()
{
    bool ok = false;
    const int count = command(QStringLiteral("log")).toInt(&ok);
    // An answer that is not a number gives -1, which keeps it apart from an empty log's 0.
    return ok ? count : -1;
}

qint64 ProgramDriver::residentKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &row : status.readAll().split('\n')) {
        // A row such as "VmRSS:   5120 kB" is cut after its 6-character label, trimmed and split
        // at the blank, giving 5120.
        if (row.startsWith("VmRSS:"))
            return row.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

int ProgramDriver::quit()
{
    send(QStringLiteral("quit"));
    m_process.closeWriteChannel();
    // On a timeout the process is left running, and the destructor deals with it.
    if (!m_process.waitForFinished(int(m_waits.quit.count())))
        return -1;
    return m_process.exitCode();
}

int ProgramDriver::endInput(std::chrono::milliseconds timeout)
{
    // Sends no "quit", so the program has only the end of its input to go by.
    m_process.closeWriteChannel();
    return waitForEnd(timeout);
}

int ProgramDriver::waitForEnd(std::chrono::milliseconds timeout)
{
    // The state is tested first because waitForFinished() returns false for a process that has
    // already ended. A crash also gives -1.
    if ((m_process.state() != QProcess::NotRunning
         && !m_process.waitForFinished(int(timeout.count())))
        || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

void ProgramDriver::expect(const QString &line, const QString &answer)
{
    const QString got = command(line);
    if (got != answer)
        throw DriverError(
            qPrintable(m_name + QStringLiteral(": ") + line + QStringLiteral(" -> ") + got));
}

void ProgramDriver::openPort()
{
    expect(QStringLiteral("click Button1"));
    // Button1 is a toggle, so calling this with the port open closes it and throws. The caption
    // shows the outcome, and the events queued so far go into the message to help explain a
    // failure.
    if (command(QStringLiteral("get Button1")) != kCloseCaption)
        throw DriverError(qPrintable(m_name + QStringLiteral(" did not open its port: ")
                                     + m_events.join(QStringLiteral("; "))));
}

void ProgramDriver::closePort()
{
    expect(QStringLiteral("click Button1"));
    // The same toggle the other way: on a closed port the click opens it, and this throws.
    if (command(QStringLiteral("get Button1")) == kCloseCaption)
        throw DriverError(qPrintable(m_name + QStringLiteral(" did not close its port")));
}

namespace {

// The programs' runtime folder when there is one (it is private to the user), else the system's
// temporary folder; the cable's own folder is made private either way.
QString cableFolderTemplate()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A variable that is set but names no existing folder falls back to the temporary one.
    const QString root = !xdg.isEmpty() && QFileInfo(xdg).isDir() ? xdg : QDir::tempPath();
    return QDir(root).filePath(QStringLiteral("fuelbench-cable.XXXXXX"));
}

} // namespace

VirtualCable::VirtualCable()
    : m_dir(cableFolderTemplate())
{
    if (!m_dir.isValid())
        return;
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_socat.setProcessChannelMode(QProcess::ForwardedChannels);
    // Raw mode without echo passes the bytes unchanged and keeps a program from hearing its own.
    m_socat.start(QStringLiteral("socat"),
                  {QStringLiteral("pty,raw,echo=0,link=") + dispenserEnd(),
                   QStringLiteral("pty,raw,echo=0,link=") + consoleEnd()});
    if (!m_socat.waitForStarted(5000))
        return;
    // socat creates the links once both pseudo-terminals exist.
    QDeadlineTimer deadline(10s);
    // m_ready is set only when both links exist; socat ending early or 10 seconds passing leaves
    // it unset.
    while (!deadline.hasExpired() && m_socat.state() != QProcess::NotRunning) {
        if (QFileInfo::exists(dispenserEnd()) && QFileInfo::exists(consoleEnd())) {
            m_ready = true;
            return;
        }
        m_socat.waitForFinished(10); // returns early only if socat ends
    }
}

VirtualCable::~VirtualCable()
{
    if (m_socat.state() == QProcess::NotRunning)
        return;
    // socat gets 5 seconds to end by itself before it is killed.
    m_socat.terminate();
    if (!m_socat.waitForFinished(5000)) {
        m_socat.kill();
        m_socat.waitForFinished(5000);
    }
}
