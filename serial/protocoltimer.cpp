#include "serial/protocoltimer.h"

ProtocolTimer::ProtocolTimer(QObject *parent)
    : QObject(parent)
{
    // Every timer of the protocol is precise: the end-of-frame silence is 25 ms and a coarse
    // timer may be 5 % late.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (OnTimer)
            OnTimer();
    });
}

void ProtocolTimer::restart()
{
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

void ProtocolTimer::setInterval(int milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    if (m_enabled)
        restart();
}

void ProtocolTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restart();
}
