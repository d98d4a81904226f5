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

void sortPortNames(QStringList &names)
{
    // Plain text order without regard to case, as the port selector has always listed them:
    // the digits are compared as characters, so COM10 comes before COM2.
    names.sort(Qt::CaseInsensitive);
}
