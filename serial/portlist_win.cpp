#include "serial/portlist.h"

#include "link/error.h"
#include "serial/networkaddress.h"

#include <windows.h>

#include <setupapi.h>

#include <string>
#include <vector>

namespace {

// The class of serial and parallel ports, and the interface every COM port's driver offers
// (a modem's port is in the Modem class, but offers the interface too).
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

QString deviceProperty(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    DWORD type = 0;
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> data(size + sizeof(wchar_t));
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, data.data(), size,
                                             nullptr)
        || type != REG_SZ)
        return {};
    return QString::fromWCharArray(reinterpret_cast<const wchar_t *>(data.data())).trimmed();
}

// The COM name a port device was given, from its device key.
QString portNameOf(HDEVINFO set, SP_DEVINFO_DATA &device)
{
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool read =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size)
            == ERROR_SUCCESS
        && type == REG_SZ;
    ::RegCloseKey(key);
    return read ? QString::fromWCharArray(name) : QString();
}

QString instanceIdOf(HDEVINFO set, SP_DEVINFO_DATA &device)
{
    DWORD size = 0;
    ::SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<wchar_t> id(size + 1);
    if (!::SetupDiGetDeviceInstanceIdW(set, &device, id.data(), size, nullptr))
        return {};
    return QString::fromWCharArray(id.data());
}

// What the device manager knows of the present port devices, by COM name.
void addDeviceDetails(HDEVINFO set, QList<PortInfo> &ports)
{
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const QString name = portNameOf(set, device);
        for (PortInfo &port : ports) {
            if (name.isEmpty() || port.name.compare(name, Qt::CaseInsensitive) != 0
                || !port.stableName.isEmpty())
                continue;
            port.description = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
            if (port.description.isEmpty())
                port.description = deviceProperty(set, device, SPDRP_DEVICEDESC);
            port.manufacturer = deviceProperty(set, device, SPDRP_MFG);
            port.stableName = instanceIdOf(set, device);
            port.serialNumber = serialNumberOfInstance(port.stableName);
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

} // namespace

// The system's serial ports are the data of the values under HARDWARE\DEVICEMAP\SERIALCOMM: one
// value a port, named after its driver's device, holding the port's name ("COM3"). Serial drivers
// write it as their ports appear; a machine that has never had a serial port has no such key.
// The device manager (SetupAPI) adds what it knows of the device behind each: a port whose driver
// is no Plug and Play one (a virtual port, Wine's) has nothing there and is listed by name only.
QList<PortInfo> systemSerialPortInfos()
{
    QList<PortInfo> ports;
    for (const QString &name :
         serialPortsUnderKey(true, QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM")))
        ports.append({name, {}, {}, {}, {}});
    if (ports.isEmpty())
        return ports;
    addDeviceDetails(::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT), ports);
    addDeviceDetails(::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
                     ports);
    return ports;
}

QStringList serialPortsUnderKey(bool machine, const QString &path)
{
    HKEY key = nullptr;
    const std::wstring subKey = path.toStdWString();
    if (::RegOpenKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, subKey.c_str(), 0,
                        KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        throw wire::Error("Registry error");

    QStringList names;
    DWORD valueCount = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount,
                           &longestName, &longestData, nullptr, nullptr)
        == ERROR_SUCCESS) {
        std::vector<wchar_t> name(longestName + 1);
        std::vector<BYTE> data(longestData + sizeof(wchar_t));
        for (DWORD i = 0; i < valueCount; ++i) {
            DWORD nameLength = DWORD(name.size());
            DWORD dataLength = DWORD(data.size() - sizeof(wchar_t));
            DWORD type = 0;
            if (::RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(),
                                &dataLength)
                    != ERROR_SUCCESS
                || type != REG_SZ)
                continue;
            // The data need not end with a terminating null; it may also carry one.
            QString port = QString::fromWCharArray(reinterpret_cast<const wchar_t *>(data.data()),
                                                   qsizetype(dataLength / sizeof(wchar_t)));
            while (port.endsWith(QChar(0)))
                port.chop(1);
            if (!port.isEmpty())
                names.append(port);
        }
    }
    ::RegCloseKey(key);
    sortPortNames(names);
    return names;
}

bool portOpens(const QString &name)
{
    // A network port is no device: its server is asked by the port watch, without waiting.
    if (netport::isNetworkPortName(name))
        return false;
    // "COM3" is opened as \\.\COM3, as the port adapter opens it; a port another program holds
    // does not open here either.
    const QString path =
        name.startsWith(QStringLiteral("\\\\")) ? name : QStringLiteral("\\\\.\\") + name;
    const HANDLE handle =
        ::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                      0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // A name can still lead somewhere that is no serial port any more (under Wine, a mapping
    // whose device is gone): the line's settings must read back as the port's opening reads them.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const bool serial = ::GetCommState(handle, &dcb);
    ::CloseHandle(handle);
    return serial;
}
