#pragma once
// Follows the system's serial ports while a window is open: it tells what ports there are at every
// look (the window's selector follows adapters plugged in and out), and a port that went away
// while open is opened again, through the window's normal opening, when the same adapter comes
// back. It shows nothing itself: what it finds it reports, and the window shows.
//
// "The same adapter" is what the system can tell: where it gives the port a stable name (Linux:
// the link under /dev/serial/by-id; Windows: the device instance id) or a serial number, only
// the adapter with the same one is opened, under whatever name it now has; another adapter that
// takes the old name is not opened, and a line in the log says so. Where the system tells
// nothing (a port on the board, a virtual cable, a typed path), the same name coming back is
// taken for the same port.
//
// Either way the port must have gone away first, and the port's own report of its loss counts as
// that: a virtual cable restarted at once is back under its name before the loss is read, and is
// opened again all the same, when it opens (tried quietly first: a name still listed may still be
// the dead device, and its failed opening would report the loss a second time). Once: a port opened
// again on that report alone that is lost again must be seen gone before it is opened again, and so
// is one whose opening on that report failed (it may not have left yet), so that a port that keeps
// failing but stays listed is not opened again and again.
//
// On Linux the device folders are watched (inotify), so nothing wakes the program while nothing
// changes. On Windows the list is read again when the system says a port arrived or went
// (WM_DEVICECHANGE), and every two seconds besides: not every virtual-port driver says so, and
// Wine never does.
//
// A line served over the network (tcp://, rfc2217://) is in no list and no folder: once lost, its
// server is asked every second whether it takes a connection again, and the port is opened again
// when it does. The ask does not wait for its answer (ServerProbe): a host that has vanished
// answers nothing, and waiting for its time-out once a second would leave the window frozen for as
// long as it stays away. A look that finds the server being asked goes no further; the answer
// starts a look of its own.

#include "serial/portlist.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DeviceChangeFilter;
class QFileSystemWatcher;
class QTimer;
class ServerProbe;

class PortWatch : public QObject
{
    Q_OBJECT
public:
    // reopen: opens the port of this name as the open button does; returns whether the port is
    // open afterwards.
    PortWatch(std::function<bool(const QString &name)> reopen, QObject *parent);
    ~PortWatch() override;

    // The ports the list shows, with their details; the system's by default. A test seam.
    void setPortSource(std::function<QList<PortInfo>()> source);
    // Whether a port opens, for one back at its loss (portOpens by default). A test seam: once set,
    // a network port's server is not asked either, the probe answers for it at once.
    void setOpenProbe(std::function<bool(const QString &name)> probe);
    // How often the list is read where nothing tells of a change (2 s); 0: never. A test seam.
    void setLookInterval(int ms);

    // The port just opened: remembered, with what tells its adapter, in case it goes away.
    void opened(const QString &name);
    // The open port went away: watch for it to come back (when reopening is on).
    void lost();
    // The user closed the port, or chose another: nothing to wait for.
    void forget();
    bool waiting() const { return m_waiting; }
    // Whether the lost network port's server is being asked now, its answer still to come.
    bool askingServer() const;

    bool reopening() const { return m_reopening; }
    void setReopening(bool on);

    // Looks at the system now (what the watcher, the system's message or the timer also start).
    void look();

signals:
    // The ports there are now, with their details: at every look, changed or not.
    void portsRead(const QList<PortInfo> &ports);
    // The port came back and was opened again: the name it was opened by.
    void reopened(const QString &name);
    // Another adapter took the lost port's name; it was not opened. Once for each adapter.
    void otherAdapter(const QString &name);

private:
    // The lost port's entry in `ports`, when it is there.
    const PortInfo *findLost(const QList<PortInfo> &ports) const;
    bool listedOrPresent(const QList<PortInfo> &ports, const QString &name) const;
    void watchFolders();
    // Whether the lost port is a network one whose server is asked (not answered for by a probe).
    bool asksServer() const;
    void askServer();
    void dropAsk();
    void serverAnswered(bool connected);
    void reopen(const QString &name, bool seen);

    std::function<bool(const QString &)> m_reopen;
    std::function<QList<PortInfo>()> m_source;
    std::function<bool(const QString &)> m_opens;
    bool m_opensSet = false; // a probe set for the test: it answers for network ports too
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_settle = nullptr;
    QTimer *m_timer = nullptr;
    QTimer *m_retry = nullptr; // asks a lost network port's server again
    ServerProbe *m_server = nullptr; // the ask under way
    // The server's answer, come since the last look, which takes it.
    enum class Answer { None, Connected, NoConnection };
    Answer m_answer = Answer::None;
#ifdef Q_OS_WIN
    std::unique_ptr<DeviceChangeFilter> m_deviceChanges;
#endif
    bool m_reopening = true;
    PortInfo m_open; // the port open now: the name it was opened with, what the system knows of it
    bool m_waiting = false; // for the lost port to come back
    // Whether the lost port has gone away: not (yet), said so by its loss, or seen gone at a look.
    enum class Gone { No, Said, Seen };
    Gone m_gone = Gone::No;
    bool m_lossCounts = true; // the open port's loss counts as its going away
    QString m_toldOf; // the other adapter under the lost port's name the log has told of
};
