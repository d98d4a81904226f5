#pragma once
// What the protocol cores need from the world around them. The windows implement these over Qt;
// the tests implement them with fakes.

#include <cstdint>
#include <string>

namespace wire {

// The serial port as the cores use it.
class SerialPort
{
public:
    virtual ~SerialPort() = default;
    // Reads up to maxBytes received bytes; returns how many were read (0 when none are waiting).
    virtual int read(std::uint8_t *buffer, int maxBytes) = 0;
    // Writes the bytes and returns once they have been written; throws PortError on failure.
    virtual void write(const std::uint8_t *bytes, int count) = 0;
};

// A message-loop timer with these rules: an enabled timer fires every interval until disabled;
// an interval of 0 keeps it from firing; disabling and enabling again restarts the interval; a
// changed interval restarts the count; setting the interval it already has, or enabling an enabled
// timer, restarts nothing.
class Timer
{
public:
    virtual ~Timer() = default;
    virtual void setInterval(int milliseconds) = 0;
    virtual int interval() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
};

// A monotonic clock for the link statistics' times.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual std::int64_t microseconds() const = 0;
};

// The system's monotonic clock.
class SteadyClock : public Clock
{
public:
    std::int64_t microseconds() const override;
    static SteadyClock &instance();
};

// The wall clock for the times the log puts on its exchanges: the local time of day.
class DayClock
{
public:
    virtual ~DayClock() = default;
    // Milliseconds since local midnight, 0 to 86 399 999.
    virtual std::int32_t millisecondsOfDay() const = 0;
    // The local date, as days since 1970-01-01: a log that shows times of day says when it
    // changes.
    virtual std::int32_t day() const = 0;
};

// The log pane: text appended at its end, lines separated by '\n'.
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void appendLines(const std::string &lines) = 0;
};

} // namespace wire
