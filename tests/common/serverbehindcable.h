#pragma once
// A server on its own network behind a virtual cable: a network namespace joined to this one by a
// veth pair, and a listener in it that takes every connection and reads what comes. Pulling the
// cable (the server's end of the pair taken down) makes the server vanish without a word, as a
// server box powered off does; loopback cannot, as it always answers. Plugged in again, it takes
// connections again. Needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN) and iproute2; ready() says
// whether the system allowed it.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

class ServerBehindCable
{
public:
    ServerBehindCable();
    ~ServerBehindCable();
    ServerBehindCable(const ServerBehindCable &) = delete;
    ServerBehindCable &operator=(const ServerBehindCable &) = delete;

    bool ready() const { return m_listener >= 0; }
    // tcp://ADDRESS:PORT
    QString name() const;
    // What the clients have sent so far, all connections together.
    QByteArray received() const;
    bool pull();
    bool plugIn();

private:
    static bool ip(const QStringList &arguments);
    int listenInNamespace();
    void serve();

    QString m_namespace, m_hostEnd, m_serverEnd, m_hostAddress, m_serverAddress;
    bool m_made = false;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QByteArray m_received;
};
