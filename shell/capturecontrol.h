#pragma once
// A window's capture of the line as the user and scripts see it: started from --capture, the
// control command "capture PATH" or Файл → "Запись обмена…" (a save dialog), stopped by "capture
// off" or by choosing the menu item again; a red mark in the menu bar while it runs (its path in
// the tooltip); a failure to write reported once in the general error report, after which the
// line goes on without the capture.
//
// The cores talk to the port through port() and tell notes() their verdicts; the window hands
// over the port's opening and closing. A window that only listens (the line monitor) has no port
// to wrap: it writes its packets to capture() itself, as it hears frames.

#include "record/captureport.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenuBar;
class QWidget;
class ProtocolTimer;
class SerialPortAdapter;

class CaptureControl : public QObject
{
    Q_OBJECT
public:
    CaptureControl(QWidget *window, SerialPortAdapter &port);
    // For a window that writes the packets itself. portNames: what the interface names after the
    // program, the ports in use ("/dev/ttyUSB0 + /dev/ttyUSB1"); empty while none is open.
    CaptureControl(QWidget *window, std::function<QString()> portNames);
    ~CaptureControl() override;

    // What the cores are given in place of the adapter, and told their verdicts through; only
    // with a port.
    wire::SerialPort &port() { return *m_port; }
    wire::LineNotes &notes() { return *m_port; }
    // The capture the packets go to: the port's, or the window's own.
    Capture &capture() { return m_port ? m_port->capture() : *m_own; }
    const Capture &capture() const { return m_port ? m_port->capture() : *m_own; }

    // The mark in the bar's corner, and the bar's menu item that starts and stops the capture
    // (kCaptureActionName), checked while it runs.
    void attach(QMenuBar *bar);

    // Returns why the capture could not be started, or an empty text. A capture already running
    // is stopped first.
    QString start(const QString &path);
    void stop();
    bool running() const;
    // The menu item: stops a running capture, else asks for a file and starts one there.
    void chooseFromMenu();
    // The words after "capture": a path, "off", or nothing (the path, or "off"). Throws
    // std::runtime_error with the reason for a capture that cannot be started.
    QStringList command(const QString &rest);

    // The window's port has been opened (the capture names it from now on) or closed.
    void portOpened();
    void portClosed();
    // The port's network server saw errors on the serial line: a comment on the packet being
    // received, or the next (CapturePort::lineErrors); only with a port.
    void lineErrors(const QString &errors);

private:
    void reportFailures();
    void nameInterface();
    void show();

    QWidget *m_window;
    std::function<QString()> m_portNames;
    ProtocolTimer *m_silence = nullptr;
    std::unique_ptr<CapturePort> m_port; // with a port
    std::unique_ptr<Capture> m_own; // without one
    QString m_path;
    QLabel *m_mark = nullptr;
    QAction *m_menuItem = nullptr;
};
