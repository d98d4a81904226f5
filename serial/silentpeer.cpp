#include "serial/silentpeer.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#if defined(Q_OS_WIN) && !defined(TCP_MAXRT)
// Windows' retransmission limit in seconds (Vista and later); older mingw-w64 headers lack it.
#define TCP_MAXRT 5
#endif

namespace netport {

void limitSilentPeer(qintptr descriptor)
{
#ifdef Q_OS_WIN
    const auto s = SOCKET(descriptor);
    const auto set = [s](int level, int option, DWORD value) {
        ::setsockopt(s, level, option, reinterpret_cast<const char *>(&value), sizeof value);
    };
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef SIO_KEEPALIVE_VALS
    // Idle time and interval in milliseconds; Windows asks ten times before it gives up, so an idle
    // peer is found in about twelve seconds, not five.
    tcp_keepalive values{1, kIdleSeconds * 1000u, kIntervalSeconds * 1000u};
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
               nullptr);
#endif
#ifdef TCP_KEEPCNT
    set(IPPROTO_TCP, TCP_KEEPCNT, kProbes); // Windows 10 1703 and later
#endif
    set(IPPROTO_TCP, TCP_MAXRT, (kUnacknowledgedMs + 999) / 1000);
#else
    const int fd = int(descriptor);
    const auto set = [fd](int level, int option, int value) {
        ::setsockopt(fd, level, option, &value, sizeof value);
    };
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
    set(IPPROTO_TCP, TCP_KEEPIDLE, kIdleSeconds);
#endif
#ifdef TCP_KEEPINTVL
    set(IPPROTO_TCP, TCP_KEEPINTVL, kIntervalSeconds);
#endif
#ifdef TCP_KEEPCNT
    set(IPPROTO_TCP, TCP_KEEPCNT, kProbes);
#endif
#ifdef TCP_USER_TIMEOUT
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, kUnacknowledgedMs);
#endif
#endif
}

} // namespace netport
