#include "serial/serverprobe.h"

#include "serial/networkaddress.h"

#include <QTcpSocket>
#include <QTimer>

#include <optional>

ServerProbe::ServerProbe(QObject *parent)
    : QObject(parent)
{
    m_socket = new QTcpSocket(this);
    m_timeout = new QTimer(this);
    m_timeout->setSingleShot(true);
    connect(m_socket, &QTcpSocket::connected, this, [this] { end(true); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { end(false); });
    connect(m_timeout, &QTimer::timeout, this, [this] { end(false); });
}

ServerProbe::~ServerProbe() = default;

void ServerProbe::ask(const QString &name, int timeoutMs)
{
    abort();
    m_asking = true;
    m_ended = false;
    const std::optional<netport::Address> address = netport::parseAddress(name);
    if (!address) {
        end(false);
        return;
    }
    m_timeout->start(timeoutMs);
    m_socket->connectToHost(address->host, address->port);
}

void ServerProbe::abort()
{
    ++m_ask;
    m_asking = false;
    m_timeout->stop();
    // A socket aborted emits nothing more: neither the connection nor an error comes after it.
    m_socket->abort();
}

void ServerProbe::end(bool connected)
{
    if (!m_asking || m_ended)
        return;
    m_ended = true;
    m_timeout->stop();
    // Closed at once, made or not: the server sees a connection opened and closed, nothing sent.
    m_socket->abort();
    // Answered from the event loop: the socket's own signal may be on its way out still, and the
    // asker may ask again or drop the probe in its answer. Until then the ask is still under way,
    // so that no new one drops the answer on its way.
    QTimer::singleShot(0, this, [this, ask = m_ask, connected] {
        if (ask != m_ask)
            return;
        m_asking = false;
        emit answered(connected);
    });
}
