#include "serial/portlist.h"

#include "serial/networkaddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <fcntl.h>
#include <unistd.h>

// Qt Serial Port, which the Linux build links for the port itself, already reads what udev (or,
// without it, sysfs) knows of each port: the product, the manufacturer and the serial number of
// a USB adapter. Only the stable name is looked up here, from the links udev makes.
QList<PortInfo> systemSerialPortInfos()
{
    QList<PortInfo> ports;
    const auto found = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : found) {
        ports.append({port.portName(), port.description(), port.manufacturer(), port.serialNumber(),
                      stableLinkTo(port.systemLocation())});
    }
    sortPorts(ports);
    return ports;
}

QString stableLinkTo(const QString &device, const QString &folder)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return {};
    const QFileInfoList links = QDir(folder).entryInfoList(QDir::Files | QDir::System, QDir::Name);
    for (const QFileInfo &link : links) {
        if (link.isSymLink() && link.canonicalFilePath() == target)
            return link.absoluteFilePath();
    }
    return {};
}

bool portOpens(const QString &name)
{
    // A network port is no device: its server is asked by the port watch, without waiting.
    if (netport::isNetworkPortName(name))
        return false;
    // As the port adapter names it: "ttyUSB0" lives in /dev, a path stays a path. O_NONBLOCK: a
    // line without carrier does not hold the opening; O_NOCTTY: it never becomes our terminal.
    const QString path = name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
