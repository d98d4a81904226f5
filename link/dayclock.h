#pragma once
// The system's wall clock as the log's exchange times read it: the local time of day, in the
// time zone the program found at its start, summer time included.

#include "link/interfaces.h"

namespace wire {

class LocalDayClock : public DayClock
{
public:
    std::int32_t millisecondsOfDay() const override;
    std::int32_t day() const override;
    static LocalDayClock &instance();
};

} // namespace wire
