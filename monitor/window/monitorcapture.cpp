/*
 * Turns a heard frame into a capture packet: capturePacket checks that the capture can take it,
 * has monitorPacket build direction, bytes and note, then stamps and hands it over.
 */
#include "monitor/window/monitorcapture.h"

#include "link/linenotes.h"

namespace monitor {

MonitorPacket monitorPacket(const MonitorFrame &frame, int portCount)
{
    MonitorPacket packet;
    // This constructor copies the bytes, so the packet does not depend on the frame staying alive.
    packet.bytes = QByteArray(reinterpret_cast<const char *>(frame.bytes.data()),
                              qsizetype(frame.bytes.size()));
    switch (frame.direction) {
    case Direction::Request: packet.direction = Capture::Direction::Outbound; break;
    case Direction::Reply: packet.direction = Capture::Direction::Inbound; break;
    case Direction::Noise:
        // With any other port count the packet keeps its default direction, Unknown.
        if (portCount == 2)
            packet.direction =
                frame.port == 0 ? Capture::Direction::Outbound : Capture::Direction::Inbound;
        packet.comment = QString::fromStdString(wire::rejectionNote(
            frame.reason, frame.bytes.data(), static_cast<int>(frame.bytes.size())));
        break;
    }
    return packet;
}

// With wallNowUs 1000000, steadyNowUs 5000 and firstUs 3000, the frame is 2000 old and is stamped
// 998000, so a late call does not shift it.
void capturePacket(Capture &capture, const MonitorFrame &frame, int portCount,
                   std::int64_t wallNowUs, std::int64_t steadyNowUs)
{
    // Frames arriving while no capture is open, or after it failed, are dropped, not kept for
    // later.
    if (!capture.isOpen() || capture.failed())
        return;
    const MonitorPacket packet = monitorPacket(frame, portCount);
    // The first byte's arrival, as long ago on the wall clock as it is on the steady one.
    capture.packet(packet.direction, packet.bytes, wallNowUs - (steadyNowUs - frame.firstUs),
                   packet.comment);
}

} // namespace monitor
