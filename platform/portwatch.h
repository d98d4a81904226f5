#pragma once
// Follows the system's serial ports while a window is open: the port selector's list follows
// adapters plugged in and out (the user's choice or typed text stays), and a port that went away
// while open is opened again, through the window's normal opening, when the same adapter comes
// back: the same stable name under /dev/serial/by-id where the system gives one, else the same
// name. A different adapter is never opened.
//
// On Linux the device folders are watched (inotify), so nothing wakes the program while nothing
// changes; elsewhere they are looked at every two seconds.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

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

    // The ports the list shows; the system's by default. A test seam.
    void setPortSource(std::function<QStringList()> source);
    // Where stable names live; /dev/serial/by-id by default. A test seam.
    void setStableFolder(const QString &folder);

    // The port just opened: remembered, with its stable name, in case it goes away.
    void opened(const QString &name);
    // The open port went away: watch for it to come back (when reopening is on).
    void lost();
    // The user closed the port, or chose another: nothing to wait for.
    void forget();
    bool waiting() const { return !m_waitingFor.isEmpty(); }

    bool reopening() const { return m_reopening; }
    void setReopening(bool on);

    // Looks at the system now (what the watcher or the timer also start).
    void look();

signals:
    // The port came back and was opened again: the name it was opened by.
    void reopened(const QString &name);

private:
    QString stableNameOf(const QString &name) const;
    QString currentNameOf(const QString &stable) const;
    void refreshList();
    void watchFolders();

    QComboBox *m_selector;
    std::function<bool()> m_reopen;
    std::function<QStringList()> m_source;
    QString m_stableFolder = QStringLiteral("/dev/serial/by-id");
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_timer = nullptr;
    bool m_reopening = true;
    QString m_openName; // the port open now, by the name it was opened with
    QString m_openStable; // its stable name, if any
    QString m_waitingFor; // the port lost, by its stable name or its name
};

// A window's port watch: over its port selector, with the switch for reopening (a check box in
// the menu bar's "Линия" menu, on by default) and a line in its log when a port has been opened
// again.
PortWatch *addPortWatch(QComboBox *selector, QMenuBar *bar, LogPane *log,
                        std::function<bool()> reopen, QObject *parent);
