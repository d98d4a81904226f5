#pragma once
// A window's switch for the times on its log's exchanges: "Время обменов", a check box in the menu
// bar's "Линия" menu, off at start; the command line's --log-times and the control command
// "times on|off" turn the same switch. What it turns is the window's: the apply function is
// called with every change.

#include <QObject>
#include <QStringList>

#include <functional>

class QAction;
class QMenuBar;

class LogTimesControl : public QObject
{
    Q_OBJECT
public:
    LogTimesControl(QMenuBar *bar, std::function<void(bool on)> apply, QObject *parent);

    void setOn(bool on);
    bool isOn() const;
    // The words after "times": "on", "off", or nothing (answers "on" or "off"). Throws
    // std::runtime_error with the usage for anything else, changing nothing.
    QStringList command(const QString &rest);

private:
    QAction *m_action;
};
