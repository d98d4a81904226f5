#pragma once
// Windows: the system's word that a device arrived or went away, so that the port list is read
// again at once rather than at the next look of the timer.
//
// Windows sends WM_DEVICECHANGE to top-level windows; a port's arrival and removal come to every
// one of them, and a COM port interface's to a window that asked for it. The programs' own windows
// are not always native ones (--headless runs on the offscreen platform, which makes none), so the
// messages are received by a hidden window of this object's own and passed, as Qt passes those of
// its windows, to the application's native event filters. The filter here picks the port and
// port-interface arrivals and removals out of all native messages: the same place sees them
// whether they came to this window or to a window of Qt's.

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QAbstractNativeEventFilter>

#include <functional>

class DeviceChangeFilter : public QAbstractNativeEventFilter
{
public:
    // changed: called for every arrival or removal of a port (in the thread of the events).
    explicit DeviceChangeFilter(std::function<void()> changed);
    ~DeviceChangeFilter() override;
    DeviceChangeFilter(const DeviceChangeFilter &) = delete;
    DeviceChangeFilter &operator=(const DeviceChangeFilter &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // Whether a native message (a MSG) tells of a port that arrived or went away.
    static bool isPortChange(const void *message);

private:
    std::function<void()> m_changed;
    void *m_window = nullptr; // HWND
    void *m_notification = nullptr; // HDEVNOTIFY
};

#endif
