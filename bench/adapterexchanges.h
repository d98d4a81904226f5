#pragma once
// The console's side of an exchange through the programs' own serial port adapter, on any port
// the adapter takes (a device, a COM port, a line served over the network), timed the same way by
// the Linux bench and the Windows one run under Wine: from just before the request's write to the
// adapter's receive event for the first reply byte, where the console's silence timer would start.
// Qt Core and the serial layer only, so that both systems build it.

#include <QByteArray>

#include <vector>

class SerialPortAdapter;

namespace bench {

struct AdapterExchanges
{
    std::vector<double> latenciesMs; // one for each reply that came
    int missing = 0; // no reply byte within 1 s
    int wrong = 0; // a reply that came but is not `expected`, byte for byte
};

// Sends `request` `count` times through the open `port`, one exchange after another, each reply
// read whole and compared with `expected`; the line is left quiet for `gapMs` after each reply.
AdapterExchanges timeExchanges(SerialPortAdapter &port, const QByteArray &request,
                               const QByteArray &expected, int count, double gapMs);

} // namespace bench
