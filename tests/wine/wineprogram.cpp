/*
 * Runs Windows programs in a private Wine prefix, joins two pseudo-terminals with socat, and talks
 * to a program line by line over its standard streams. The prefix's launches share environment(),
 * which ties them to one Wine server; run() waits for that server to end, runLive() leaves it
 * running, and this decides which calls may be made beside a live program. On the driving side,
 * bytes gather in m_pending, readLine() cuts lines from them, and command() and waitForEvent()
 * sort these into answers and the event queue m_events.
 */
#include "tests/wine/wineprogram.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

QString wineProgram()
{
    return QStringLiteral("/usr/lib/wine/wine64");
}

QString wineServer()
{
    return QStringLiteral("/usr/lib/wine/wineserver");
}

// ---- WinePrefix -------------------------------------------------------------------------------

WinePrefix::WinePrefix()
{
    // Any step that fails returns with m_error set and m_ready not set. The prefix must be
    // initialised before reg can write to its registry.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder for the prefix");
        return;
    }
    if (!run({QStringLiteral("wineboot"), QStringLiteral("-i")})) {
        m_error = QStringLiteral("wineboot -i failed");
        return;
    }
    // The comma as decimal separator, as in the Linux programs' locale here, through the user's
    // regional settings as on Windows.
    if (!run({QStringLiteral("reg"), QStringLiteral("add"),
              QStringLiteral("HKCU\\Control Panel\\International"), QStringLiteral("/v"),
              QStringLiteral("sDecimal"), QStringLiteral("/d"), QStringLiteral(","),
              QStringLiteral("/f")})) {
        m_error = QStringLiteral("setting the decimal separator failed");
        return;
    }
    m_ready = true;
}

// Stops the server, and with it the prefix's programs, while the folder they use still exists:
// m_dir is destroyed only after this body.
WinePrefix::~WinePrefix()
{
    QProcess kill;
    kill.setProcessEnvironment(environment());
    kill.start(wineServer(), {QStringLiteral("-k")});
    kill.waitForFinished(10000);
}

QProcessEnvironment WinePrefix::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both the loader and wineserver find their prefix by this; without it, -k and -w would act on
    // the user's default prefix.
    env.insert(QStringLiteral("WINEPREFIX"), m_dir.path());
    // Silences Wine's debug output, which would otherwise mix with program output where the
    // channels are merged, such as the listing unplugPort() parses.
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    // Only what the zip holds: no DLL from elsewhere on the search path.
    env.remove(QStringLiteral("WINEPATH"));
    return env;
}

// The timeout applies to the program and to the server's end separately, so a call can take twice
// as long. With another program still running in the prefix the server does not end, and the call
// fails after the timeout; use runLive() then.
bool WinePrefix::run(const QStringList &arguments, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(wineProgram(), arguments);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit
        || p.exitCode() != 0) {
        qWarning().noquote() << "wine" << arguments.join(u' ') << "failed:" << p.readAll();
        return false;
    }
    // The registry is written to disk when the server ends; wait for that.
    QProcess wait;
    wait.setProcessEnvironment(environment());
    wait.start(wineServer(), {QStringLiteral("-w")});
    return wait.waitForFinished(timeoutMs);
}

bool WinePrefix::mapPort(const QString &com, const QString &device)
{
    // Wine reads its port map when its server starts: stop the running one, so that the next
    // program starts a server that sees the new mapping.
    if (!run({QStringLiteral("reg"), QStringLiteral("add"),
              QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"), com,
              QStringLiteral("/d"), device, QStringLiteral("/f")}))
        return false;
    // This ends every program in the prefix, so map ports before starting them. The exit code is
    // not looked at: finding no server to stop is no failure.
    QProcess kill;
    kill.setProcessEnvironment(environment());
    kill.start(wineServer(), {QStringLiteral("-k")});
    return kill.waitForFinished(10000);
}

bool WinePrefix::runLive(const QStringList &arguments, QString *output)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(wineProgram(), arguments);
    const bool ok =
        p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // Read once, since readAll() empties the buffer and both the warning and the caller need the
    // text. The caller gets it on failure too.
    const QString text = QString::fromLocal8Bit(p.readAll());
    if (!ok)
        qWarning().noquote() << "wine" << arguments.join(u' ') << "failed:" << text;
    if (output)
        *output = text;
    return ok;
}

namespace {
// In this key a value's name is the device and its data the port name, such as COM5.
const QString kSerialComm = QStringLiteral("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM");

// Wine finds \\.\COMn by the link dosdevices/comn.
QString dosDevice(const QString &prefix, const QString &com)
{
    return prefix + QStringLiteral("/dosdevices/") + com.toLower();
}
} // namespace

bool WinePrefix::plugPort(const QString &com, const QString &device)
{
    // QFile::link() does not replace an existing file, so an earlier link has to go first; having
    // none is fine.
    QFile::remove(dosDevice(m_dir.path(), com));
    if (!QFile::link(device, dosDevice(m_dir.path(), com)))
        return false;
    // The link is in place before the port is listed, so a program that sees the port can already
    // find its device.
    return runLive({QStringLiteral("reg"), QStringLiteral("add"), kSerialComm, QStringLiteral("/v"),
                    QStringLiteral("\\Device\\FuelBench") + com, QStringLiteral("/d"), com,
                    QStringLiteral("/f")});
}

