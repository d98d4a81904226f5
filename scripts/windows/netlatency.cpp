// netlatency.exe: the console's side of a reply under Windows (or Wine), through the programs'
// own serial port adapter on any port it takes: a COM port or a line served over the network.
// Sends COUNT status requests to dispenser 01, one after another, and times each from just before
// the write to the adapter's receive event for the first reply byte (where the console's silence
// timer would start); then reads the whole reply and checks it. Prints one line:
// "PORT n min p50 p99 max missing wrong", the times in milliseconds.
//
//   netlatency.exe PORT [COUNT]     (built and run by scripts/windows/netlatency.sh)

#include "serial/serialportadapter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace {

// STX, the body, and the XOR of the body's bytes.
QByteArray frame(const char *body)
{
    QByteArray out(1, '\x02');
    char check = 0;
    for (const char *c = body; *c; ++c) {
        out += *c;
        check = char(check ^ *c);
    }
    return out + check;
}

// Runs the event loop until `done` holds or `ms` have passed; whether it holds.
bool runUntil(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(ms);
    while (!done() && limit.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    const std::size_t at = std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())));
    return sorted[at];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: netlatency.exe PORT [COUNT]\n");
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const QByteArray request = frame("01S");
    const QByteArray expected = frame("01S10");

    SerialPortAdapter port;
    QElapsedTimer clock;
    qint64 arrived = -1;
    port.OnRxChar = [&](int) {
        if (arrived < 0)
            arrived = clock.nsecsElapsed();
    };
    port.setPortName(name);
    try {
        port.open();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    std::vector<double> took;
    int missing = 0, wrong = 0;
    for (int i = 0; i < count; ++i) {
        port.clearQueues();
        arrived = -1;
        clock.start();
        port.write(reinterpret_cast<const std::uint8_t *>(request.constData()),
                   int(request.size()));
        if (!runUntil([&] { return arrived >= 0; }, 1000)) {
            ++missing;
            continue;
        }
        took.push_back(double(arrived) / 1e6);
        QByteArray reply;
        runUntil(
            [&] {
                std::uint8_t buffer[64];
                reply.append(reinterpret_cast<const char *>(buffer),
                             port.read(buffer, int(sizeof buffer)));
                return reply.size() >= expected.size();
            },
            200);
        if (reply != expected)
            ++wrong;
        QThread::msleep(5); // the line quiet between exchanges, as after a console's reply
    }
    port.close();
    std::sort(took.begin(), took.end());
    std::printf("%s %zu %.2f %.2f %.2f %.2f %d %d\n", qPrintable(name), took.size(),
                took.empty() ? 0.0 : took.front(), percentile(took, 0.5), percentile(took, 0.99),
                took.empty() ? 0.0 : took.back(), missing, wrong);
    return missing == 0 && wrong == 0 ? 0 : 1;
}
