#pragma once
// What both windows do alike with their serial port: fill the port selector, take the port named
// on the command line, and open the chosen port so that port and panel always agree.

#include "serial/portlist.h"

#include <QString>

#include <functional>

class LogPane;
class QAbstractButton;
class QComboBox;
class QWidget;
class SerialPortAdapter;

// Makes the selector take a typed name or path as well as a listed one (a pseudo-terminal, a
// device the list does not show, COM12), checked when the port is opened. A name too long for the
// field shows its start and its end while the field has no focus.
void allowTypedPort(QComboBox *selector);

// The system's serial ports, sorted, and none selected: the selector's text stays empty until the
// user chooses. Each entry's tooltip gives its whole name and what the system knows of the port
// (description, manufacturer, serial number, stable name). The port this program last opened, when
// listed, is named in the empty field as a hint (whole, or by its start and its end when the field
// is narrow), not selected. Throws wire::Error when the system's
// list cannot be read (the selector is then left empty).
void fillPortSelector(QComboBox *selector);

// Replaces the listed ports, keeping what the selector shows: the same port selected, or the same
// text (typed, or of a port no longer listed). The hint of the last port follows the new list.
void setPortList(QComboBox *selector, const QList<PortInfo> &ports);
// The entries the selector lists, with the details they were listed with.
QList<PortInfo> portList(const QComboBox *selector);

// The port "Включить" opens: the chosen or typed one; in an empty field, the last port its hint
// names, which is then selected. Empty when there is neither.
QString portToOpen(QComboBox *selector);

// The port this program opened last (kept in its settings), or an empty text.
QString lastOpenedPort();

// The port named on the command line (nothing when empty) is selected. A name that denotes a
// listed port selects that port ("/dev/ttyS0", or a link to it, for "ttyS0"); any other is added
// to the list in its sorted place. Every entry shows its whole name in the drop-down and as its
// tooltip, however narrow the selector.
void selectCommandLinePort(QComboBox *selector, const QString &port);

// Names the port and opens it, then runs `opened`. A device opens here: the after-open handler
// and `opened` run inside, and a failure is thrown to the caller's error report. A network port
// opens in the background while the window goes on: its open button says "Подключение…"
// (showOpening) and a second press cancels (cancelOpening); the after-open handler and `opened`
// run once it is open, and a failure goes to the window's general error report then, in the same
// words. Should the after-open handler fail half-way (emptying the queues is the step that can),
// the port is open while the panel still shows the closed state: it is closed again through the
// normal path, with its after-close handler, so that a later click starts afresh. Whenever the
// opening fails or is cancelled, `failed` runs first (the monitor closes its other port there).
void openPort(SerialPortAdapter &port, const QString &name, std::function<void()> opened = {},
              std::function<void()> failed = {});

// Where a window shows its port's opening under way: the open button, whose caption says
// "Подключение…" meanwhile, and the log, which says when it is cancelled. The button's window
// gets the report of a failure. Once per port, before its first opening.
void showOpening(SerialPortAdapter &port, QAbstractButton *button, LogPane *log);

// The open button pressed while the port is being opened: the opening is dropped, the port ends
// closed (no after-open handler, no after-close one), and the log says so. Whether one was under
// way; the button's handler does nothing more then.
bool cancelOpening(SerialPortAdapter &port);

// The device went away under an open port: closes it the normal way, so that the after-close
// handler shows the closed state, and reports the failure once in the general error report.
// Should the closing itself fail, that is the report.
void closeLostPort(QWidget *window, SerialPortAdapter &port, const QString &message);
