/*
 * Builds a small separate network with the `ip` tool and runs a listening server inside it. The
 * constructor makes the namespace, the veth pair and the addresses in that order, then the
 * listener, and only then the thread that serves it. The test's side stays in its own namespace
 * and reaches the server through the pair, whose far end pull() and plugIn() switch. The
 * destructor undoes this in reverse: thread, listener, link, namespace.
 */
#include "tests/common/serverbehindcable.h"

#include <QCoreApplication>
#include <QProcess>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

ServerBehindCable::ServerBehindCable()
{
    const qint64 pid = QCoreApplication::applicationPid();
    m_namespace = QStringLiteral("fbnp%1").arg(pid);
    m_hostEnd = QStringLiteral("fbh%1").arg(pid);
    m_serverEnd = QStringLiteral("fbs%1").arg(pid);
    // A /30 of its own per process, so that runs side by side do not share a route.
    const int slot = int(pid % 16384);
    // For pid 20000 the slot is 3616, which gives 10.213.56. and base 128: the host gets .129, the
    // server .130. The highest slot, 16383, ends at 10.213.255.254.
    const QString net = QStringLiteral("10.213.%1.").arg(slot / 64);
    const int base = (slot % 64) * 4;
    m_hostAddress = net + QString::number(base + 1);
    m_serverAddress = net + QString::number(base + 2);
    if (!ip({"netns", "add", m_namespace}))
        return;
    // Set as soon as the namespace exists, so the destructor removes it even when a later step
    // fails.
    m_made = true;
    // The first command that fails ends the chain; the listener then stays -1 and ready() is
    // false.
    if (!ip({"link", "add", m_hostEnd, "type", "veth", "peer", "name", m_serverEnd, "netns",
             m_namespace})
        || !ip({"addr", "add", m_hostAddress + "/30", "dev", m_hostEnd})
        || !ip({"link", "set", m_hostEnd, "up"})
        || !ip({"-n", m_namespace, "addr", "add", m_serverAddress + "/30", "dev", m_serverEnd})
        || !ip({"-n", m_namespace, "link", "set", m_serverEnd, "up"}))
        return;
    m_listener = listenInNamespace();
    if (m_listener >= 0)
        m_thread = std::thread([this] { serve(); });
}

ServerBehindCable::~ServerBehindCable()
{
    // The thread polls the listener, so it must have ended before the descriptor is closed; it
    // notices the flag within about 100 ms.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_made) {
        ip({"link", "del", m_hostEnd}); // the server's end goes with it
        ip({"netns", "del", m_namespace});
    }
}

QString ServerBehindCable::name() const
{
    return QStringLiteral("tcp://%1:%2").arg(m_serverAddress).arg(m_port);
}

QByteArray ServerBehindCable::received() const
{
    const std::lock_guard lock(m_mutex);
    return m_received;
}

bool ServerBehindCable::pull()
{
    // Only the link changes: the sockets stay open and no closing packet reaches the client. The
    // address stays too, so plugIn() need only raise the link.
    return ip({"-n", m_namespace, "link", "set", m_serverEnd, "down"});
}

bool ServerBehindCable::plugIn()
{
    return ip({"-n", m_namespace, "link", "set", m_serverEnd, "up"});
}

bool ServerBehindCable::ip(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("ip"), arguments);
    // False as well when the tool cannot be started or takes longer than 10 s.
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A socket belongs to the network namespace its thread was in when it was made: this thread goes
// there for the moment it takes.
int ServerBehindCable::listenInNamespace()
{
    const QByteArray path = "/run/netns/" + m_namespace.toLatin1();
    const int there = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int listener = -1;
    // setns() moves the calling thread alone; `here` was opened beforehand as the way back.
    if (there >= 0 && here >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Going on would put every later socket of this thread in the wrong network, hence the
        // abort.
        if (::setns(here, CLONE_NEWNET) != 0)
            qFatal("could not return to the test's own network namespace");
    }
    if (there >= 0)
        ::close(there);
    if (here >= 0)
        ::close(here);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof address;
    // The socket keeps its namespace after the thread has returned, so binding from here still
    // takes a port over there.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0
        || ::listen(listener, 8) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    m_port = ntohs(address.sin_port);
    return listener;
}

// Takes every connection and reads what comes on each until its client closes it.
void ServerBehindCable::serve()
{
    // Entry 0 is always the listener; clients follow from 1.
    std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
    while (!m_stop) {
        // The short time-out lets the loop look at m_stop even when nothing arrives.
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Its revents are 0, so the loop below passes it over until the next poll and cannot
            // block reading it.
            if (peer >= 0)
                fds.push_back({peer, POLLIN, 0});
        }
        for (std::size_t i = 1; i < fds.size();) {
            if (!fds[i].revents) {
                ++i;
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                const std::lock_guard lock(m_mutex);
                m_received.append(buffer, n);
                ++i;
            } else {
                ::close(fds[i].fd);
                // The next client moves into place i, so i is not advanced.
                fds.erase(fds.begin() + std::ptrdiff_t(i));
            }
        }
    }
    for (std::size_t i = 1; i < fds.size(); ++i)
        ::close(fds[i].fd);
}
