#include "tests/common/linetap.h"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Writes all of the bytes to a non-blocking master, waiting while its queue is full.
void writeAll(int fd, const char *bytes, ssize_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, static_cast<size_t>(count));
        if (n > 0) {
            bytes += n;
            count -= n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return; // that end has gone: the test sees it in the programs' logs
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

} // namespace

LineTap::LineTap(int monitorPorts)
    : m_monitorPorts(monitorPorts == 2       ? 2
                         : monitorPorts == 0 ? 0
                                             : 1)
{
    for (int i = 0; i < m_monitorPorts; ++i)
        m_monitor[i] = std::make_unique<PtyPair>();
    if (::pipe(m_stop) != 0)
        throw std::runtime_error("pipe failed");
    m_thread = std::thread([this] { run(); });
}

void LineTap::injectNoise(const QByteArray &bytes)
{
    {
        const std::lock_guard<std::mutex> lock(m_noiseLock);
        m_noise.push_back(bytes);
    }
    const char wake = 1;
    (void)::write(m_stop[1], &wake, 1);
}

int LineTap::noisePending() const
{
    const std::lock_guard<std::mutex> lock(m_noiseLock);
    return int(m_noise.size());
}

LineTap::~LineTap()
{
    m_stopping = true;
    const char stop = 0;
    (void)::write(m_stop[1], &stop, 1);
    m_thread.join();
    ::close(m_stop[0]);
    ::close(m_stop[1]);
}

void LineTap::run()
{
    // 0: console, 1: dispenser, 2 and 3: the monitor's ports, last: the stop pipe.
    pollfd fds[5];
    int n = 0;
    fds[n++] = {m_console.masterFd(), POLLIN, 0};
    fds[n++] = {m_dispenser.masterFd(), POLLIN, 0};
    for (int i = 0; i < m_monitorPorts; ++i)
        fds[n++] = {m_monitor[i]->masterFd(), POLLIN, 0};
    fds[n++] = {m_stop[0], POLLIN, 0};
    char buffer[512];
    // Noise goes out once the line has been quiet this long: a frame's bytes come together.
    constexpr auto kQuiet = std::chrono::milliseconds(5);
    auto lastRelayed = std::chrono::steady_clock::now();
    for (;;) {
        const int pending = m_monitorPorts > 0 ? noisePending() : 0;
        if (::poll(fds, nfds_t(n), pending ? 1 : -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[n - 1].revents) {
            char wake[64];
            (void)::read(m_stop[0], wake, sizeof wake);
            if (m_stopping)
                return;
        }
        if (pending && std::chrono::steady_clock::now() - lastRelayed >= kQuiet) {
            QByteArray noise;
            {
                const std::lock_guard<std::mutex> lock(m_noiseLock);
                noise = m_noise.front();
                m_noise.pop_front();
            }
            writeAll(m_monitor[0]->masterFd(), noise.constData(), noise.size());
        }
        for (int i = 0; i < n - 1; ++i) {
            if (!(fds[i].revents & POLLIN)) {
                // A slave nobody holds open reports a hang-up for ever: do not spin on it.
                if (fds[i].revents & (POLLHUP | POLLERR))
                    fds[i].events = 0;
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            if (i >= 2) {
                m_fromMonitor += got; // never passed on: the monitor has no say on the line
                continue;
            }
            const int other = i == 0 ? m_dispenser.masterFd() : m_console.masterFd();
            writeAll(other, buffer, got);
            m_relayed += got;
            lastRelayed = std::chrono::steady_clock::now();
            if (m_monitorPorts == 0) {
                const std::lock_guard<std::mutex> lock(m_carriedLock);
                m_carried[i].append(buffer, got);
                continue;
            }
            // The copy: both directions to the one port, or each to its own.
            PtyPair &tap = m_monitorPorts == 2 ? *m_monitor[i] : *m_monitor[0];
            writeAll(tap.masterFd(), buffer, got);
        }
    }
}

QByteArray LineTap::carried(bool fromDispenser) const
{
    const std::lock_guard<std::mutex> lock(m_carriedLock);
    return m_carried[fromDispenser ? 1 : 0];
}

QString monitorProgram()
{
    return QStringLiteral(FUELBENCH_BIN_DIR "/monitor/window/EmulMonitor");
}
