#pragma once
// The system's wall clock as the log's exchange times read it: the local time of day, in the
// time zone the system is set to now (a change of zone or of summer time shows from the next
// exchange on).

#include "link/interfaces.h"

namespace wire {

class LocalDayClock : public DayClock
{
public:
    std::int32_t millisecondsOfDay() const override;
    static LocalDayClock &instance();
};

} // namespace wire
