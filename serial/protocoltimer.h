#pragma once
// A message-loop timer with the rules the protocol code relies on, over QTimer.
//
// QTimer restarts its count on every start() and setInterval(), even when nothing changes. Here
// setting the interval a timer already has, or enabling an enabled timer, restarts nothing (a
// running authorisation keeps its schedule when started again); a changed interval restarts the
// count; an interval of 0 (or less) keeps the timer from firing; disabling and enabling again
// restarts it.

#include "link/interfaces.h"

#include <QObject>
#include <QTimer>

#include <functional>

class ProtocolTimer : public QObject, public wire::Timer
{
    Q_OBJECT
public:
    explicit ProtocolTimer(QObject *parent = nullptr);

    void setInterval(int milliseconds) override;
    int interval() const override { return m_interval; }
    void setEnabled(bool enabled) override;
    bool enabled() const override { return m_enabled; }

    // Called on every expiry, on the thread that owns the timer.
    std::function<void()> OnTimer;

private:
    void restart();

    QTimer m_timer;
    int m_interval = 1000;
    bool m_enabled = false;
};
