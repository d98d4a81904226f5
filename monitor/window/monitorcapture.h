#pragma once
// What the monitor writes to its capture of the line: one packet per frame or noise group as it
// was heard, stamped at its first byte. The monitor sends nothing, so a packet's direction is the
// one the line gave it, seen from the console's end (the master's): a request is outbound, a
// reply inbound. Noise is by the port that heard it when there are two (the first hears the
// console: outbound; the second the dispenser: inbound); on one port hearing both ends it has no
// direction. Noise carries why a receiver throws it away, as the emulators' captures do.

#include "record/capture.h"
#include "monitor/monitorframe.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace monitor {

struct MonitorPacket
{
    Capture::Direction direction = Capture::Direction::Unknown;
    QByteArray bytes;
    QString comment;
};

// The packet of a frame heard by a monitor listening on `portCount` ports.
MonitorPacket monitorPacket(const MonitorFrame &frame, int portCount);

// Writes the frame to the capture. wallNowUs and steadyNowUs: the same moment on the wall clock
// (the packets' time) and on the clock the frame's times are from.
void capturePacket(Capture &capture, const MonitorFrame &frame, int portCount,
                   std::int64_t wallNowUs, std::int64_t steadyNowUs);

} // namespace monitor
