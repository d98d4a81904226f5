/*
 * Reads the system clock and gives the local time of day in milliseconds and the local date as a
 * day number. Each call takes its own reading, and the one shared object holds no state of its
 * own.
 */
#include "link/dayclock.h"

#include <chrono>
#include <ctime>

namespace wire {

namespace {

// The local calendar time of a moment, by each system's call that is safe on any thread.
std::tm localTime(std::time_t t)
{
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

} // namespace

std::int32_t LocalDayClock::millisecondsOfDay() const
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    // One reading supplies both the calendar second and the milliseconds, so they cannot disagree:
    // 12:04:05.123 gives 43445 * 1000 + 123 = 43445123.
    const auto second = floor<seconds>(now);
    const std::tm local = localTime(system_clock::to_time_t(second));
    const auto ms = duration_cast<milliseconds>(now - second).count();
    return static_cast<std::int32_t>(
        ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + ms);
}

std::int32_t LocalDayClock::day() const
{
    const std::tm local = localTime(std::time(nullptr));
    using namespace std::chrono;
    // The local date is counted as a plain calendar date, so the number changes at local midnight.
    const year_month_day date{year(local.tm_year + 1900), month(unsigned(local.tm_mon + 1)),
                              std::chrono::day(unsigned(local.tm_mday))};
    return static_cast<std::int32_t>(sys_days(date).time_since_epoch().count());
}

LocalDayClock &LocalDayClock::instance()
{
    static LocalDayClock clock;
    return clock;
}

} // namespace wire
