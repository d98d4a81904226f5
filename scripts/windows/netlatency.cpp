// netlatency.exe: the console's side of a reply under Windows (or Wine), through the programs'
// own serial port adapter on any port it takes: a COM port or a line served over the network.
// Sends COUNT status requests to dispenser 01, one after another, and times each from just before
// the write to the adapter's receive event for the first reply byte (where the console's silence
// timer would start); then reads the whole reply and checks it. Prints one line:
// "PORT n min p50 p99 max missing wrong", the times in milliseconds.
//
//   netlatency.exe PORT [COUNT]     (built and run by scripts/windows/netlatency.sh)

#include "bench/adapterexchanges.h"
#include "serial/serialportadapter.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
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
    port.setPortName(name);
    try {
        port.openAndWait();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    // The line quiet for 5 ms between exchanges, as after a console's reply.
    auto [took, missing, wrong] = bench::timeExchanges(port, request, expected, count, 5);
    port.close();
    std::sort(took.begin(), took.end());
    std::printf("%s %zu %.2f %.2f %.2f %.2f %d %d\n", qPrintable(name), took.size(),
                took.empty() ? 0.0 : took.front(), percentile(took, 0.5), percentile(took, 0.99),
                took.empty() ? 0.0 : took.back(), missing, wrong);
    return missing == 0 && wrong == 0 ? 0 : 1;
}
