#include "serial/networkaddress.h"

#include <QRegularExpression>

namespace netport {

bool isNetworkPortName(const QString &name)
{
    return name.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)
        || name.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive);
}

std::optional<Address> parseAddress(const QString &name)
{
    static const QRegularExpression form(
        QStringLiteral("^(tcp|rfc2217)://(\\[[0-9A-Fa-f:.]+\\]|[^\\s:/\\[\\]]+):([0-9]{1,5})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    const uint port = m.captured(3).toUInt();
    if (port == 0 || port > 65535)
        return std::nullopt;
    QString host = m.captured(2);
    if (host.startsWith(u'['))
        host = host.mid(1, host.size() - 2);
    return Address{m.captured(1).compare(QLatin1String("rfc2217"), Qt::CaseInsensitive) == 0, host,
                   static_cast<quint16>(port)};
}

} // namespace netport
