#include "programdriver.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#ifndef FUELBENCH_BIN_DIR
#define FUELBENCH_BIN_DIR "."
#endif

QString dispenserProgram()
{
    return QStringLiteral(FUELBENCH_BIN_DIR "/dispenser/window/EmulTorvel");
}

QString consoleProgram()
{
    return QStringLiteral(FUELBENCH_BIN_DIR "/console/window/EmulBirven");
}

ProgramDriver::ProgramDriver(const QString &program, const QString &port)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program,
                    {QStringLiteral("--headless"), QStringLiteral("--control"),
                     QStringLiteral("--port"), port});
    m_started = m_process.waitForStarted(10000);
}

ProgramDriver::~ProgramDriver()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ProgramDriver::readLine(QString *line, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    for (;;) {
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            *line = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            return true;
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(
            int(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 100))));
        m_pending += m_process.readAllStandardOutput();
    }
}

namespace {
bool isEvent(const QString &line)
{
    return line.startsWith(QStringLiteral("box: "))
        || line.startsWith(QStringLiteral("error-report: "))
        || line.startsWith(QStringLiteral("save-dialog: "));
}
} // namespace

QString ProgramDriver::command(const QString &line, std::chrono::milliseconds timeout)
{
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(1000);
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

bool ProgramDriver::waitFor(const QString &line, const QString &expected,
                            std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    do {
        if (command(line) == expected)
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

QString ProgramDriver::waitForEvent(std::chrono::milliseconds timeout)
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

QStringList ProgramDriver::logLines(int from)
{
    const QString text = command(QStringLiteral("log %1").arg(from));
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

int ProgramDriver::quit()
{
    m_process.write("quit\n");
    m_process.waitForBytesWritten(1000);
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000))
        return -1;
    return m_process.exitCode();
}

VirtualCable::VirtualCable()
{
    m_socat.setProcessChannelMode(QProcess::ForwardedChannels);
    m_socat.start(QStringLiteral("socat"),
                  {QStringLiteral("pty,raw,echo=0,link=") + endA(),
                   QStringLiteral("pty,raw,echo=0,link=") + endB()});
    if (!m_socat.waitForStarted(5000))
        return;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (QFileInfo::exists(endA()) && QFileInfo::exists(endB())) {
            m_ready = true;
            return;
        }
        QThread::msleep(10);
    }
}

VirtualCable::~VirtualCable()
{
    m_socat.terminate();
    if (!m_socat.waitForFinished(3000))
        m_socat.kill();
}
