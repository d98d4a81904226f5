#include "shell/stateevents.h"

#include "link/exchangelog.h"
#include "widgets/benchevents.h"

#include <QString>

void StateEvents::update(int address, int state)
{
    const auto [it, added] = m_last.try_emplace(address, state);
    if (!added && it->second == state)
        return;
    it->second = state;
    // The state's name as the log writes it; none for 0, before anything was reported.
    const QString name = QString::fromUtf8(wire::stateName(state));
    BenchEvents::post(QStringLiteral("state"),
                      QStringLiteral("%1 %2").arg(address).arg(state)
                          + (name.isEmpty() || state == 0 ? QString() : u' ' + name));
}
