/*
 * Adds a check box to an existing menu and uses its checked state as the only record of the
 * switch. A click, setOn and the command all end in the action's toggled signal, which calls the
 * apply function.
 */
#include "shell/logtimescontrol.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <stdexcept>
#include <utility>

LogTimesControl::LogTimesControl(QMenuBar *bar, std::function<void(bool on)> apply, QObject *parent)
    : QObject(parent)
{
    // Index 1 is the second menu: addMenuBar has to keep adding it in that place.
    QMenu *line = bar->actions().at(1)->menu();
    line->addSeparator();
    m_action = line->addAction(QStringLiteral("Время обменов"));
    m_action->setObjectName(QStringLiteral("LogTimes"));
    m_action->setCheckable(true);
    m_action->setChecked(false);
    connect(m_action, &QAction::toggled, this, std::move(apply));
}

void LogTimesControl::setOn(bool on)
{
    // toggled fires only on a change, so setting the present state again does not call apply.
    m_action->setChecked(on);
}

bool LogTimesControl::isOn() const
{
    return m_action->isChecked();
}

QStringList LogTimesControl::command(const QString &rest)
{
    if (rest.isEmpty())
        return {isOn() ? QStringLiteral("on") : QStringLiteral("off")};
    if (rest != QStringLiteral("on") && rest != QStringLiteral("off"))
        throw std::runtime_error("usage: times [on|off]");
    setOn(rest == QStringLiteral("on"));
    return {QStringLiteral("ok")};
}
