#pragma once
// The faults side of the console window: the console's own fault plan on its requests in the
// shared fault window ("Сбои..."), the red banner while any is set, the timer that sends late and
// split requests, the "fault" and "send" control commands, and an event for each fault that fired.

#include "control/scriptcommands.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class FaultBanner;
class FaultWindow;
class ProtocolTimer;
class QMenuBar;
class QWidget;

namespace console {

class ConsoleCore;

class ConsoleFaults
{
public:
    // portOpen: whether the line is open, for "send".
    ConsoleFaults(QWidget &window, QMenuBar *bar, ConsoleCore &core,
                  std::function<bool()> portOpen);
    ~ConsoleFaults();

    // The banner takes the room the menu bar has left, after the indicators added before it.
    void placeBanner(QMenuBar *bar);
    // "Сбои...".
    void showWindow();
    // After a tick, a part of a late request or a change of the plan: the banner, the window's
    // list, and an event for each fault that fired.
    void refresh();
    // "fault …" and "send HEX"; nothing for another verb. Throws std::invalid_argument with the
    // reason for a command refused.
    std::optional<QStringList> command(const QString &verb, const QString &rest);
    static QList<VerbHelp> verbs();

private:
    QWidget &m_window;
    ConsoleCore &m_core;
    std::function<bool()> m_portOpen;
    std::unique_ptr<FaultBanner> m_banner;
    ProtocolTimer *m_timer;
    FaultWindow *m_faults = nullptr; // made when first shown
};

} // namespace console
