#pragma once
// The system's serial ports for the port selector.

#include <QStringList>

// Names of the system's serial ports, sorted as text without regard to case (COM10 before COM2,
// ttyS10 before ttyS2).
QStringList systemSerialPorts();
// The same sort, for any list.
void sortPortNames(QStringList &names);

#ifdef Q_OS_WIN
// Windows: the port names held by the values of a registry key, sorted, as systemSerialPorts()
// reads them from HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM (`machine` false: from
// HKEY_CURRENT_USER). Throws wire::Error("Registry error") when the key cannot be opened.
QStringList serialPortsUnderKey(bool machine, const QString &path);
#endif
