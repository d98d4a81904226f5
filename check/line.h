#pragma once
// What the conformance runner needs from the world: a line to the unit under test, a clock, and
// somebody to do what only a person can do at a real unit (lift the nozzle). The runner's cases
// are plain C++ over these; the program implements them over the serial port adapter, the
// terminal and a program's control socket, and the tests may implement them with fakes.

#include <cstdint>
#include <string>
#include <vector>

namespace check {

using Bytes = std::vector<std::uint8_t>;

class Line
{
public:
    virtual ~Line() = default;
    // Microseconds of a monotonic clock: every time the cases judge.
    virtual std::int64_t now() = 0;
    // Microseconds since the epoch, for the captures' time stamps.
    virtual std::int64_t wallNow() = 0;
    // Puts the bytes on the line and returns once they are written; false when the line failed.
    virtual bool write(const Bytes &bytes) = 0;
    // Waits until bytes arrive or the monotonic time `until` passes. Appends what arrived to
    // `into` and returns the time it was seen; returns -1 when nothing came before `until`.
    virtual std::int64_t waitForBytes(std::int64_t until, Bytes &into) = 0;
};

// The steps a person does at a unit, which no frame can ask for.
enum class Step { NozzleUp, NozzleDown };

class Operator
{
public:
    virtual ~Operator() = default;
    // Does the step, or has it done, within the time-out. Returns an empty text when done, else
    // why not ("no answer within 60 s").
    virtual std::string perform(Step step, int timeoutMs) = 0;
};

const char *stepText(Step step);

} // namespace check
