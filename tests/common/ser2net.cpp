#include "tests/common/ser2net.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

quint16 unusedLocalPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

namespace {

// Whether a socket listens on 127.0.0.1:port, from the kernel's table: asking by connecting
// would make ser2net open the device, and it closes it again only some time after the connection
// ends, refusing another connection to the same device meanwhile ("Port's device already in use").
bool listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A") // 0A: LISTEN
            return true;
    }
    return false;
}

} // namespace

Ser2net::Ser2net(const QString &device, const QString &settings, bool chardelay)
{
    m_raw = unusedLocalPort();
    m_telnet = unusedLocalPort();
    while (m_telnet == m_raw)
        m_telnet = unusedLocalPort();
    QFile config(m_dir.filePath(QStringLiteral("ser2net.yaml")));
    if (!config.open(QIODevice::WriteOnly))
        return;
    // "local": the device's modem lines are not watched (a pseudo-terminal has none).
    const QString options =
        chardelay ? QString() : QStringLiteral("  options:\n    chardelay: false\n");
    config.write(QStringLiteral("%YAML 1.1\n---\n"
                                "connection: &raw\n"
                                "  accepter: tcp,127.0.0.1,%1\n"
                                "  connector: serialdev,%3,%4,local\n"
                                "%5"
                                "connection: &telnet\n"
                                "  accepter: telnet(rfc2217),tcp,127.0.0.1,%2\n"
                                "  connector: serialdev,%3,%4,local\n"
                                "%5")
                     .arg(m_raw)
                     .arg(m_telnet)
                     .arg(device, settings, options)
                     .toUtf8());
}

Ser2net::~Ser2net()
{
    stop();
}

bool Ser2net::installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty();
}

bool Ser2net::start()
{
    if (running())
        return true;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // -n: in the foreground; -u: no UUCP lock files (a test's pseudo-terminal needs none).
    m_process.start(QStringLiteral("ser2net"),
                    {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"),
                     m_dir.filePath(QStringLiteral("ser2net.yaml")), QStringLiteral("-P"),
                     m_dir.filePath(QStringLiteral("ser2net.pid"))});
    if (!m_process.waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && running()) {
        if (listening(m_raw) && listening(m_telnet))
            return true;
        QThread::msleep(50);
    }
    return false;
}

void Ser2net::stop()
{
    if (!running())
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString Ser2net::rawName() const
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(m_raw);
}

QString Ser2net::telnetName() const
{
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_telnet);
}
