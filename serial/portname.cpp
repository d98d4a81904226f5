/*
 * Decides by the scheme alone whether a name is a network line, then checks its whole text, so a
 * malformed network name comes back as BadNetwork with a message and not as a local device.
 */
#include "serial/portname.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace portname {

namespace {

bool hasNetworkScheme(const QString &name)
{
    return name.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)
        || name.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive);
}

PortName bad(const QString &name)
{
    PortName result;
    result.kind = Kind::BadNetwork;
    result.error = QStringLiteral("%1: not a network port; the form is tcp://HOST:PORT or "
                                  "rfc2217://HOST:PORT")
                       .arg(name);
    return result;
}

} // namespace

PortName parse(const QString &name)
{
    if (!hasNetworkScheme(name))
        return {};
    // Groups: 1 scheme, 2 bracketed address, 3 its zone with the '%', 4 plain host, 5 port. Group
    // 4 bars colons, so an IPv6 address without brackets does not match.
    static const QRegularExpression form(
        QStringLiteral("^(tcp|rfc2217)://(?:\\[([0-9A-Fa-f:.]+)(%[^\\s/%\\[\\]]+)?\\]|"
                       "([^\\s:/%\\[\\]]+)):([0-9]{1,5})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(name);
    if (!m.hasMatch())
        return bad(name);
    const uint port = m.captured(5).toUInt();
    // Five digits can exceed the range, and the later cast to quint16 would turn 70000 into 4464.
    if (port == 0 || port > 65535)
        return bad(name);
    QString host = m.captured(4);
    if (host.isEmpty()) {
        // Only an IPv6 address goes in brackets; Qt reads the zone after the '%' when connecting.
        const QHostAddress ip(m.captured(2));
        if (ip.protocol() != QAbstractSocket::IPv6Protocol)
            return bad(name);
        host = m.captured(2) + m.captured(3);
    }
    PortName result;
    result.kind = m.captured(1).compare(QLatin1String("rfc2217"), Qt::CaseInsensitive) == 0
        ? Kind::Rfc2217
        : Kind::Tcp;
    result.host = host;
    result.port = static_cast<quint16>(port);
    return result;
}

} // namespace portname
