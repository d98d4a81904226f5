#pragma once
// The names of lines served over the network, tcp://HOST:PORT and rfc2217://HOST:PORT, as the
// port list, its watch and the server probe ask about them: answered from the one reading of a
// port's name (serial/portname.h). The same on every system.

#include <QString>

#include <optional>

namespace netport {
inline constexpr int kConnectTimeoutMs = 3000;
inline constexpr int kNegotiationTimeoutMs = 3000;

struct Address
{
    bool telnet = false; // rfc2217://
    QString host;
    quint16 port = 0;
};

// Whether the name is a network port's (tcp:// or rfc2217://, any case), well formed or not.
bool isNetworkPortName(const QString &name);
// The scheme, host and port of a network port's name; none when it is not one or is ill formed.
// An IPv6 address is written in brackets, a link-local one with its zone: tcp://[::1]:3000,
// tcp://[fe80::1%eth0]:3000 (the host then "fe80::1%eth0").
std::optional<Address> parseAddress(const QString &name);
} // namespace netport
