#pragma once
// Follows the system's serial ports while a window is open: the port selector's list follows
// adapters plugged in and out (the user's choice or typed text stays), and a port that went away
// while open is opened again, through the window's normal opening, when the same adapter comes
// back.
//
// "The same adapter" is what the system can tell: where it gives the port a stable name (Linux:
// the link under /dev/serial/by-id; Windows: the device instance id) or a serial number, only
// the adapter with the same one is opened, under whatever name it now has; another adapter that
// takes the old name is not opened, and a line in the log says so. Where the system tells
// nothing (a port on the board, a virtual cable, a typed path), the same name coming back is
// taken for the same port. Either way the port must have gone away first: a port that failed but
// stays listed is not opened again and again.
//
// On Linux the device folders are watched (inotify), so nothing wakes the program while nothing
// changes. On Windows the list is read again when the system says a port arrived or went
// (WM_DEVICECHANGE), and every two seconds besides: not every virtual-port driver says so, and
// Wine never does.

#include "portlist.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DeviceChangeFilter;
class LogPane;
class QComboBox;
class QMenuBar;
class QFileSystemWatcher;
class QTimer;

class PortWatch : public QObject
{
    Q_OBJECT
public:
    // reopen: opens the port named in the selector as the open button does; returns whether the
    // port is open afterwards.
    PortWatch(QComboBox *selector, std::function<bool()> reopen, QObject *parent);
    ~PortWatch() override;

    // The ports the list shows, with their details; the system's by default. A test seam.
    void setPortSource(std::function<QList<PortInfo>()> source);
    // How often the list is read where nothing tells of a change (2 s); 0: never. A test seam.
    void setLookInterval(int ms);

    // The port just opened: remembered, with what tells its adapter, in case it goes away.
    void opened(const QString &name);
    // The open port went away: watch for it to come back (when reopening is on).
    void lost();
    // The user closed the port, or chose another: nothing to wait for.
    void forget();
    bool waiting() const { return m_waiting; }

    bool reopening() const { return m_reopening; }
    void setReopening(bool on);

    // Looks at the system now (what the watcher, the system's message or the timer also start).
    void look();

signals:
    // The port came back and was opened again: the name it was opened by.
    void reopened(const QString &name);
    // Another adapter took the lost port's name; it was not opened. Once for each adapter.
    void otherAdapter(const QString &name);

private:
    // The lost port's entry in `ports`, when it is there.
    const PortInfo *findLost(const QList<PortInfo> &ports) const;
    bool listedOrPresent(const QList<PortInfo> &ports, const QString &name) const;
    void refreshList(const QList<PortInfo> &ports);
    void watchFolders();

    QComboBox *m_selector;
    std::function<bool()> m_reopen;
    std::function<QList<PortInfo>()> m_source;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_settle = nullptr;
    QTimer *m_timer = nullptr;
#ifdef Q_OS_WIN
    std::unique_ptr<DeviceChangeFilter> m_deviceChanges;
#endif
    bool m_reopening = true;
    PortInfo m_open; // the port open now: the name it was opened with, what the system knows of it
    bool m_waiting = false; // for the lost port to come back
    bool m_gone = false; // it has been seen gone since it was lost
    QString m_toldOf; // the other adapter under the lost port's name the log has told of
};

// A window's port watch: over its port selector, with the switch for reopening (a check box in
// the menu bar's "Линия" menu, on by default) and lines in its log when a port has been opened
// again, or when another adapter took its name.
PortWatch *addPortWatch(QComboBox *selector, QMenuBar *bar, LogPane *log,
                        std::function<bool()> reopen, QObject *parent);
