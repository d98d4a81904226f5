#pragma once
// The system's serial ports for the port selector, with what the system knows of each.

#include <QList>
#include <QString>
#include <QStringList>

// One port as the system lists it. Anything but the name may be unknown (empty): a port on the
// board has no manufacturer or serial number, a port behind a hub without udev has no stable name.
struct PortInfo
{
    QString name; // as listed: ttyUSB0, COM3
    QString description; // the product's name for it, or its driver's
    QString manufacturer;
    QString serialNumber; // the adapter's own, where it has one
    // The name that stays with the adapter whatever name the port gets: on Linux its link under
    // /dev/serial/by-id, on Windows its device instance id.
    QString stableName;

    bool operator==(const PortInfo &) const = default;
};

// The system's serial ports, sorted by name (see sortPortNames), with their details. Throws
// wire::Error when the list cannot be read (on Windows, the registry key).
QList<PortInfo> systemSerialPortInfos();
// Their names only.
QStringList systemSerialPorts();
QStringList portNames(const QList<PortInfo> &ports);

// Whether the port of this name can be opened now as a serial port: opened (and on Windows its
// line settings read) and closed again at once, nothing written, nothing reported. A port back
// under its name within moments of its loss may still be the dead device (a Windows name mapped to
// nothing, a device on its way out): this tells the two apart without the report a failed opening
// shows. A line served over the network is no device and never opens here: whether its server
// takes a connection is asked without waiting (ServerProbe).
bool portOpens(const QString &name);

// Names sorted as text without regard to case (COM10 before COM2, ttyS10 before ttyS2).
void sortPortNames(QStringList &names);
void sortPorts(QList<PortInfo> &ports);

// The lines a port's tooltip adds to its name: description, manufacturer, serial number and
// stable name, each that is known; empty when none is.
QString portDetails(const PortInfo &port);

// Whether two entries are the same adapter, as far as the system can tell: by their stable names
// when both have one, else by their serial numbers when both have one. Unknown when neither can
// be compared (a port without any such name, or one whose names are not there yet).
enum class Adapter { Same, Different, Unknown };
Adapter sameAdapter(const PortInfo &a, const PortInfo &b);
// Whether the system gives the port anything that tells its adapter from another.
bool identified(const PortInfo &port);

// Windows: the serial number in a device instance id ("USB\VID_0403&PID_6001\A50285BI" gives
// "A50285BI"); an empty text when its last part is one Windows made up (it holds an '&'), or
// the device is no USB one.
QString serialNumberOfInstance(const QString &instanceId);

#ifdef Q_OS_WIN
// Windows: the port names held by the values of a registry key, sorted, as systemSerialPorts()
// reads them from HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM (`machine` false: from
// HKEY_CURRENT_USER). Throws wire::Error("Registry error") when the key cannot be opened.
QStringList serialPortsUnderKey(bool machine, const QString &path);

#else
// Linux: the link in `folder` (normally /dev/serial/by-id) that points to the same device as
// `device`, as a path; an empty text when there is none.
QString stableLinkTo(const QString &device,
                     const QString &folder = QStringLiteral("/dev/serial/by-id"));
#endif

// The index of the listed port that `name` denotes, or -1. A listed name is a device in
// `deviceFolder` (on Windows, a COM name, also written as \\.\COMn); `name` may be the listed
// name itself, a path to the device, or a link to it.
int findPort(const QStringList &listed, const QString &name,
             const QString &deviceFolder = QStringLiteral("/dev"));
