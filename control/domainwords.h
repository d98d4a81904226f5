#pragma once
// What the two emulators' domain verbs ("nozzle up", "preset volume 10", "display") share: their
// numbers, written with a point and the field's own decimals whatever the locale, the trailing
// "address A" that names a dispenser of a forecourt, the refusals' wording, and the list of the
// window's controls that the widget verbs reach by name.

#include "control/scriptcommands.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

class QObject;
class QWidget;

namespace domainwords {

// A verb refused: the channel answers "error: refused: REASON", and nothing has changed.
class Refused : public std::runtime_error
{
public:
    explicit Refused(const QString &reason)
        : std::runtime_error(("refused: " + reason).toStdString())
    {
    }
};

// A verb written wrong: the channel answers "error: usage: …" or the reason given.
class Usage : public std::runtime_error
{
public:
    explicit Usage(const QString &text)
        : std::runtime_error(text.toStdString())
    {
    }
};

// Hundredths as a script reads them: a point and two decimals in every locale. 1000 -> "10.00",
// 5 -> "0.05", 0 -> "0.00".
QString pointHundredths(std::int64_t value);

// A quantity a script writes: digits, then at most two decimals after a point (or a comma), as
// hundredths. "10" -> 1000, "2.5" -> 250, "0,05" -> 5. Nothing for anything else: a sign, a third
// decimal, letters, more than ten whole digits.
std::optional<std::int64_t> hundredthsFromText(const QString &text);
// The same, refusing with the argument's name for a text that is no such number.
std::int64_t hundredthsArgument(const QString &text, const QString &what);
// A whole number a script writes: digits only, at most nine of them.
std::optional<int> wholeFromText(const QString &text);
int wholeArgument(const QString &text, const QString &what, int lowest, int highest);

// A display's caption or a field's text as the window shows it (the system's separator, leading
// zeros: "0000,00", ",05") read as hundredths; nothing when it is no number (a design text of
// another kind).
std::optional<std::int64_t> captionHundredths(const QString &caption, const std::string &separator);
// Hundredths written for a field the operator types in, with the system's separator: "10,00".
QString fieldText(std::int64_t hundredths, const std::string &separator);

// The words of a verb's line, with a trailing "address A" taken off: the address (1..13), or 0
// when none was named.
struct Words
{
    QStringList words;
    int address = 0;
};
Words splitWords(const QString &rest);

// "2 Calling": a state's code and name, as the events write them.
QString stateText(int state);
// The code of a state name as the window's "dispensers" lists it; -1 for none.
int stateCode(const QString &name);
// The state of the dispenser at that address (0: the one on the panel), asked of the window's
// own forecourt verbs ("select", "dispensers"): "2 Calling". Refused for an address no dispenser
// has.
QString stateOf(ScriptCommands &window, int address);

// Puts the dispenser at `address` on the panel through the window's "select" (nothing for 0) and
// answers the address shown before, to go back to when the verb is refused.
int selectFor(ScriptCommands &window, int address);
// Back to the dispenser shown before (a refused verb changes nothing).
void selectBack(ScriptCommands &window, int previous);

// "port [open|close]": alone, answers open or closed; open and close answer ok, then press the open
// button as the operator would, after the answer as "click" does, so that a box the opening shows
// (a field left empty, the port refused) comes after it; "wait port open" waits for the result.
QStringList portVerb(ScriptCommands &window, QObject *context, const QString &rest,
                     const std::function<void()> &pressOpenButton);
VerbHelp portHelp();

// Every control the widget verbs reach by name, the window first: "NAME KIND CAPTION", one a
// line, then ".". Qt's own inner widgets (named "qt_…") are not the window's controls and are
// left out.
QStringList controlsList(QWidget *window);
VerbHelp controlsHelp();

} // namespace domainwords
