#include "serial/networkaddress.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace netport {

bool isNetworkPortName(const QString &name)
{
    return name.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)
        || name.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive);
}

std::optional<Address> parseAddress(const QString &name)
{
    // The host: a name or an IPv4 address, or an IPv6 address in brackets, which may carry the
    // zone (the interface) a link-local address is reached through, as the system writes it:
    // [fe80::1%eth0].
    static const QRegularExpression form(
        QStringLiteral("^(tcp|rfc2217)://(?:\\[([0-9A-Fa-f:.]+)(%[^\\s/%\\[\\]]+)?\\]|"
                       "([^\\s:/%\\[\\]]+)):([0-9]{1,5})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    const uint port = m.captured(5).toUInt();
    if (port == 0 || port > 65535)
        return std::nullopt;
    QString host = m.captured(4);
    if (host.isEmpty()) {
        const QHostAddress ip(m.captured(2));
        if (ip.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        // With its zone, as the connection takes it: Qt reads the zone after the '%'.
        host = m.captured(2) + m.captured(3);
    }
    return Address{m.captured(1).compare(QLatin1String("rfc2217"), Qt::CaseInsensitive) == 0, host,
                   static_cast<quint16>(port)};
}

} // namespace netport
