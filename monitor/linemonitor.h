#pragma once
// The line monitor's core: it listens to one port that hears both directions (a two-wire RS-485
// line) or to two ports that hear one direction each (an RS-232 line tapped with a Y-cable: the
// first port hears the console, the second the dispenser), and never sends anything.
//
// Bytes are grouped into frames as the dispenser groups them, by 25 ms of silence on the port;
// each group is cut into frames and noise (framesplitter.h). On one port a frame's direction is
// read from the frame itself, its letter and length; on two, each port gives its direction. A
// reply is paired with the request before it on the line when it is that request's answer, and
// its reply time is from the request's last byte to its own first. A request that the next one
// follows without a reply between them is missing: the console is the only master and sends its
// next request only when it has given up on the reply.
//
// With two ports each ends its groups on its own silence timer, and a busy machine runs those late
// and in either order: a finished frame is held until the other port cannot bring one that began
// earlier (it is silent, or its group under way began later), so frames are logged, paired and
// counted in the order their first bytes came on the line.

#include "link/framebuffers.h"
#include "link/interfaces.h"
#include "monitor/framesplitter.h"
#include "monitor/monitorframe.h"
#include "monitor/monitorstats.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <optional>
#include <vector>

namespace monitor {

class LineMonitor
{
public:
    // One silence timer per port: one timer, one port hearing both directions; two timers, the
    // first port hears the requests and the second the replies. The log gets one block per frame.
    LineMonitor(const wire::Clock &clock, std::vector<wire::Timer *> silenceTimers,
                wire::LogSink &log);

    int portCount() const { return static_cast<int>(m_ports.size()); }

    // The wall clock frames are stamped with (the system's local time by default).
    void setDayClock(const wire::DayClock &clock) { m_day = &clock; }
    // The decimal separator quantities are shown with ("." by default; the window gives the
    // system's, as the emulators show theirs).
    void setDecimalSeparator(std::string separator) { m_separator = std::move(separator); }

    // Monitoring begins (the ports have been opened): nothing collected before belongs to a frame,
    // and the log's date is today's. The statistics stay until reset.
    void start();
    // The receive event of a port with `count` bytes waiting: reads them and notes their time.
    void portRxChar(int port, wire::SerialPort &serial, int count);
    // Bytes that arrived on a port at a time (what portRxChar does once it has read them).
    void receive(int port, const std::uint8_t *bytes, int count, std::int64_t atUs);
    // The silence timer of a port has fired: the bytes collected on it are a complete group.
    void silenceTimer(int port);
    // Ends every group under way now, whatever the silence (the ports are being closed).
    void flush();

    MonitorStatistics stats;
    // Every frame as it is complete, after the log has its block.
    std::function<void(const MonitorFrame &)> onFrame;

    std::uint64_t frames() const { return m_frames; }

private:
    struct PortState
    {
        wire::Timer *timer = nullptr;
        wire::FrameBuffers reader; // what one read of the port brings, as the emulators read
        std::vector<std::uint8_t> bytes; // the group under way
        std::vector<std::int64_t> times; // and when each byte came
        std::int64_t lastUs = -1; // when the last byte came: silence counts from it
        bool continued = false; // the group goes on from a cut, with no silence before it
        std::deque<MonitorFrame> held; // finished, waiting for the other port's earlier frames
    };
    struct Pending
    {
        int address;
        std::uint8_t letter;
        std::int64_t lastUs;
    };

    Hearing hearing(int port) const;
    void endGroup(int port);
    // Shows what of a long group is settled whatever comes next, keeping the rest.
    void cutGroup(int port);
    // Shows the pieces of the group under way up to `end` bytes (a piece across it is shown up to
    // it), and drops those bytes from the group.
    void showPieces(int port, const std::vector<Piece> &pieces, int end);
    // Takes the held frames that nothing heard on another port can precede, earliest first.
    void release();
    void take(MonitorFrame &frame);

    const wire::Clock &m_clock;
    const wire::DayClock *m_day;
    std::string m_separator = ".";
    std::int32_t m_loggedDay = 0; // the day of the frames logged last: a new one is said
    wire::LogSink &m_log;
    std::vector<PortState> m_ports;
    std::uint64_t m_frames = 0;
    bool m_releasing = false;
    std::optional<Pending> m_pending; // the last request heard, while unanswered
    std::map<int, std::int64_t> m_lastRequestUs; // by address: the previous request's first byte
};

} // namespace monitor
