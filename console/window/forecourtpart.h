#pragma once
// The console window's forecourt: the strip of the dispensers it polls, beside the panel, and
// the control commands that name them ("dispensers", "select", "add", "remove"). The rules (turns,
// back-off, which changes are allowed) are ConsoleForecourt's; this shows them and asks it.

#include "console/consoleforecourt.h"
#include "control/scriptcommands.h"

#include <QSize>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class AddressStrip;
class QAction;
class QComboBox;
class QMenu;
class QMenuBar;
class QWidget;

namespace console {

class ForecourtPart
{
public:
    // window: the console's window, clientSize its size without the menu bar; addressList the
    // panel's "Колонка:" list, which on a forecourt selects among the dispensers polled.
    ForecourtPart(QWidget &window, ConsoleForecourt &forecourt, const ConsoleCore &core,
                  QComboBox *addressList, QSize clientSize, QMenuBar *menuBar, wire::LogSink &log,
                  std::function<bool()> portOpen);

    // After every tick and every change: the strip and the address list follow the forecourt.
    void refresh();
    // A dispenser put on the panel by the operator's list or the strip.
    void select(int address);
    // Whether the address list is open to the operator while the port is open.
    bool listOpenWhilePolling() const { return m_forecourt.active(); }

    std::optional<QStringList> command(const QString &verb, const QString &rest);
    static QList<VerbHelp> verbs();

    AddressStrip *strip() const { return m_strip; }

    // The menu's scan of the whole line (1..13), on an open port.
    void scanLine();
    // The menu's offer after a scan: the dispensers found become the list polled.
    void takeFound();
    // The back-off menus' checks follow a change made elsewhere.
    void showBackOff();

private:
    // What a scan found, as the log and the box say it.
    QString foundText() const;
    void scanDone();
    void addBackOffMenus(QMenu *line);
    std::vector<QMenu *> m_backOffMenus;
    // The port is open: a scan needs the line.
    std::function<bool()> m_portOpen;
    QAction *m_take = nullptr;
    bool m_offerFound = false; // the scan was the menu's: its end asks to poll who answered

    QWidget &m_window;
    ConsoleForecourt &m_forecourt;
    const ConsoleCore &m_core;
    QComboBox *m_addressList;
    QSize m_clientSize;
    QMenuBar *m_menuBar;
    wire::LogSink &m_log;
    AddressStrip *m_strip;
};

} // namespace console
