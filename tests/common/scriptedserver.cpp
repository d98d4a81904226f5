/*
 * Plays one side of a TCP conversation from fixed byte strings, on a thread of its own. The
 * constructor binds and listens before it starts the thread, so the port number is known, and a
 * client can connect, as soon as the object exists. The thread sends the script, gathers what the
 * client sends and watches it for the trigger; a mutex guards what it shares with the test's
 * accessors.
 */
#include "tests/common/scriptedserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ScriptedServer::ScriptedServer(const QByteArray &script, const QByteArray &trigger,
                               const QByteArray &later)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address still holds port 0, so the kernel picks a free one and getsockname() tells
    // which. After a failure the port stays 0 and no thread runs.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0
        || ::listen(m_listener, 1) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, script, trigger, later] {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            return;
        const int peer = ::accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        if (!script.isEmpty() && ::write(peer, script.constData(), size_t(script.size())) < 0) {
            ::close(peer);
            return;
        }
        // Without a trigger `later` counts as sent already, so it never goes out.
        bool laterSent = trigger.isEmpty();
        char buffer[256];
        pollfd r{peer, POLLIN, 0};
        ssize_t n = 0;
        while (::poll(&r, 1, 20000) > 0 && (n = ::read(peer, buffer, sizeof buffer)) > 0) {
            bool send = false;
            {
                const std::lock_guard lock(m_mutex);
                m_received.append(buffer, n);
                // Searched in everything received so far, as TCP may split the trigger: three of
                // its bytes in one read and four in the next still match.
                send = !laterSent && m_received.contains(trigger);
            }
            // Written after the lock is released, so received() does not wait for the socket.
            if (send) {
                laterSent = true;
                if (::write(peer, later.constData(), size_t(later.size())) < 0)
                    break;
            }
        }
        {
            const std::lock_guard lock(m_mutex);
            m_clientGone = n == 0 || (n < 0 && errno == ECONNRESET);
        }
        ::close(peer);
    });
}

ScriptedServer::~ScriptedServer()
{
    ::shutdown(m_listener, SHUT_RDWR);
    // The shutdown wakes a thread still waiting for a client. One already serving ends when its
    // client closes or stays silent for 20 s, so close the client first.
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

bool ScriptedServer::clientGone() const
{
    const std::lock_guard lock(m_mutex);
    return m_clientGone;
}

QByteArray ScriptedServer::received() const
{
    const std::lock_guard lock(m_mutex);
    return m_received;
}

namespace {

QByteArray fromSpacedHex(const char *spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

} // namespace

// IAC DO COM-PORT-OPTION, then the server's answers to the settings (SET-BAUDRATE 9600,
// SET-DATASIZE 8, SET-PARITY none, SET-STOPSIZE 1); on SET-LINESTATE-MASK, NOTIFY-LINESTATE with
// the parity (4) and framing (8) error bits.
LineErrorServer::LineErrorServer()
    : ScriptedServer(fromSpacedHex("fffd2c fffa2c6500002580fff0 fffa2c6608fff0 fffa2c6701fff0 "
                                   "fffa2c6801fff0"),
                     fromSpacedHex("fffa2c0b00fff0"), fromSpacedHex("fffa2c6a0cfff0"))
{
}
