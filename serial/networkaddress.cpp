/*
 * Both questions are answered by parsing the name afresh, with no state kept between calls.
 */
#include "serial/networkaddress.h"

#include "serial/portname.h"

namespace netport {

bool isNetworkPortName(const QString &name)
{
    return portname::parse(name).network();
}

std::optional<Address> parseAddress(const QString &name)
{
    const portname::PortName parsed = portname::parse(name);
    // A name isNetworkPortName() accepts can still end here, when it is ill formed.
    if (parsed.kind != portname::Kind::Tcp && parsed.kind != portname::Kind::Rfc2217)
        return std::nullopt;
    return Address{parsed.kind == portname::Kind::Rfc2217, parsed.host, parsed.port};
}

} // namespace netport
