/*
 * Opens a raw pseudo-terminal pair and moves bytes through its master end while Qt's events keep
 * being handled. The constructor makes the master non-blocking, and the other methods lean on
 * that: a read with nothing waiting returns at once, and a write into a full buffer is tried
 * again. The timed reads alternate event processing with polls of one millisecond, so a program
 * living in the same thread gets its turn to answer.
 */
#include "tests/common/ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    int slave = -1;
    char name[256] = {};
    termios raw{};
    // Raw mode from the start: no echo, line editing or newline translation, so binary frames pass
    // unchanged.
    cfmakeraw(&raw);
    if (openpty(&m_master, &slave, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_slavePath = QString::fromLocal8Bit(name);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Keep a slave descriptor open so the master does not see a hang-up between the program's
    // openings of the port.
    m_slaveKeepAlive = slave;
    // A program started meanwhile must not inherit either end: holding the master would keep
    // the line up after closeMaster().
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slaveKeepAlive, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slaveKeepAlive >= 0)
        ::close(m_slaveKeepAlive);
}

// The -1 lets the destructor call this again after a test has done so, without closing a
// descriptor twice.
void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("pty write failed");
        // The terminal may take only part: if 200 of 300 bytes go, the next round starts at offset
        // 200.
        if (n > 0)
            done += n;
    }
}

QByteArray PtyPair::read(int count, std::chrono::milliseconds timeout)
{
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (out.size() < count && clock.elapsed() < timeout.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 1) > 0 && (p.revents & POLLIN)) {
            char buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            // A chunk is kept whole, so the result can be longer than `count`.
            if (n > 0)
                out.append(buf, n);
        }
    }
    return out;
}

QByteArray PtyPair::readUntilSilent(std::chrono::milliseconds silence,
                                    std::chrono::milliseconds timeout)
{
    QByteArray out;
    QElapsedTimer clock, quiet;
    clock.start();
    // Silence counts from the call: a line that never speaks gives an empty result after
    // `silence`.
    quiet.start();
    while (clock.elapsed() < timeout.count() && quiet.elapsed() < silence.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 1) > 0 && (p.revents & POLLIN)) {
            char buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, n);
                quiet.restart();
            }
        }
    }
    return out;
}

QByteArray PtyPair::readAvailable()
{
    QByteArray out;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            return out;
        out.append(buf, n);
    }
}

int PtyPair::drain()
{
    return int(readAvailable().size());
}
