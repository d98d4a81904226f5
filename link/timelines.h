#pragma once
// The lines that go before an exchange's block in a log that shows times: the exchange's time of
// day, and before it the date when the day is no longer the one the log's times were of, so that
// a log that runs past midnight still tells which day each time is of.

#include "link/interfaces.h"

#include <cstdint>
#include <string>

namespace wire {

class TimeLines
{
public:
    explicit TimeLines(const DayClock &clock) { setClock(clock); }
    // The wall clock the times are read on; the log's day is its day now.
    void setClock(const DayClock &clock);
    // "Время: …" for a moment at `millisecondsOfDay` less than a day ago, after "Дата: …" when
    // its day is not the day of the time lines before it.
    std::string before(std::int32_t millisecondsOfDay);

private:
    const DayClock *m_clock = nullptr;
    std::int32_t m_day = 0;
};

} // namespace wire
