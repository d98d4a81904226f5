#pragma once
// The console's verbs in the bench's own words: "preset volume 10", "start", "pause", "totals",
// "read parameter 2", "state", "display", … They act on the poll cycle exactly as the operator's
// buttons do, with the same rules for when a button is enabled (a verb the operator could not do
// is refused with the reason), and answer numbers with a point whatever the locale. The window
// lends them its controls' effects through ConsoleOperator.
//
// A command goes out with the next tick, as the operator's. The verbs that ask the dispenser
// something ("totals", "read parameter", "write parameter") answer once its reply has come: the
// figure goes to the script in place of the operator's box.
//
// On a forecourt a trailing "address A" names the dispenser: it is selected on the panel first,
// as "select A" does, and stays selected, since its command waits there for its turn (a refused
// verb selects the one before again). "state" and "display" leave the panel as it was.

#include "console/consolepanel.h"
#include "control/scriptcommands.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace wire {
struct FrameBuffers;
}

namespace console {

// What the verbs need of the window beyond its panel: its buttons' effects, not the buttons.
class ConsoleOperator
{
public:
    // Which command buttons are enabled now, and the pause button's caption.
    virtual CommandButtons commandButtons() const = 0;
    // The reported state of the dispenser selected.
    virtual std::int32_t reportedState() const = 0;
    // "Пуск" with the fields as they are: the core's refusal, or an empty text once taken.
    virtual std::string pressStart() = 0;
    virtual void pressStop() = 0;
    virtual void pressPauseResume() = 0;
    virtual void pressTotals() = 0;
    virtual void pressRead() = 0;
    // "Записать": the refusal, or an empty text once taken.
    virtual std::string pressWrite() = 0;
    virtual void setDoseText(const std::string &text) = 0;
    // The preset kind: by volume ("литрам") or by amount ("сумам").
    virtual bool presetByVolume() const = 0;
    virtual void setPresetByVolume(bool byVolume) = 0;
    // The captions of the volume (0) and amount (1) displays.
    virtual QString displayCaption(int display) const = 0;
    // The poll period in force, ms.
    virtual int pollPeriodMs() const = 0;

    // The open button's click: opens or closes the port, its checks and boxes as for the operator.
    virtual void pressOpenButton() = 0;

protected:
    ~ConsoleOperator() = default;
};

class ConsoleVerbs
{
public:
    ConsoleVerbs(QWidget &window, ScriptCommands &commands, ConsolePanel &panel,
                 ConsoleOperator &op);

    // The answer to one of the verbs below, or nothing for another verb. Throws std::exception
    // with the reason for a verb refused or written wrong; a refused verb changes nothing.
    std::optional<QStringList> command(const QString &verb, const QString &rest);
    static QList<VerbHelp> verbs();
    // The answer a verb gives once the dispenser's reply has come (ScriptCommands).
    std::optional<ScriptCommands::LaterAnswer> takeLaterAnswer();

    // The poll cycle has taken a totals reply: true when a script asked for it, which then gets
    // the figure in place of the operator's box.
    bool takeTotals(const wire::FrameBuffers &reply);
    // The poll cycle has taken a parameter reply and shown it on the panel.
    void parameterShown();

private:
    QStringList preset(const QStringList &words, int address);
    QStringList button(const QString &verb, const QStringList &words, int address);
    QStringList totals(const QStringList &words, int address);
    QStringList parameter(const QString &verb, const QStringList &words, int address);
    QStringList display(const QStringList &words, int address);
    QStringList acting(int address, const std::function<QStringList()> &action);
    // "«Пуск» is disabled (state Idle)"
    [[noreturn]] void disabled(const QString &caption);
    void checkNozzle(const std::optional<int> &nozzle);
    void expect(const QString &what, int parameter = -1);

    QWidget &m_window;
    ScriptCommands &m_commands;
    ConsolePanel &m_panel;
    ConsoleOperator &m_operator;

    // The reply a verb waits for.
    struct Awaited
    {
        QString what; // "totals" or "parameter"
        int parameter = -1;
        QDeadlineTimer deadline;
        std::optional<QStringList> answer;
        int timeoutMs = 0;
    };
    std::optional<Awaited> m_awaited;
    bool m_later = false; // the verb just run answers later
};

} // namespace console
