#include "serial/portlist.h"

#include "serial/networkaddress.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

QString devicePath(const QString &name, const QString &deviceFolder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(deviceFolder);
    QString n = name;
    if (n.startsWith(QLatin1String("\\\\.\\")))
        n = n.mid(4);
    return n.toUpper();
#else
    const QString path = name.contains(u'/') ? name : deviceFolder + u'/' + name;
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
#endif
}

} // namespace

// systemSerialPortInfos() is per platform: portlist_linux.cpp, portlist_win.cpp.

QStringList systemSerialPorts()
{
    return portNames(systemSerialPortInfos());
}

QStringList portNames(const QList<PortInfo> &ports)
{
    QStringList names;
    for (const PortInfo &port : ports)
        names << port.name;
    return names;
}

void sortPortNames(QStringList &names)
{
    // Plain text order without regard to case, as the port selector has always listed them:
    // the digits are compared as characters, so COM10 comes before COM2.
    names.sort(Qt::CaseInsensitive);
}

void sortPorts(QList<PortInfo> &ports)
{
    std::stable_sort(ports.begin(), ports.end(), [](const PortInfo &a, const PortInfo &b) {
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
}

QString portDetails(const PortInfo &port)
{
    QStringList lines;
    if (!port.description.isEmpty())
        lines << port.description;
    if (!port.manufacturer.isEmpty() && port.manufacturer != port.description)
        lines << QStringLiteral("Изготовитель: ") + port.manufacturer;
    if (!port.serialNumber.isEmpty())
        lines << QStringLiteral("Серийный номер: ") + port.serialNumber;
    if (!port.stableName.isEmpty())
        lines << port.stableName;
    return lines.join(u'\n');
}

Adapter sameAdapter(const PortInfo &a, const PortInfo &b)
{
    // A stable name is compared only with a stable name: on Linux the by-id link comes a moment
    // after the device, and an adapter seen before its link must not count as another adapter.
    if (!a.stableName.isEmpty() && !b.stableName.isEmpty())
        return a.stableName == b.stableName ? Adapter::Same : Adapter::Different;
    if (!a.serialNumber.isEmpty() && !b.serialNumber.isEmpty())
        return a.serialNumber == b.serialNumber ? Adapter::Same : Adapter::Different;
    return Adapter::Unknown;
}

bool identified(const PortInfo &port)
{
    return !port.stableName.isEmpty() || !port.serialNumber.isEmpty();
}

QString serialNumberOfInstance(const QString &instanceId)
{
    // A device instance id is bus\device\instance. For a USB device the instance part is the
    // device's own serial number when it has one; otherwise Windows makes one up from where the
    // device is plugged, and such a part always holds an '&'. Other buses number their devices
    // ("ACPI\PNP0501\1"): no serial number of an adapter.
    const QStringList parts = instanceId.split(u'\\');
    if (parts.size() != 3 || parts.first().compare(QLatin1String("USB"), Qt::CaseInsensitive) != 0
        || parts.last().isEmpty() || parts.last().contains(u'&'))
        return {};
    return parts.last();
}

int findPort(const QStringList &listed, const QString &name, const QString &deviceFolder)
{
    if (const qsizetype exact = listed.indexOf(name); exact >= 0)
        return int(exact);
    // A line served over the network is no device: only its own name denotes it.
    if (netport::isNetworkPortName(name))
        return -1;
    const QString device = devicePath(name, deviceFolder);
    for (qsizetype i = 0; i < listed.size(); ++i) {
        if (!netport::isNetworkPortName(listed[i]) && devicePath(listed[i], deviceFolder) == device)
            return int(i);
    }
    return -1;
}
