/*
 * Turns the event-driven serial adapter into the blocking line the cases use. A wait runs a local
 * event loop that the adapter's callbacks or a timer end, after which the bytes are read and
 * stamped with the monotonic clock. The callbacks and the wait share the arrival and loss flags
 * and a pointer to the running loop, which is null between waits.
 */
#include "check/qtline.h"

#include "link/error.h"

#include <QEventLoop>
#include <QTimer>

namespace check {

QtLine::QtLine()
{
    m_port.OnRxChar = [this](int) {
        m_arrived = true;
        if (m_loop)
            m_loop->quit();
    };
    m_port.OnLineLost = [this](const QString &) {
        m_lost = true;
        if (m_loop)
            m_loop->quit();
    };
}

bool QtLine::open(const QString &port, QString *error)
{
    m_port.setPortName(port);
    try {
        m_port.openAndWait(); // a network line connects (and negotiates) before the cases start
        m_port.clearQueues();
    } catch (const wire::PortError &e) {
        *error = QString::fromStdString(e.what());
        return false;
    }
    m_open = true;
    return true;
}

std::int64_t QtLine::now()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t QtLine::wallNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool QtLine::write(const Bytes &bytes)
{
    if (!m_open || m_lost)
        return false;
    try {
        m_port.write(bytes.data(), int(bytes.size()));
    } catch (const wire::PortError &) {
        return false;
    }
    return true;
}

int QtLine::readWaiting(Bytes &into)
{
    int total = 0;
    std::uint8_t chunk[256];
    // Reads in chunks until the adapter has no more, appending behind what the caller already
    // holds.
    for (int n; (n = m_port.read(chunk, int(sizeof chunk))) > 0; total += n)
        into.insert(into.end(), chunk, chunk + n);
    return total;
}

std::int64_t QtLine::waitForBytes(std::int64_t until, Bytes &into)
{
    if (!m_open) {
        // Nothing to listen to: the time passes as on a silent line.
        while (now() < until) {
            QEventLoop loop;
            QTimer::singleShot(std::chrono::milliseconds((until - now()) / 1000 + 1),
                               Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return -1;
    }
    for (;;) {
        // Looked at before the deadline and the loss flag, so bytes already waiting are delivered
        // even when `until` has passed.
        if (m_port.bytesWaiting() > 0 && readWaiting(into) > 0)
            return now();
        const std::int64_t left = until - now();
        if (left <= 0 || m_lost)
            return -1;
        m_arrived = false;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Rounded up to whole milliseconds: 1 µs left gives 1 ms, not a zero timer that would
        // spin.
        timer.start(std::chrono::milliseconds((left + 999) / 1000));
        // A receive event (or the line's loss) ends the wait at once.
        m_loop = &loop;
        loop.exec();
        // The loop dies with this pass, so a later callback must not find its address.
        m_loop = nullptr;
        if (!m_arrived && m_port.bytesWaiting() == 0 && now() >= until)
            return -1;
    }
}

} // namespace check
