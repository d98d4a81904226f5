#pragma once
// The forecourt side of the dispenser window: the dispensers on the line as the window keeps them
// (each one's panel while it is not on show, and its timers), the one on the panel, the strip that
// lists them, and the control commands that name them. The rules (which addresses, when a
// dispenser may go, which one goes on show in its place) are the Forecourt's; this part asks, does
// and shows.

#include "dispenser/forecourt.h"
#include "dispenser/storedpanel.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QMenuBar;
class QWidget;
class ProtocolTimer;
class AddressStrip;
class QPushButton;

namespace dispenser {

class ForecourtPanel
{
public:
    // What the part needs of the window it lives in.
    class Window
    {
    public:
        // The window's controls as a dispenser's panel: the panel of the dispenser on show.
        virtual DispenserPanel &controls() = 0;
        // The controls' values as a panel, and back.
        virtual PanelState capturePanel() const = 0;
        virtual void showPanel(const PanelState &panel) = 0;
        // The lamp the controls show.
        virtual wire::TLedKind lampKind() const = 0;
        virtual wire::TLedState lampState() const = 0;
        // Another dispenser is on show; and after any dispenser's event (its faults may be spent).
        virtual void shownChanged() = 0;
        virtual void dispensersChanged() = 0;

    protected:
        ~Window() = default;
    };

    // window: the QWidget that owns the timers and shows the strip, and its Window side. The
    // first dispenser is the one at the controls' address, on show.
    ForecourtPanel(QWidget &widget, Window &window, Forecourt &forecourt);
    ~ForecourtPanel();
    ForecourtPanel(const ForecourtPanel &) = delete;
    ForecourtPanel &operator=(const ForecourtPanel &) = delete;

    // The strip, left of the panel: clientSize is the window's area below the menu bar without it.
    void createStrip(QMenuBar *bar, QSize clientSize);
    // Nothing may call back into the window any more: it is going away.
    void detach();

    DispenserCore &shown() const { return *m_shown; }
    // The panel of a dispenser: the controls' values for the one on show.
    PanelState panelOf(const DispenserCore &dispenser) const;

    // Dispensers at these addresses (at least one) in place of those there are, the first on show.
    // Only while the port is closed.
    void setAddresses(const std::vector<int> &addresses);
    // Shows the dispenser at that address on the panel; false when there is none.
    bool show(int address);
    // A dispenser more at the address, or at the lowest free one for 0: returns its address, or 0
    // with why not.
    int add(int address, Refusal *why = nullptr);
    // Removes the dispenser at that address; the refusal otherwise. A dispenser that is not idle
    // is removed only when `evenBusy` (the user has been asked and said yes).
    Refusal remove(int address, bool evenBusy = false);

    // The opening and the closing as the panels of the dispensers not on show show them.
    void portOpened();
    void portClosed();
    // The strip's rows follow the dispensers.
    void refreshStrip();

    // "dispensers", "select [N]", "add [N]", "remove N"; nothing for another verb.
    std::optional<QStringList> command(const QString &verb, const QString &rest);

private:
    struct Post
    {
        DispenserCore *core;
        std::unique_ptr<StoredPanel> stored;
        ProtocolTimer *authorisation;
        ProtocolTimer *startDelay;
        ProtocolTimer *reply;
    };
    Post &addPost(int address);
    Post *postOf(const DispenserCore *core);

    QWidget &m_widget;
    Window &m_window;
    Forecourt &m_forecourt;
    std::vector<Post> m_posts;
    DispenserCore *m_shown = nullptr;
    AddressStrip *m_strip = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QMenuBar *m_menuBar = nullptr;
    QSize m_clientSize;
};

} // namespace dispenser
