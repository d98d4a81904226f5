// netlatency: what a line served over the network adds to the dispenser's reply latency, measured
// in one run on the same dispenser: through a local pseudo-terminal, and through Debian's ser2net
// on 127.0.0.1 as rfc2217:// and tcp://.
//
// EmulTorvel runs headless on one end of a socat cable. The bench plays the console on the other
// end through the programs' own serial port adapter: first on the cable's end itself (local),
// then with ser2net serving that end (network). Each request is timed from just before the write
// to the adapter's receive event for the first reply byte: the moment the console's silence timer
// would start. Both paths cross the same socat cable, so the difference is the network's share.
//
// Exit status: 0 when every reply came as expected; 1 when one was missing or wrong; 2 when the
// bench could not run.

#include "bench/adapterexchanges.h"
#include "bench/benchsupport.h"
#include "serial/serialportadapter.h"
#include "tests/common/ser2net.h"

#include <QCoreApplication>

#include <cstdio>

using namespace bench;

namespace {

struct Path
{
    QString name; // as the table shows it
    QString port; // as the adapter opens it
    Ser2net *server; // in front of the cable's end, or none
};

bool measure(int requests, double gapMs, const Programs &programs)
{
    if (!Ser2net::installed())
        throw std::runtime_error("ser2net is not installed (scripts/deps.sh installs it)");
    VirtualCable cable;
    if (!cable.ready())
        throw std::runtime_error("socat cable not ready");
    const auto dispenser = startProgram(programs.dispenser, cable.dispenserEnd());
    dispenser->openPort();

    const QByteArray request = frame("01S");
    const QByteArray expected = frame("01S10");
    // ser2net as installed, and with its character delay off (see the README).
    Ser2net server(cable.consoleEnd());
    Ser2net prompt(cable.consoleEnd(), QStringLiteral("9600n81"), false);
    const std::vector<Path> paths{
        {QStringLiteral("local pty"), cable.consoleEnd(), nullptr},
        {QStringLiteral("rfc2217:// via ser2net"), server.telnetName(), &server},
        {QStringLiteral("tcp:// via ser2net"), server.rawName(), &server},
        {QStringLiteral("rfc2217://, chardelay off"), prompt.telnetName(), &prompt},
        {QStringLiteral("tcp://, chardelay off"), prompt.rawName(), &prompt},
    };

    Table table({QStringLiteral("path"), QStringLiteral("n"), QStringLiteral("min ms"),
                 QStringLiteral("p50 ms"), QStringLiteral("p99 ms"), QStringLiteral("max ms"),
                 QStringLiteral("no reply"), QStringLiteral("wrong bytes")});
    bool ok = true;
    for (const Path &path : paths) {
        // A server of its own for each path: ser2net closes the device only some time after a
        // client has gone, and refuses the next client until then.
        if (path.server && !path.server->start())
            throw std::runtime_error("ser2net did not start");
        SerialPortAdapter port;
        port.setPortName(path.port);
        port.openAndWait();
        const AdapterExchanges times = timeExchanges(port, request, expected, requests, gapMs);
        port.close();
        if (path.server)
            path.server->stop();
        const Summary s = summarize(times.latenciesMs);
        table.add({path.name, QString::number(s.count), ms(s.min), ms(s.p50), ms(s.p99), ms(s.max),
                   QString::number(times.missing), QString::number(times.wrong)});
        ok = ok && times.missing == 0 && times.wrong == 0;
    }
    table.print(QStringLiteral("Dispenser reply latency, local pseudo-terminal against ser2net on "
                               "loopback (request write started -> first reply byte's receive "
                               "event; %1 requests each, %2 ms pause after each reply)")
                    .arg(requests)
                    .arg(gapMs));
    dispenser->closePort();
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    const QCommandLineOption requestsOpt(QStringLiteral("requests"),
                                         QStringLiteral("Requests on each path (default 500)."),
                                         QStringLiteral("n"), QStringLiteral("500"));
    const QCommandLineOption gapOpt(QStringLiteral("gap-ms"),
                                    QStringLiteral("Pause after each reply (default 5)."),
                                    QStringLiteral("ms"), QStringLiteral("5"));
    const Bench bench{QStringLiteral("netlatency"),
                      'n',
                      QStringLiteral("Measures what ser2net on loopback adds to reply latency."),
                      {requestsOpt, gapOpt}};
    return run(argc, argv, bench, [&](const QCommandLineParser &parser) -> Measurement {
        const int requests = positive(parser, requestsOpt);
        const double gapMs = nonNegative(parser, gapOpt);
        return [=](const Programs &programs) { return measure(requests, gapMs, programs); };
    });
}
