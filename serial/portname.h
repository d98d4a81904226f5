#pragma once
// The one reading of a port's name as the user typed or chose it: a local device ("ttyUSB0",
// "/dev/pts/3", "COM12"), or a line served over the network (tcp://HOST:PORT, rfc2217://HOST:PORT,
// the scheme in any case). Whoever needs to know which reads it here, once, and the serial port
// adapter picks the port that serves it from what this says.

#include <QString>

namespace portname {

enum class Kind {
    Local, // a device of this system
    Tcp, // raw bytes over TCP
    Rfc2217, // Telnet with the COM-PORT-OPTION
    BadNetwork, // begins as a network port's name but is none: `error` says why
};

struct PortName
{
    Kind kind = Kind::Local;
    QString host; // a network port's: a name, an IPv4 address, or an IPv6 one with its zone
    quint16 port = 0;
    QString error; // BadNetwork: the name and the form it should have

    bool network() const { return kind != Kind::Local; }
};

// The host: a name or an IPv4 address, or an IPv6 address in brackets, which may carry the zone
// (the interface) a link-local address is reached through, as the system writes it:
// tcp://[fe80::1%eth0]:3000 gives the host "fe80::1%eth0".
PortName parse(const QString &name);

} // namespace portname
