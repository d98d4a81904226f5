#pragma once
// The dispenser's verbs in the bench's own words: "nozzle up", "state", "display", "parameter 2",
// "step 0.40", … They act on the request processor exactly as the operator's controls do, with
// the same rules for when a control can be used (a verb the operator could not do is refused with
// the reason), and answer numbers with a point whatever the locale. The window lends them its
// controls' effects through DispenserOperator; which widget carries them is the window's business.
//
// On a forecourt a trailing "address A" names the dispenser: it is put on the panel first, as
// "select A" does, and stays there (a refused verb puts the one shown before back). The verbs that
// only read ("state", "display", "parameter N", "step") leave the panel as it was.

#include "control/scriptcommands.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace dispenser {

class DispenserCore;

// What the verbs need of the window: its controls' effects, not the controls.
class DispenserOperator
{
public:
    // The dispenser on the panel; its panel() is the window's controls.
    virtual DispenserCore &dispenserOnShow() = 0;
    // The nozzle button's click: lifts or hangs the nozzle of the dispenser on show.
    virtual void pressNozzleButton() = 0;
    // The increment field's text (centilitres per fuelling step).
    virtual QString incrementText() const = 0;
    virtual void setIncrementText(const QString &text) = 0;
    // The captions of the volume (0), amount (1) and price (2) displays.
    virtual QString displayCaption(int display) const = 0;
    // The unit price of the dispenser on show, in hundredths, and its display.
    virtual void setUnitPrice(std::int32_t hundredths) = 0;

    // The open button's click: opens or closes the port, its checks and boxes as for the operator.
    virtual void pressOpenButton() = 0;

protected:
    ~DispenserOperator() = default;
};

class DispenserVerbs
{
public:
    // window: the widget whose controls "controls" lists; commands: the window's own verbs
    // ("select", "dispensers", "portOpen"); separator: the system's decimal separator.
    DispenserVerbs(QWidget &window, ScriptCommands &commands, DispenserOperator &op,
                   std::string separator);

    // The answer to one of the verbs below, or nothing for another verb. Throws std::exception
    // with the reason for a verb refused or written wrong; a refused verb changes nothing.
    std::optional<QStringList> command(const QString &verb, const QString &rest);
    static QList<VerbHelp> verbs();

private:
    QStringList nozzle(const QStringList &words, int address);
    QStringList display(const QStringList &words, int address);
    QStringList totals(const QStringList &words, int address);
    QStringList parameter(const QStringList &words, int address);
    QStringList price(const QStringList &words, int address);
    QStringList step(const QStringList &words, int address);
    // Runs an action on the dispenser at the address (0: the one on show), which stays on show;
    // a refusal puts the one shown before back.
    QStringList acting(int address, const std::function<QStringList()> &action);
    // Runs a reading on it; the one shown before is put back in any case.
    QStringList reading(int address, const std::function<QStringList()> &read);

    QWidget &m_window;
    ScriptCommands &m_commands;
    DispenserOperator &m_operator;
    std::string m_separator;
};

} // namespace dispenser
