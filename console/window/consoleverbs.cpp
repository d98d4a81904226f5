/*
 * Turns a script's verb into presses of the operator's buttons and gives back the answer. The
 * wording is checked first; then the dispenser named is selected, the button is tested for being
 * enabled, the fields are filled in and the button is pressed. Verbs that need the dispenser's
 * reply leave a record in m_awaited: takeLaterAnswer hands the caller the functions that watch and
 * collect it, while takeTotals and parameterShown fill it in when the reply comes. There is one
 * such record, so a newer request replaces an older one.
 */
#include "console/window/consoleverbs.h"

#include "console/consolecore.h"
#include "control/controlchannel.h"
#include "control/domainwords.h"
#include "link/exchangelog.h"
#include "link/framebuffers.h"
#include "link/layout.h"
#include "link/protocol.h"

#include <QWidget>

namespace console {

using namespace domainwords;

namespace {

constexpr int kLastNozzle = 6;

// Builds the text for a badly written verb from the help list, so the two agree: "stop" gives
// "usage: stop [address A]". A name not in the list gives just "usage: " and the name.
QString usage(const QString &verb)
{
    for (const VerbHelp &v : ConsoleVerbs::verbs()) {
        if (v.name == verb)
            return QStringLiteral("usage: ") + verb + u' ' + v.synopsis;
    }
    return QStringLiteral("usage: ") + verb;
}

QString quoted(const char *caption)
{
    return QStringLiteral("«") + QString::fromUtf8(caption) + QStringLiteral("»");
}

} // namespace

// Keeps references only, so all four objects must outlive this one.
ConsoleVerbs::ConsoleVerbs(QWidget &window, ScriptCommands &commands, ConsolePanel &panel,
                           ConsoleOperator &op)
    : m_window(window)
    , m_commands(commands)
    , m_panel(panel)
    , m_operator(op)
{
}

// usage() searches this list by name, so a synopsis changed here changes the error text as well.
QList<VerbHelp> ConsoleVerbs::verbs()
{
    return {
        controlsHelp(),
        portHelp(),
        {QStringLiteral("preset"),
         QStringLiteral("volume|amount X [nozzle N] [price P] [address A]"),
         QStringLiteral("fills in the dose X (litres or money), the preset kind and the price, "
                        "then presses «Пуск»")},
        {QStringLiteral("start"), QStringLiteral("[address A]"),
         QStringLiteral("presses «Пуск»: a preset of the dose and price as they are")},
        {QStringLiteral("stop"), QStringLiteral("[address A]"), QStringLiteral("presses «Стоп»")},
        {QStringLiteral("pause"), QStringLiteral("[address A]"),
         QStringLiteral("presses «Пауза» (while it reads so)")},
        {QStringLiteral("resume"), QStringLiteral("[address A]"),
         QStringLiteral("presses «Далее» (the pause button while it reads so)")},
        {QStringLiteral("totals"), QStringLiteral("[N] [address A]"),
         QStringLiteral("presses «Total» and answers the dispenser's lifetime total once it has "
                        "replied: volume=1234567.89 (in place of the box)")},
        {QStringLiteral("read"), QStringLiteral("parameter N [address A]"),
         QStringLiteral("reads parameter N (0..3) and answers its value once the dispenser has "
                        "replied")},
        {QStringLiteral("write"), QStringLiteral("parameter N VALUE [address A]"),
         QStringLiteral("writes VALUE to parameter N (0..3) and answers the value the dispenser "
                        "replied with")},
        {QStringLiteral("state"), QStringLiteral("[A]"),
         QStringLiteral("the state the dispenser reported, code and name: 2 Calling")},
        {QStringLiteral("display"), QStringLiteral("[address A]"),
         QStringLiteral("the displays and the price field as numbers: volume=10.00 "
                        "amount=25.00 price=2.50")},
    };
}

std::optional<QStringList> ConsoleVerbs::command(const QString &verb, const QString &rest)
{
    // Cleared on each command, so that a verb which answers at once or throws does not leave an
    // earlier verb's flag for takeLaterAnswer.
    m_later = false;
    if (verb == QStringLiteral("controls")) {
        if (!rest.isEmpty())
            throw Usage(QStringLiteral("usage: controls"));
        return controlsList(&m_window);
    }
    if (verb == QStringLiteral("port"))
        return portVerb(m_commands, &m_window, rest, [this] { m_operator.pressOpenButton(); });
    static const QStringList ours = {QStringLiteral("preset"), QStringLiteral("start"),
                                     QStringLiteral("stop"),   QStringLiteral("pause"),
                                     QStringLiteral("resume"), QStringLiteral("totals"),
                                     QStringLiteral("read"),   QStringLiteral("write"),
                                     QStringLiteral("state"),  QStringLiteral("display")};
    // Tested before the words are split: another handler's verb must get "nothing" here, not an
    // error about its arguments.
    if (!ours.contains(verb))
        return std::nullopt;
    Words w;
    try {
        w = splitWords(rest);
    } catch (const Usage &) {
        // The splitter's own message gives way to the verb's usage line.
        throw Usage(usage(verb));
    }
    if (verb == QStringLiteral("state")) {
        // The address may be given bare or after "address", but not both: "state 3" passes, "state
        // 3 address 4" is a usage error. A zero w.address means that none was given.
        if (w.words.size() > 1 || (w.address && !w.words.isEmpty()))
            throw Usage(usage(verb));
        int address = w.address;
        if (!w.words.isEmpty())
            address = wholeArgument(w.words[0], QStringLiteral("the address"), 1, 13);
        return QStringList{stateOf(m_commands, address)};
    }
    if (verb == QStringLiteral("preset"))
        return preset(w.words, w.address);
    if (verb == QStringLiteral("totals"))
        return totals(w.words, w.address);
    if (verb == QStringLiteral("read") || verb == QStringLiteral("write"))
        return parameter(verb, w.words, w.address);
    if (verb == QStringLiteral("display"))
        return display(w.words, w.address);
    // What is left by now is start, stop, pause and resume.
    return button(verb, w.words, w.address);
}

// Runs the action with the dispenser selected. On success the selection stays; on any exception
// the previous one returns, the later answer is called off and the exception goes on to the
// caller. A throw from selectFor itself passes through without selectBack.
QStringList ConsoleVerbs::acting(int address, const std::function<QStringList()> &action)
{
    const int previous = selectFor(m_commands, address);
    try {
        return action();
    } catch (...) {
        selectBack(m_commands, previous);
        m_later = false;
        throw;
    }
}

// Always throws. Called inside acting, after the selection, it names the state of the dispenser
// addressed, not of the one shown before. With the port closed the text is, for example, "«Стоп»
// is disabled (the port is closed)".
void ConsoleVerbs::disabled(const QString &caption)
{
    const int state = m_operator.reportedState();
    const QString why = m_commands.portOpen()
        ? QStringLiteral("state ") + QString::fromUtf8(wire::stateName(state))
        : QStringLiteral("the port is closed");
    throw Refused(caption + QStringLiteral(" is disabled (") + why + u')');
}

// The verb cannot change the nozzle: a number given only has to match the selected one, and no
// number passes.
void ConsoleVerbs::checkNozzle(const std::optional<int> &nozzle)
{
    // The nozzle selector is disabled while the port is open, and the buttons only then enabled:
    // a request names the nozzle selected.
    if (nozzle && *nozzle != m_panel.nozzle())
        throw Refused(QStringLiteral("the nozzle selector is disabled while the port is open "
                                     "(nozzle %1 is selected)")
                          .arg(m_panel.nozzle()));
}

QStringList ConsoleVerbs::preset(const QStringList &words, int address)
{
    // value(0) is an empty string for an empty list, so a bare "preset" ends in the usage error.
    // Words come in pairs, the kind with its dose and then name with value, which is why an odd
    // count is refused.
    const QString kind = words.value(0);
    if ((kind != QStringLiteral("volume") && kind != QStringLiteral("amount")) || words.size() < 2
        || words.size() % 2 != 0)
        throw Usage(usage(QStringLiteral("preset")));
    const std::int64_t dose = hundredthsArgument(words[1], QStringLiteral("the dose"));
    std::optional<int> nozzle;
    std::optional<std::int64_t> price;
    // With "volume 10 nozzle 1 price 2.50" the loop reads the nozzle at i = 2 and the price at i =
    // 4, in either order. A name given twice falls through to the usage error.
    for (qsizetype i = 2; i + 1 < words.size(); i += 2) {
        if (words[i] == QStringLiteral("nozzle") && !nozzle)
            nozzle = wholeArgument(words[i + 1], QStringLiteral("the nozzle"), 0, kLastNozzle);
        else if (words[i] == QStringLiteral("price") && !price)
            price = hundredthsArgument(words[i + 1], QStringLiteral("the price"));
        else
            throw Usage(usage(QStringLiteral("preset")));
    }
    // The arguments have been parsed by now, so a badly written line never touches the selection.
    return acting(address, [&] {
        if (!m_commands.portOpen() || !m_operator.commandButtons().start)
            disabled(quoted("Пуск"));
        // Checked before any field is changed, so this refusal has nothing to put back.
        checkNozzle(nozzle);
        // The fields as the operator fills them in, with the system's separator; put back when
        // the preset is refused.
        const std::string separator = m_panel.decimalSeparator();
        const std::string oldDose = m_panel.doseText();
        const std::string oldPrice = m_panel.priceText();
        const bool oldByVolume = m_operator.presetByVolume();
        m_operator.setDoseText(fieldText(dose, separator).toStdString());
        if (price)
            m_panel.setPriceText(fieldText(*price, separator).toStdString());
        m_operator.setPresetByVolume(kind == QStringLiteral("volume"));
        const std::string refusal = m_operator.pressStart();
        // acting restores only the selection, so the fields have to be put back here, before the
        // throw.
        if (!refusal.empty()) {
            m_operator.setDoseText(oldDose);
            m_panel.setPriceText(oldPrice);
            m_operator.setPresetByVolume(oldByVolume);
            throw Refused(QString::fromStdString(refusal));
        }
        return QStringList{QStringLiteral("ok")};
    });
}

QStringList ConsoleVerbs::button(const QString &verb, const QStringList &words, int address)
{
    if (!words.isEmpty())
        throw Usage(usage(verb));
    return acting(address, [&] {
        // Read inside the action, when the dispenser is already selected, so that the flags and
        // the caption are those of the one addressed.
        const CommandButtons b = m_operator.commandButtons();
        const bool open = m_commands.portOpen();
        if (verb == QStringLiteral("start")) {
            if (!open || !b.start)
                disabled(quoted("Пуск"));
            const std::string refusal = m_operator.pressStart();
            if (!refusal.empty())
                throw Refused(QString::fromStdString(refusal));
        } else if (verb == QStringLiteral("stop")) {
            if (!open || !b.stop)
                disabled(quoted("Стоп"));
            m_operator.pressStop();
        } else {
            // One button pauses or resumes by its caption.
            const bool pause = verb == QStringLiteral("pause");
            const char *caption = pause ? kPauseCaption : kResumeCaption;
            // The caption must match the verb: "pause" while the button reads «Далее» is refused,
            // since pressing it then would resume the fuelling.
            if (!open || !b.pauseResume || b.pauseCaption != caption)
                disabled(quoted(caption));
            m_operator.pressPauseResume();
        }
        return QStringList{QStringLiteral("ok")};
    });
}

void ConsoleVerbs::expect(const QString &what, int parameter)
{
    // Long enough for the request to go out at the next tick and its reply to be taken at the
    // one after, with room for a busy machine.
    const int timeoutMs = ControlChannel::kDefaultWaitMs + 4 * m_operator.pollPeriodMs();
    // Replaces any earlier wait, answered or not. The deadline runs from here; a poll period of
    // 300 ms adds 1200 ms to the default wait.
    m_awaited = Awaited{what, parameter, QDeadlineTimer(timeoutMs), std::nullopt, timeoutMs};
    m_later = true;
}

QStringList ConsoleVerbs::totals(const QStringList &words, int address)
{
    if (words.size() > 1)
        throw Usage(usage(QStringLiteral("totals")));
    std::optional<int> nozzle;
    if (words.size() == 1)
        nozzle = wholeArgument(words[0], QStringLiteral("the nozzle"), 0, kLastNozzle);
    return acting(address, [&] {
        if (!m_commands.portOpen() || !m_operator.commandButtons().totals)
            disabled(quoted("Total"));
        checkNozzle(nozzle);
        // The press comes before expect, so a press that throws leaves no new wait behind. The
        // empty list returned is not the answer: that comes through takeLaterAnswer.
        m_operator.pressTotals();
        expect(QStringLiteral("totals"));
        return QStringList{};
    });
}

QStringList ConsoleVerbs::parameter(const QString &verb, const QStringList &words, int address)
{
    const bool write = verb == QStringLiteral("write");
    // "write" takes three words, as in "parameter 2 50", and "read" two; an address has already
    // been split off.
    if (words.value(0) != QStringLiteral("parameter") || words.size() != (write ? 3 : 2))
        throw Usage(usage(verb));
    const int index =
        wholeArgument(words[1], QStringLiteral("the parameter"), 0, wire::kParameterCount - 1);
    std::optional<int> value;
    if (write)
        value = wholeArgument(words[2], QStringLiteral("the value"), 0, 999999999);
    return acting(address, [&] {
        const CommandButtons b = m_operator.commandButtons();
        const bool open = m_commands.portOpen();
        if (!open || !(write ? b.writeParameter : b.readParameter))
            disabled(quoted(write ? "Записать" : "Прочитать"));
        // Kept for a refused write only. After a press that went through, the index must stay,
        // because parameterShown compares it with the one awaited.
        const int oldIndex = m_panel.parameterIndex();
        const std::string oldValue = m_panel.parameterValueText();
        m_panel.setParameterIndex(index);
        if (write) {
            m_panel.setParameterValueText(std::to_string(*value));
            const std::string refusal = m_operator.pressWrite();
            if (!refusal.empty()) {
                m_panel.setParameterIndex(oldIndex);
                m_panel.setParameterValueText(oldValue);
                throw Refused(QString::fromStdString(refusal));
            }
        } else {
            m_operator.pressRead();
        }
        // Must follow the setting of the fields: the window's setParameterValueText calls
        // parameterShown, which would otherwise take the value just filled in for the dispenser's
        // reply.
        expect(QStringLiteral("parameter"), index);
        return QStringList{};
    });
}

QStringList ConsoleVerbs::display(const QStringList &words, int address)
{
    if (!words.isEmpty())
        throw Usage(usage(QStringLiteral("display")));
    const int previous = selectFor(m_commands, address);
    const std::string separator = m_panel.decimalSeparator();
    // A text that does not read as a number goes into the answer as it stands.
    const auto number = [&](const QString &text) {
        const std::optional<std::int64_t> value = captionHundredths(text, separator);
        return value ? pointHundredths(*value) : text;
    };
    const QString answer = QStringLiteral("volume=") + number(m_operator.displayCaption(0))
        + QStringLiteral(" amount=") + number(m_operator.displayCaption(1))
        + QStringLiteral(" price=") + number(QString::fromStdString(m_panel.priceText()));
    // The answer is complete before the selection goes back, since the displays are read from the
    // panel.
    selectBack(m_commands, previous);
    return {answer};
}

std::optional<ScriptCommands::LaterAnswer> ConsoleVerbs::takeLaterAnswer()
{
    // The exchange clears the flag, so one verb's wait is handed out once.
    if (!std::exchange(m_later, false) || !m_awaited)
        return std::nullopt;
    ScriptCommands::LaterAnswer later;
    later.timeoutMs = m_awaited->timeoutMs;
    // Copied for the message, as m_awaited may be reset or replaced before ready is called.
    const QString what = m_awaited->what;
    later.ready = [this, what](QString &last) {
        const bool there = m_awaited && m_awaited->answer;
        last = there ? QStringLiteral("the reply") : QStringLiteral("no ") + what + " reply yet";
        return there;
    };
    later.lines = [this] {
        const QStringList lines =
            m_awaited ? m_awaited->answer.value_or(QStringList{}) : QStringList{};
        // The wait ends once its lines are collected; a totals reply after that makes takeTotals
        // return false, and the operator gets the box again.
        m_awaited.reset();
        return lines;
    };
    return later;
}

// False sends the reply to the operator's box. That happens when no totals are awaited, the answer
// is already there, the deadline has passed or the reply has another letter.
bool ConsoleVerbs::takeTotals(const wire::FrameBuffers &reply)
{
    if (!m_awaited || m_awaited->what != QStringLiteral("totals") || m_awaited->answer
        || m_awaited->deadline.hasExpired() || reply.RxBuf[wire::Envelope::Letter] != 'C')
        return false;
    // The counter is in hundredths: 123456789 becomes "volume=1234567.89".
    m_awaited->answer = QStringList{QStringLiteral("volume=")
                                    + pointHundredths(reply.get(wire::TotalsReply::Counter))};
    return true;
}

// Runs whenever the window's value field is set by code, so a call with nothing awaited or with
// another parameter selected is normal and is ignored.
void ConsoleVerbs::parameterShown()
{
    if (!m_awaited || m_awaited->what != QStringLiteral("parameter") || m_awaited->answer
        || m_awaited->deadline.hasExpired() || m_panel.parameterIndex() != m_awaited->parameter)
        return;
    // The value is read back from the panel, so the field must be set before this call.
    m_awaited->answer = QStringList{QString::fromStdString(m_panel.parameterValueText())};
}

} // namespace console
