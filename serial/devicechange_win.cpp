/*
 * Turns Windows device broadcasts into calls of one callback. The constructor installs the filter,
 * then creates a hidden window and asks for COM port interface notices. The window procedure wraps
 * each device change in a MSG and sends it through the event dispatcher, which brings it back to
 * nativeEventFilter; isPortChange then decides whether the callback runs. Construct and destroy
 * the object on the same thread, while the application exists at construction, because a window
 * can be destroyed only by the thread that created it.
 */
#include "serial/devicechange.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <windows.h>

#include <dbt.h>

#include <cstddef>

namespace {

constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
const wchar_t kWindowClass[] = L"FuelBenchDeviceChange";

// The hidden window's messages: a device change goes to the application's native event filters,
// the way Qt hands on the messages of its own windows.
LRESULT CALLBACK deviceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE) {
        // The dispatcher is that of the current thread; without one the message is dropped but
        // still answered.
        if (auto *dispatcher = QAbstractEventDispatcher::instance()) {
            MSG msg = {};
            msg.hwnd = window;
            msg.message = message;
            msg.wParam = wParam;
            msg.lParam = lParam;
            msg.time = ::GetMessageTime();
            qintptr result = 0;
            dispatcher->filterNativeEvent(QByteArrayLiteral("windows_generic_MSG"), &msg, &result);
        }
        return TRUE; // nothing to refuse
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

DeviceChangeFilter::DeviceChangeFilter(std::function<void()> changed)
    : m_changed(std::move(changed))
{
    QCoreApplication::instance()->installNativeEventFilter(this);

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = deviceWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass); // fails harmlessly when already registered
    // A top-level window, never shown: a message-only window (HWND_MESSAGE) would get no
    // broadcast.
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, instance, nullptr);
    m_window = window;
    if (!window)
        return; // the timer still looks
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    m_notification = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

DeviceChangeFilter::~DeviceChangeFilter()
{
    // The notification names the window as its recipient, so it is ended while the window still
    // exists.
    if (m_notification)
        ::UnregisterDeviceNotification(HDEVNOTIFY(m_notification));
    if (m_window)
        ::DestroyWindow(HWND(m_window));
    // The application may already be gone when this object outlives it.
    if (auto *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool DeviceChangeFilter::isPortChange(const void *message)
{
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message != WM_DEVICECHANGE
        || (msg->wParam != DBT_DEVICEARRIVAL && msg->wParam != DBT_DEVICEREMOVECOMPLETE)
        || msg->lParam == 0)
        return false;
    // Every device broadcast structure starts with this header, so the type can be read before the
    // full layout is known.
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(msg->lParam);
    if (header->dbch_devicetype == DBT_DEVTYP_PORT)
        return true;
    // The class GUID ends where dbcc_name begins, at byte 28 (three 4-byte fields and a 16-byte
    // GUID); a shorter structure is rejected before the GUID is read.
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE
        || header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name))
        return false;
    const auto *device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(header);
    return IsEqualGUID(device->dbcc_classguid, kComPortInterface);
}

bool DeviceChangeFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // One plugged adapter can match several times, as a port and as an interface and once per
    // top-level window, so the callback must tolerate repeats.
    if ((eventType == "windows_generic_MSG" || eventType == "windows_dispatcher_MSG")
        && isPortChange(message))
        m_changed();
    return false; // others may want it too
}
