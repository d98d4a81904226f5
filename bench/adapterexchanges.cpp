/*
 * Times exchanges one by one, pumping the Qt event loop by hand so that the port's events arrive
 * while the caller blocks. The receive handler stamps the first event in `arrived`. One wait
 * watches that stamp, and a second gathers the reply's bytes for the comparison.
 */
#include "bench/adapterexchanges.h"

#include "serial/serialportadapter.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>

namespace bench {

namespace {

// Runs the event loop until `done` holds or `ms` have passed; whether it holds.
bool runUntil(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(ms);
    // Sleeps until some event comes; the timer's own time-out is one, so a silent line still ends
    // the wait.
    while (!done() && limit.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace

AdapterExchanges timeExchanges(SerialPortAdapter &port, const QByteArray &request,
                               const QByteArray &expected, int count, double gapMs)
{
    AdapterExchanges result;
    QElapsedTimer clock;
    qint64 arrived = -1;
    port.OnRxChar = [&](int) {
        if (arrived < 0)
            arrived = clock.nsecsElapsed();
    };
    for (int i = 0; i < count; ++i) {
        port.clearQueues();
        // -1 means no byte yet; a stamp left from the previous exchange would end the next wait at
        // once.
        arrived = -1;
        clock.start();
        port.write(reinterpret_cast<const std::uint8_t *>(request.constData()),
                   int(request.size()));
        if (!runUntil([&] { return arrived >= 0; }, 1000)) {
            ++result.missing;
            continue;
        }
        result.latenciesMs.push_back(double(arrived) / 1e6);
        QByteArray reply;
        // Each check also reads; surplus bytes make the reply differ from `expected`.
        runUntil(
            [&] {
                std::uint8_t buffer[64];
                reply.append(reinterpret_cast<const char *>(buffer),
                             port.read(buffer, int(sizeof buffer)));
                return reply.size() >= expected.size();
            },
            200);
        if (reply != expected)
            ++result.wrong;
        if (gapMs > 0)
            QThread::usleep(static_cast<unsigned long>(gapMs * 1000));
    }
    // The handler refers to this function's locals, so it must not outlive them.
    port.OnRxChar = nullptr;
    return result;
}

} // namespace bench
