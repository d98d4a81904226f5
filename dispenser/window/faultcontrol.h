#pragma once
// The faults side of the dispenser window: the red banner over the menu bar while any dispenser
// on the line has a fault set, the fault window of the dispenser on show, and the "fault" control
// command, which acts on the dispenser on show or on another one named by its address.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class FaultBanner;
class QMenuBar;
class QWidget;

namespace dispenser {

class DispenserCore;
class FaultWindow;
class Forecourt;

class FaultControl
{
public:
    // window: the tool window's owner; shown: the dispenser on show.
    FaultControl(QWidget &window, QMenuBar *bar, const Forecourt &forecourt,
                 std::function<DispenserCore &()> shown);
    ~FaultControl();

    // The banner takes the room the menu bar has left, after the indicators added before it.
    void placeBanner(QMenuBar *bar);

    // "Сбои...": the fault window of the dispenser on show.
    void showWindow();
    // Another dispenser is on show: an open fault window becomes that one's.
    void shownChanged();
    // The banner and the fault window's list, after any change of a plan or of the dispensers.
    void refresh();
    // "fault …" (the words after it); throws std::invalid_argument with the reason.
    QStringList command(const QString &rest);

private:
    QWidget &m_window;
    const Forecourt &m_forecourt;
    std::function<DispenserCore &()> m_shown;
    std::unique_ptr<FaultBanner> m_banner;
    FaultWindow *m_faults = nullptr; // made when first shown
};

} // namespace dispenser