bool WinePrefix::unplugPort(const QString &com)
{
    // The value that lists it: Wine's own ("\Device\Serial8") or one plugPort() added.
    QString listing;
    if (!runLive({QStringLiteral("reg"), QStringLiteral("query"), kSerialComm}, &listing))
        return false;
    bool found = false;
    const QStringList lines = listing.split(u'\n');
    for (const QString &line : lines) {
        // A value's line splits into name, type and data; the line with the key's path gives one
        // field and is skipped. The data must match whole, so COM1 leaves COM12 alone.
        const QStringList fields = line.trimmed().split(QStringLiteral("    "), Qt::SkipEmptyParts);
        if (fields.size() != 3 || fields[2].trimmed() != com)
            continue;
        if (!runLive({QStringLiteral("reg"), QStringLiteral("delete"), kSerialComm,
                      QStringLiteral("/v"), fields[0].trimmed(), QStringLiteral("/f")}))
            return false;
        found = true;
    }
    // When no value listed the port, the link is left in place and the result is false.
    return found && QFile::remove(dosDevice(m_dir.path(), com));
}

// ---- SocatCable -------------------------------------------------------------------------------

SocatCable::SocatCable()
{
    m_socat.setProcessChannelMode(QProcess::ForwardedChannels);
    m_socat.start(QStringLiteral("socat"),
                  {QStringLiteral("pty,raw,echo=0,link=") + endA(),
                   QStringLiteral("pty,raw,echo=0,link=") + endB()});
    if (!m_socat.waitForStarted(5000))
        return;
    // A started socat has not necessarily made its links yet, so wait until both exist. On a
    // timeout m_ready is not set.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (QFileInfo::exists(endA()) && QFileInfo::exists(endB())) {
            m_ready = true;
            return;
        }
        QThread::msleep(10);
    }
}

SocatCable::~SocatCable()
{
    m_socat.terminate();
    if (!m_socat.waitForFinished(3000))
        m_socat.kill();
}

// ---- DrivenProgram ----------------------------------------------------------------------------

DrivenProgram::DrivenProgram(const QString &name, const QString &program,
                             const QStringList &arguments, const QProcessEnvironment &environment)
    : m_name(name)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
    m_started = m_process.waitForStarted(10000);
}

// After a successful quit() there is nothing left to kill.
DrivenProgram::~DrivenProgram()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Hands over what arrived since the last call; reading empties the buffer.
QByteArray DrivenProgram::errors()
{
    return m_process.readAllStandardError();
}

bool DrivenProgram::readLine(QString *line, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    for (;;) {
        // Buffered lines are served before the deadline and the process state are checked, so they
        // can still be read after the program has ended. With "ab\ncd" pending, this call gives
        // "ab" and "cd" waits for its line end.
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            QByteArray bytes = m_pending.left(end);
            m_pending.remove(0, end + 1);
            // A stray carriage return would be a Windows text-mode conversion: the channel's
            // answers are bytes as written, so keep it, and let the comparison show it.
            *line = QString::fromUtf8(bytes);
            return true;
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        // Waits 100 ms at most per round, so that the deadline and the program's end are noticed
        // soon.
        m_process.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(100))));
        m_pending += m_process.readAllStandardOutput();
    }
}

namespace {
// Lines the program may print unasked, between a command and its answer.
bool isEvent(const QString &line)
{
    return line.startsWith(QStringLiteral("box: "))
        || line.startsWith(QStringLiteral("error-report: "))
        || line.startsWith(QStringLiteral("save-dialog: "));
}
} // namespace

// Answers are matched by order alone, so let one command be answered before sending the next.
// Events met on the way are queued for waitForEvent(). The timeout applies to each line, not to
// the whole answer.
QString DrivenProgram::command(const QString &line, std::chrono::milliseconds timeout)
{
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(1000);
    // "log 0" is answered by lines up to a lone "."; a bare "log" by one line.
    const bool multiLine = line.startsWith(QStringLiteral("log ")) && line.size() > 4;
    QStringList answer;
    QString got;
    while (readLine(&got, timeout)) {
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
    return QStringLiteral("<no answer>");
}

bool DrivenProgram::waitFor(const QString &line, const QString &expected,
                            std::chrono::milliseconds timeout)
{
    // Asks at least once, even with a zero timeout. The command is sent repeatedly, so it must be
    // one that may be repeated, and a slow answer can outlast the deadline.
    QDeadlineTimer deadline(timeout);
    do {
        if (command(line) == expected)
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

// Queued events come first, oldest first. Lines read here that are not events are dropped, so no
// answer should be outstanding. A null string means none came.
QString DrivenProgram::waitForEvent(std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    QString got;
    while (m_events.isEmpty() && !deadline.hasExpired()) {
        if (!readLine(&got, std::chrono::milliseconds(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        if (isEvent(got))
            m_events << got;
    }
    return m_events.isEmpty() ? QString() : m_events.takeFirst();
}

QStringList DrivenProgram::logLines()
{
    const QString text = command(QStringLiteral("log 0"));
    // Splitting an empty text would give one empty line instead of none.
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

int DrivenProgram::quit()
{
    m_process.write("quit\n");
    m_process.waitForBytesWritten(1000);
    // Closing its input also gives the program an end of file. If it has not ended after 20 s the
    // result is -1, and the destructor kills it.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(20000))
        return -1;
    return m_process.exitCode();
}
