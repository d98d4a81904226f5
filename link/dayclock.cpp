#include "link/dayclock.h"

#include <chrono>
#include <ctime>

namespace wire {

std::int32_t LocalDayClock::millisecondsOfDay() const
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto second = floor<seconds>(now);
    const std::time_t t = system_clock::to_time_t(second);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    const auto ms = duration_cast<milliseconds>(now - second).count();
    return static_cast<std::int32_t>(
        ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + ms);
}

LocalDayClock &LocalDayClock::instance()
{
    static LocalDayClock clock;
    return clock;
}

} // namespace wire
