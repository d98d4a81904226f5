#include "serial/portlist.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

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
