#pragma once
// Commands a window adds to its control channel beyond driving its controls by name: the bench's
// instruments ("stats", and "fault" in the dispenser).

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A verb as "help" lists it: its name, its arguments as a script writes them (empty for none)
// and one line on what it does.
struct VerbHelp
{
    QString name;
    QString synopsis;
    QString description;
};

// The verbs of the instruments both windows carry, "stats", "journal", "capture" and "times",
// as "help" lists them.
inline QList<VerbHelp> instrumentVerbs()
{
    return {
        {QStringLiteral("stats"), QStringLiteral("[reset|csv PATH]"),
         QStringLiteral("the link statistics, a line per request letter and one for the total, "
                        "then \".\"; reset clears them; csv PATH writes them as CSV")},
        {QStringLiteral("journal"), QStringLiteral("[PATH|off]"),
         QStringLiteral("starts the journal on PATH; off stops it; alone, answers its path or "
                        "off")},
        {QStringLiteral("capture"), QStringLiteral("[PATH|off]"),
         QStringLiteral("starts a pcapng capture of the line on PATH (a file or a named pipe); "
                        "off stops it; alone, answers its path or off")},
        {QStringLiteral("times"), QStringLiteral("[on|off]"),
         QStringLiteral("on puts the time of its first byte before every exchange in the log; off "
                        "takes it off; alone, answers on or off")},
    };
}

class ScriptCommands
{
public:
    virtual ~ScriptCommands() = default;
    // The answer lines of a command with this verb (rest: the words after it), or nothing when
    // the window has no such command. Throws std::exception, whose what() is the reason, for a
    // command it refuses; a refused command changes nothing.
    virtual std::optional<QStringList> scriptCommand(const QString &verb, const QString &rest) = 0;
    // Every verb scriptCommand() takes, in the order "help" lists them.
    virtual QList<VerbHelp> scriptVerbs() const = 0;
    // Whether the window's serial port is open ("wait port open").
    virtual bool portOpen() const = 0;
    // Whether the window's port is on its way to open: a network port connects and sets its line
    // in the background. The lines after the command that started it are read once it has ended,
    // opened or failed, so that a script goes on as after a device's opening.
    virtual bool portOpening() const { return false; }
    // What a command asks to be done once its answer is out, as a click is (the port's opening,
    // which may open a box that belongs after the answer). Taken by the channel after each one.
    std::function<void()> afterAnswer;

    // An answer that comes later: a command that asks the line something (the console's totals)
    // answers once the reply is there, and the lines after it are read only then, as after a
    // "wait". `ready` says whether the answer is there (and in `last` what it saw, for the
    // time-out's error); `lines` gives it then.
    struct LaterAnswer
    {
        std::function<bool(QString &last)> ready;
        std::function<QStringList()> lines;
        int timeoutMs = 0;
    };
    // Asked right after scriptCommand() has answered: the answer it gives later in place of its
    // lines, if any.
    virtual std::optional<LaterAnswer> takeLaterAnswer() { return std::nullopt; }
};
