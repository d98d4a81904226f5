#pragma once
// Who does the steps only a person can do at a unit.
//
// TerminalOperator asks the person at the terminal and waits for Enter, at most the step's
// time-out. SocketOperator hands the step to a program's control socket as its domain verb
// (`nozzle up`, `nozzle down`): how the runner qualifies the bench's own emulator unattended.

#include "check/line.h"

#include <QLocalSocket>
#include <QString>

namespace check {

class TerminalOperator : public Operator
{
public:
    std::string perform(Step step, int timeoutMs) override;
};

class SocketOperator : public Operator
{
public:
    explicit SocketOperator(const QString &path);
    std::string perform(Step step, int timeoutMs) override;

private:
    // One answer line to the command, skipping the program's own lines (events, boxes).
    std::string command(const QByteArray &line, int timeoutMs);

    QString m_path;
    QLocalSocket m_socket;
    QByteArray m_pending;
};

} // namespace check
