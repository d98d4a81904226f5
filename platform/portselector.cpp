/*
 * Fills a combo box with the system's ports, selects the port asked for at start, and opens an
 * adapter by name. When opening throws wire::PortError, the adapter is closed and the error goes
 * on with a detail built from the port name and the system's text for its code.
 */
#include "portselector.h"

#include "error.h"
#include "portlist.h"
#include "serialportadapter.h"

#include <QComboBox>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

void fillPortSelector(QComboBox *selector)
{
    selector->clear();
    selector->addItems(systemSerialPorts());
    // Adding items to an empty combo box selects the first one; -1 undoes that, so no port is
    // chosen by default.
    selector->setCurrentIndex(-1);
}

void selectCommandLinePort(QComboBox *selector, const QString &port)
{
    if (port.isEmpty())
        return;
    // An unlisted port is merged in by a rebuild: COM1, COM3 with COM2 asked for becomes COM1,
    // COM2, COM3. Clearing drops the selection, so the index is looked up afterwards.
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

namespace {

// The system's own words for an error number.
QString systemErrorText(int code)
{
#ifdef Q_OS_WIN
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&text), 0,
                                   nullptr);
    // The system's messages end with a line break, which trimmed() removes. A length of zero means
    // no text was found and gives an empty string.
    const QString out = n ? QString::fromWCharArray(text, int(n)).trimmed() : QString();
    LocalFree(text);
    return out;
#else
    return QString::fromLocal8Bit(std::strerror(code));
#endif
}

// What failed, where, and why, after the failure's own first line; and, where the system
// refuses access, how to get it.
wire::PortError explained(const wire::PortError &failure, const QString &name)
{
    QString detail = QStringLiteral("%1: %2").arg(name, systemErrorText(failure.code()));
    // Some system texts already end with a full stop and others do not, so one is added only when
    // missing.
    if (!detail.endsWith(u'.'))
        detail += u'.';
#ifdef Q_OS_UNIX
    if (failure.code() == EACCES)
        detail += QStringLiteral("\nAccess to serial ports comes with membership of the group "
                                 "'dialout': sudo usermod -aG dialout $USER, then log in again.");
#endif
    return wire::PortError(failure, detail.toStdString());
}

} // namespace

void openPort(SerialPortAdapter &port, const QString &name)
{
    port.setPortName(name);
    try {
        port.open();
    } catch (const wire::PortError &failure) {
        // open() may throw with the port already open, so it is closed before the error leaves.
        if (port.isOpen())
            port.close();
        throw explained(failure, name);
    } catch (...) {
        if (port.isOpen())
            port.close();
        throw;
    }
}
