#pragma once
// The shell the three programs' windows share around their panels: the log's save and clear
// buttons, the exit button, the port list that follows the system with the return of a lost port,
// the port lost under an open line, and the closing that closes the port first. Each window
// derives from it and keeps only what differs: its panel, its open button, and (the monitor) a
// second port.

#include <QWidget>

#include <functional>

class LogPane;
class PortWatch;
class QComboBox;
class QMenuBar;
class SerialPortAdapter;
class WindowGlue;

class BenchWindow : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    // Once the port, its selector and the log exist: the handlers below run through the glue made
    // here, and the menu bar gets the port watch's switch. open: the window's open button.
    void watchPorts(QMenuBar *bar, SerialPortAdapter &port, QComboBox *selector, LogPane &log,
                    std::function<void()> open);

    void Button2Click(); // save the log
    void Button3Click(); // clear the log
    void Button4Click(); // exit
    // The device went away under the open port: in the log, as an event, waited for, closed.
    void ComPort1LineLost(const QString &message);
    // Closing the window runs FormClose through the general error report, and closes whatever it
    // did.
    void closeEvent(QCloseEvent *event) override;
    // Closes the port while the controls still exist, so that its after-close handler can run.
    virtual void FormClose();

    PortWatch *m_portWatch = nullptr; // the port list, and a lost port's return
    WindowGlue *m_glue = nullptr; // the handlers' shared part, made by watchPorts
};
