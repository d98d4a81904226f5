#include "portselector.h"

#include "portlist.h"
#include "serialportadapter.h"

#include <QComboBox>

void fillPortSelector(QComboBox *selector)
{
    selector->clear();
    selector->addItems(systemSerialPorts());
    selector->setCurrentIndex(-1);
}

void selectCommandLinePort(QComboBox *selector, const QString &port)
{
    if (port.isEmpty())
        return;
    if (selector->findText(port) < 0) {
        QStringList names;
        for (int i = 0; i < selector->count(); ++i)
            names << selector->itemText(i);
        names << port;
        sortPortNames(names);
        selector->clear();
        selector->addItems(names);
    }
    selector->setCurrentIndex(selector->findText(port));
}

void openPort(SerialPortAdapter &port, const QString &name)
{
    port.setPortName(name);
    try {
        port.open();
    } catch (...) {
        if (port.isOpen())
            port.close();
        throw;
    }
}
