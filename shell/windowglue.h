#pragma once
// What both windows do alike around their log and their port: the log's save and clear buttons,
// the port list that follows the system with the return of a lost port, the port lost under an
// open line, and the port closed before the window goes. The windows' handlers call these.

#include <QObject>

#include <functional>

class LogPane;
class PortWatch;
class QCloseEvent;
class QComboBox;
class QMenuBar;
class QWidget;
class SerialPortAdapter;

// The save button of both windows: the dialog titled "Сохранить как..." with the one text-file
// filter, starting in the user's home folder; nothing on cancel; a failure is reported in a
// message box that names the file and the reason, and the log keeps its text.
void saveLogWithDialog(const LogPane &log, QWidget *window);

class WindowGlue : public QObject
{
    Q_OBJECT
public:
    // open: the window's open button (Button1Click), which opens the port the selector names.
    // The glue is the window's child.
    WindowGlue(QWidget *window, SerialPortAdapter &port, QComboBox *selector, LogPane &log,
               std::function<void()> open);

    // The port list follows the system, and a lost port is opened again, as the open button
    // opens it, when it returns; with the switch for that in the menu bar's "Линия" menu.
    PortWatch *watchPorts(QMenuBar *bar);
    // The device went away under the open port: "Порт NAME потерян" in the log, waited for to
    // come back, and the port closed with one report.
    void lineLost(const QString &message) const;

    // The save button (saveLogWithDialog).
    void saveLog() const;
    // The clear button: only the shown lines go; buffers, state and counters stay.
    void clearLog() const;

    // Closes the port while the controls still exist, so that its after-close handler can run.
    void closePort() const;
    // The window is closing: its close handler runs with the general error report, and the window
    // closes whatever that handler did.
    void closing(QCloseEvent *event, const std::function<void()> &formClose) const;

private:
    QWidget *m_window;
    SerialPortAdapter &m_port;
    QComboBox *m_selector;
    LogPane &m_log;
    std::function<void()> m_open;
    PortWatch *m_watch = nullptr;
};
