#pragma once
// One frame as the monitor heard it on the line: its bytes with their arrival times, which way it
// went, and whom it concerns.

#include "link/framebuffers.h"

#include <cstdint>
#include <vector>

namespace monitor {

enum class Direction {
    Request, // console to dispenser
    Reply, // dispenser to console
    Noise, // bytes that are neither: a spoilt frame, line noise, a frame no layout has
};

struct MonitorFrame
{
    int port = 0; // the port that heard it (0, or 1 for the second of two)
    std::int64_t firstUs = 0; // arrival of the first byte
    std::int64_t lastUs = 0; // arrival of the last byte
    // The local time of day of the first byte, in milliseconds since midnight: what the log shows,
    // on the same clock as the emulators' time lines.
    std::int32_t timeOfDayMs = 0;
    Direction direction = Direction::Noise;
    std::vector<std::uint8_t> bytes;
    // The dispenser's address from the two address digits; -1 when they are not two digits.
    int address = -1;
    // The command letter (offset 3); 0 for noise too short to have one.
    std::uint8_t letter = 0;
    // Noise only: why a receiver throws these bytes away.
    wire::Rejection reason = wire::Rejection::Length;
    // The frame came with no silence after what went before it on the same port: a receiver
    // would have taken both as one.
    bool joined = false;
    // A reply: from the last byte of the request it answers to its own first byte; -1 for a
    // reply that answers no request heard.
    std::int64_t replyUs = -1;
};

} // namespace monitor
