/*
 * Remembers the day of the last time line and adds a date line when the day changes.
 */
#include "link/timelines.h"

#include "link/exchangelog.h"

namespace wire {

void TimeLines::setClock(const DayClock &clock)
{
    // Only the address is kept, so the clock must outlive this object.
    m_clock = &clock;
    m_day = clock.day();
}

std::string TimeLines::before(std::int32_t millisecondsOfDay)
{
    const std::int32_t day = dayOf(millisecondsOfDay, m_clock->day(), m_clock->millisecondsOfDay());
    std::string lines = timeLine(millisecondsOfDay);
    if (day != m_day)
        lines = dateLine(day) + '\n' + lines;
    m_day = day;
    return lines;
}

} // namespace wire
