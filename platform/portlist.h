#pragma once
// The system's serial ports for the port selector.

#include <QStringList>

// Names of the system's serial ports, sorted as text without regard to case (COM10 before COM2,
// ttyS10 before ttyS2).
QStringList systemSerialPorts();
// The same sort, for any list.
void sortPortNames(QStringList &names);
