#pragma once
// Commands a window adds to its control channel beyond driving its controls by name: the bench's
// instruments ("stats", and "fault" in the dispenser).

#include <QString>
#include <QStringList>

#include <optional>

class ScriptCommands
{
public:
    virtual ~ScriptCommands() = default;
    // The answer lines of a command with this verb (rest: the words after it), or nothing when
    // the window has no such command. Throws std::exception, whose what() is the reason, for a
    // command it refuses; a refused command changes nothing.
    virtual std::optional<QStringList> scriptCommand(const QString &verb, const QString &rest) = 0;
};
