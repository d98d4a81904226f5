/*
 * Takes the short names Qt reports for the available ports and returns them in sorted order.
 */
#include "portlist.h"

#include <QSerialPortInfo>

QStringList systemSerialPorts()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports)
        names.append(port.portName());
    sortPortNames(names);
    return names;
}
