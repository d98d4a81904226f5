/*
 * Answers the dispenser's script verbs by working the same controls an operator would. command()
 * picks the verb and splits its words; the verb's method checks their form and ranges first and
 * only then hands a lambda to acting() or reading(), which puts the addressed dispenser on the
 * panel and runs it. Rules that depend on the port or the dispenser are checked inside that
 * lambda, once the right dispenser is on show. A badly written verb therefore never moves the
 * panel, and a refused one has its selection undone.
 */
#include "dispenser/window/dispenserverbs.h"

#include "control/domainwords.h"
#include "dispenser/dispensercore.h"
#include "link/exchangelog.h"
#include "link/layout.h"
#include "link/protocol.h"

#include <QWidget>

namespace dispenser {

using namespace domainwords;

namespace {

// The same upper bound as the window's nozzle list, which offers 0 to 6.
constexpr int kLastNozzle = 6;
// The increment is read into a 32-bit integer at the opening; a step of more than this many
// centilitres would not fit the volume anyway.
constexpr std::int64_t kLargestStep = 99999999;

// The text comes from the help table, so help and usage errors cannot drift apart: "step" gives
// "usage: step [VOLUME] [address A]". A verb without an entry gets its bare name.
QString usage(const QString &verb)
{
    for (const VerbHelp &v : DispenserVerbs::verbs()) {
        if (v.name == verb)
            return QStringLiteral("usage: ") + verb + u' ' + v.synopsis;
    }
    return QStringLiteral("usage: ") + verb;
}

QString stateName(const DispenserCore &core)
{
    return QString::fromUtf8(wire::stateName(core.State));
}

} // namespace

// The window, commands and operator are kept as references and must outlive this object; TForm1
// passes itself as all three. The separator is needed to read the display captions back as
// numbers.
DispenserVerbs::DispenserVerbs(QWidget &window, ScriptCommands &commands, DispenserOperator &op,
                               std::string separator)
    : m_window(window)
    , m_commands(commands)
    , m_operator(op)
    , m_separator(std::move(separator))
{
}

// Static, so the window can list the verbs and usage() can search them without an object. An entry
// here only documents a verb: command() also needs it in its own list and a branch that runs it.
QList<VerbHelp> DispenserVerbs::verbs()
{
    return {
        controlsHelp(),
        portHelp(),
        {QStringLiteral("nozzle"), QStringLiteral("up [N]|down [address A]"),
         QStringLiteral("lifts (with N: nozzle N, which must be the one selected while the port "
                        "is open) or hangs the nozzle, as the nozzle button")},
        {QStringLiteral("state"), QStringLiteral("[A]"),
         QStringLiteral("the dispenser's state, code and name: 2 Calling")},
        {QStringLiteral("display"), QStringLiteral("[address A]"),
         QStringLiteral("the three displays as numbers: volume=10.00 amount=25.00 price=2.50")},
        {QStringLiteral("totals"), QStringLiteral("[N] [address A]"),
         QStringLiteral(
             "the lifetime total the dispenser reports for nozzle N: volume=1234567.89")},
        {QStringLiteral("parameter"), QStringLiteral("N [VALUE] [address A]"),
         QStringLiteral("the parameter field N (0..3); with VALUE sets it (only while the port is "
                        "closed)")},
        {QStringLiteral("price"), QStringLiteral("P [address A]"),
         QStringLiteral("sets the unit price and its display (port open, no transaction under "
                        "way)")},
        {QStringLiteral("step"), QStringLiteral("[VOLUME] [address A]"),
         QStringLiteral("the litres poured per fuelling step (the increment field); with VOLUME "
                        "sets it (only while the port is closed)")},
    };
}

// An empty optional means the verb belongs to someone else, and TForm1::scriptCommand then offers
// it to the forecourt panel. An exception ends the search instead.
std::optional<QStringList> DispenserVerbs::command(const QString &verb, const QString &rest)
{
    if (verb == QStringLiteral("controls")) {
        if (!rest.isEmpty())
            throw Usage(QStringLiteral("usage: controls"));
        return controlsList(&m_window);
    }
    // The press is passed as a callback, so the port opens and closes through the button's own
    // handler, with the checks that handler makes.
    if (verb == QStringLiteral("port"))
        return portVerb(m_commands, &m_window, rest, [this] { m_operator.pressOpenButton(); });
    static const QStringList ours = {QStringLiteral("nozzle"),    QStringLiteral("state"),
                                     QStringLiteral("display"),   QStringLiteral("totals"),
                                     QStringLiteral("parameter"), QStringLiteral("price"),
                                     QStringLiteral("step")};
    // This must come before the words are split, or another handler's verb could fail here on its
    // arguments instead of being passed on.
    if (!ours.contains(verb))
        return std::nullopt;
    Words w;
    try {
        w = splitWords(rest);
    } catch (const Usage &) {
        // The splitter does not know which verb it is working for, so its error is replaced by one
        // that shows this verb's usage.
        throw Usage(usage(verb));
    }
    if (verb == QStringLiteral("state")) {
        // "state A" as well as "state address A".
        if (w.words.size() > 1 || (w.address && !w.words.isEmpty()))
            throw Usage(usage(verb));
        // "state 3" and "state address 3" both end up with address 3, while "state 3 address 3"
        // was refused above. With neither form the address stays 0, the dispenser on show.
        int address = w.address;
        if (!w.words.isEmpty())
            address = wholeArgument(w.words[0], QStringLiteral("the address"), 1, 13);
        return QStringList{stateOf(m_commands, address)};
    }
    if (verb == QStringLiteral("nozzle"))
        return nozzle(w.words, w.address);
    if (verb == QStringLiteral("display"))
        return display(w.words, w.address);
    if (verb == QStringLiteral("totals"))
        return totals(w.words, w.address);
    if (verb == QStringLiteral("parameter"))
        return parameter(w.words, w.address);
    if (verb == QStringLiteral("price"))
        return price(w.words, w.address);
    // Only "step" is left at this point. A verb added to the list above without a branch of its
    // own would run as "step".
    return step(w.words, w.address);
}

// The selection is made outside the try block: if it throws, there is no previous address to
// return to. Everything the action throws is passed on unchanged after the panel is put back.
QStringList DispenserVerbs::acting(int address, const std::function<QStringList()> &action)
{
    const int previous = selectFor(m_commands, address);
    try {
        return action();
    } catch (...) {
        selectBack(m_commands, previous);
        throw;
    }
}

QStringList DispenserVerbs::reading(int address, const std::function<QStringList()> &read)
{
    const int previous = selectFor(m_commands, address);
    try {
        // The answer is taken before the panel goes back, because the readings come from the
        // controls of whichever dispenser is on show. With 3 shown, "display address 5" selects 5,
        // reads the captions and selects 3 again.
        QStringList answer = read();
        selectBack(m_commands, previous);
        return answer;
    } catch (...) {
        selectBack(m_commands, previous);
        throw;
    }
}

QStringList DispenserVerbs::nozzle(const QStringList &words, int address)
{
    // value(0) yields an empty string for an empty list, so "nozzle" alone matches neither word
    // and ends in the usage error.
    const bool up = words.value(0) == QStringLiteral("up");
    const bool down = words.value(0) == QStringLiteral("down");
    // Only "up" may name a nozzle: "up 2" passes, "down 2" does not.
    if ((!up && !down) || words.size() > (up ? 2 : 1))
        throw Usage(usage(QStringLiteral("nozzle")));
    std::optional<int> wanted;
    if (words.size() == 2)
        wanted = wholeArgument(words[1], QStringLiteral("the nozzle"), 0, kLastNozzle);
    return acting(address, [&] {
        // Fetched inside the action, since the dispenser on show may have changed with the
        // selection just made.
        DispenserCore &core = m_operator.dispenserOnShow();
        // The nozzle button is enabled only while the port is open.
        if (!m_commands.portOpen())
            throw Refused(QStringLiteral("the nozzle button is disabled (the port is closed)"));
        // One button both lifts and hangs, so without these two checks "up" on a lifted nozzle
        // would hang it.
        if (up && core.NozzleUp)
            throw Refused(QStringLiteral("the nozzle is already up"));
        if (down && !core.NozzleUp)
            throw Refused(QStringLiteral("the nozzle is already down"));
        // The nozzle selector is disabled while the port is open: only the nozzle selected can
        // be lifted.
        if (wanted && *wanted != core.panel().nozzle())
            throw Refused(QStringLiteral("the nozzle selector is disabled while the port is open "
                                         "(nozzle %1 is selected)")
                              .arg(core.panel().nozzle()));
        m_operator.pressNozzleButton();
        return QStringList{QStringLiteral("ok")};
    });
}

QStringList DispenserVerbs::display(const QStringList &words, int address)
{
    if (!words.isEmpty())
        throw Usage(usage(QStringLiteral("display")));
    return reading(address, [&] {
        // The keys follow the display numbers of displayCaption: 0 volume, 1 amount, 2 price.
        static const char *const keys[] = {"volume", "amount", "price"};
        QStringList parts;
        for (int i = 0; i < 3; ++i) {
            const QString caption = m_operator.displayCaption(i);
            // A caption of "0010,00" under a comma locale is answered as 10.00; one that does not
            // read as a number is answered as it stands.
            const std::optional<std::int64_t> value = captionHundredths(caption, m_separator);
            parts << QString::fromLatin1(keys[i]) + u'='
                    + (value ? pointHundredths(*value) : caption);
        }
        return QStringList{parts.join(u' ')};
    });
}

QStringList DispenserVerbs::totals(const QStringList &words, int address)
{
    if (words.size() > 1)
        throw Usage(usage(QStringLiteral("totals")));
    // Called only for its range check, so the result is dropped: "totals 7" is refused although
    // the number would not affect the answer.
    if (words.size() == 1)
        wholeArgument(words[0], QStringLiteral("the nozzle"), 0, kLastNozzle);
    // One counter for every nozzle, the one its totals reply carries (and its label shows).
    return reading(address, [] {
        return QStringList{QStringLiteral("volume=") + pointHundredths(wire::kTotalsCounter)};
    });
}

QStringList DispenserVerbs::parameter(const QStringList &words, int address)
{
    if (words.isEmpty() || words.size() > 2)
        throw Usage(usage(QStringLiteral("parameter")));
    const int index =
        wholeArgument(words[0], QStringLiteral("the parameter"), 0, wire::kParameterCount - 1);
    if (words.size() == 1) {
        // Reading has no port check, so it also works while the port is open and the fields are
        // disabled.
        return reading(address, [&] {
            return QStringList{
                QString::fromStdString(m_operator.dispenserOnShow().panel().parameterText(index))};
        });
    }
    const int value = wholeArgument(words[1], QStringLiteral("the value"), 0, 999999999);
    return acting(address, [&] {
        if (m_commands.portOpen())
            throw Refused(QStringLiteral("the parameter fields are disabled while the port is "
                                         "open"));
        // The field receives the digits of the parsed number, not the text as typed.
        m_operator.dispenserOnShow().panel().setParameterText(index, std::to_string(value));
        return QStringList{QStringLiteral("ok")};
    });
}

QStringList DispenserVerbs::price(const QStringList &words, int address)
{
    if (words.size() != 1)
        throw Usage(usage(QStringLiteral("price")));
    const std::int64_t price = hundredthsArgument(words[0], QStringLiteral("the price"));
    // Compared while still 64 bits wide, before the narrowing for setUnitPrice, and against the
    // largest price a preset request can carry.
    if (price > wire::PresetRequest::Price.largest())
        throw Usage(QStringLiteral("the price must be at most ")
                    + pointHundredths(wire::PresetRequest::Price.largest()));
    return acting(address, [&] {
        DispenserCore &core = m_operator.dispenserOnShow();
        // Opening the port sets the price to 0, and a transaction under way has the preset's.
        if (!m_commands.portOpen())
            throw Refused(QStringLiteral("the port is closed"));
        // Relies on the numeric order of the states: everything above Calling counts as a
        // transaction.
        if (core.State > wire::StateCalling)
            throw Refused(QStringLiteral("a transaction is under way (state ") + stateName(core)
                          + u')');
        m_operator.setUnitPrice(static_cast<std::int32_t>(price));
        return QStringList{QStringLiteral("ok")};
    });
}

QStringList DispenserVerbs::step(const QStringList &words, int address)
{
    if (words.size() > 1)
        throw Usage(usage(QStringLiteral("step")));
    if (words.isEmpty()) {
        return reading(address, [&] {
            const QString text = m_operator.incrementText();
            // The field holds whole centilitres and the answer is in litres, so "40" becomes
            // step=0.40. Text that is no whole number is returned unchanged.
            const std::optional<int> centilitres = wholeFromText(text);
            return QStringList{QStringLiteral("step=")
                               + (centilitres ? pointHundredths(*centilitres) : text)};
        });
    }
    const std::int64_t centilitres = hundredthsArgument(words[0], QStringLiteral("the step"));
    if (centilitres > kLargestStep)
        throw Usage(QStringLiteral("the step must be at most ") + pointHundredths(kLargestStep));
    return acting(address, [&] {
        if (m_commands.portOpen())
            throw Refused(QStringLiteral("the increment field is disabled while the port is open"));
        // The reverse conversion: "step 0.40" arrives as 40 and is written as "40", the text that
        // prepareOpening is given when the port is next opened.
        m_operator.setIncrementText(QString::number(centilitres));
        return QStringList{QStringLiteral("ok")};
    });
}

} // namespace dispenser
