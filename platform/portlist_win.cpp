#include "portlist.h"

#include "error.h"

#include <windows.h>

#include <string>
#include <vector>

// The system's serial ports are the data of the values under HARDWARE\DEVICEMAP\SERIALCOMM: one
// value a port, named after its driver's device, holding the port's name ("COM3"). Serial drivers
// write it as their ports appear; a machine that has never had a serial port has no such key.
QStringList systemSerialPorts()
{
    return serialPortsUnderKey(true, QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM"));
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
