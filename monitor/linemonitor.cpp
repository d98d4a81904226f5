#include "monitor/linemonitor.h"

#include "link/dayclock.h"
#include "link/exchangelog.h"
#include "link/portreader.h"
#include "link/protocol.h"
#include "link/linkstats.h"
#include "monitor/frametext.h"

#include <algorithm>

namespace monitor {

namespace {

constexpr std::int64_t kSilenceUs = wire::kEndOfFrameSilenceMs * 1000;
// A group longer than any frame is frames run together or noise. A line that never falls silent
// (a burst of replies, a console polling without a pause) would make one group without end, so
// at this length what is already settled is shown and only the tail goes on collecting.
constexpr std::size_t kLongestGroup = 4096;

bool isDigit(std::uint8_t b)
{
    return b >= '0' && b <= '9';
}

} // namespace

LineMonitor::LineMonitor(const wire::Clock &clock, std::vector<wire::Timer *> silenceTimers,
                         wire::LogSink &log)
    : m_clock(clock)
    , m_day(&wire::LocalDayClock::instance())
    , m_log(log)
    , m_ports(silenceTimers.size())
{
    for (std::size_t i = 0; i < silenceTimers.size(); ++i) {
        m_ports[i].timer = silenceTimers[i];
        m_ports[i].timer->setEnabled(false);
        m_ports[i].timer->setInterval(wire::kEndOfFrameSilenceMs);
    }
    m_loggedDay = m_day->day();
}

Hearing LineMonitor::hearing(int port) const
{
    if (m_ports.size() < 2)
        return Hearing::Both;
    return port == 0 ? Hearing::Requests : Hearing::Replies;
}

void LineMonitor::start()
{
    for (PortState &p : m_ports) {
        p.timer->setEnabled(false);
        p.bytes.clear();
        p.times.clear();
        p.lastUs = -1;
        p.continued = false;
        p.held.clear();
    }
    m_pending.reset();
    m_lastRequestUs.clear();
    m_loggedDay = m_day->day();
}

void LineMonitor::portRxChar(int port, wire::SerialPort &serial, int count)
{
    if (port < 0 || port >= portCount())
        return;
    const std::int64_t now = m_clock.microseconds();
    wire::FrameBuffers &reader = m_ports[port].reader;
    // The emulators' read, a frame's worth at a time, so that none of a long burst is dropped.
    while (count > 0) {
        reader.RxLen = 0;
        receiveWaiting(serial, std::min(count, wire::kMaxFrameLength), reader);
        if (reader.RxLen <= 0)
            break;
        receive(port, reader.RxBuf.data(), reader.RxLen, now);
        count -= reader.RxLen;
    }
    reader.RxLen = 0;
}

void LineMonitor::receive(int port, const std::uint8_t *bytes, int count, std::int64_t atUs)
{
    if (port < 0 || port >= portCount() || count <= 0)
        return;
    PortState &p = m_ports[port];
    // The silence timer may not have had its turn yet: the clock decides where a group ends.
    if (p.lastUs >= 0 && atUs - p.lastUs >= kSilenceUs)
        endGroup(port);
    p.bytes.insert(p.bytes.end(), bytes, bytes + count);
    p.times.insert(p.times.end(), std::size_t(count), atUs);
    p.lastUs = atUs;
    if (p.bytes.size() >= kLongestGroup)
        cutGroup(port);
    // The 25 ms count from the last byte: restarted by every receive.
    p.timer->setEnabled(false);
    p.timer->setEnabled(true);
}

void LineMonitor::silenceTimer(int port)
{
    if (port < 0 || port >= portCount())
        return;
    PortState &p = m_ports[port];
    if (p.lastUs >= 0 && m_clock.microseconds() - p.lastUs < kSilenceUs) {
        // Early: the rest of the silence is still to come.
        p.timer->setEnabled(false);
        p.timer->setEnabled(true);
        return;
    }
    p.timer->setEnabled(false);
    endGroup(port);
}

void LineMonitor::flush()
{
    for (int port = 0; port < portCount(); ++port) {
        m_ports[port].timer->setEnabled(false);
        endGroup(port);
    }
    release();
}

void LineMonitor::endGroup(int port)
{
    PortState &p = m_ports[port];
    const int length = static_cast<int>(p.bytes.size());
    if (length > 0)
        showPieces(port, splitBlock(p.bytes.data(), length, hearing(port)), length);
    p.bytes.clear();
    p.times.clear();
    p.lastUs = -1;
    p.continued = false;
}

void LineMonitor::cutGroup(int port)
{
    PortState &p = m_ports[port];
    const int length = static_cast<int>(p.bytes.size());
    // The splitter decides at each offset by the bytes from there on, at most a longest frame's
    // worth: up to here, bytes still to come cannot change what it found.
    const int settled = length - (wire::kMaxFrameLength - 1);
    if (settled <= 0)
        return;
    showPieces(port, splitBlock(p.bytes.data(), length, hearing(port)), settled);
    p.continued = true;
}

void LineMonitor::showPieces(int port, const std::vector<Piece> &all, int end)
{
    PortState &p = m_ports[port];
    // Taken out of the port's state first: what the frames' handlers do cannot reach them.
    std::vector<std::uint8_t> bytes = std::move(p.bytes);
    std::vector<std::int64_t> times = std::move(p.times);
    int shown = 0;
    std::vector<Piece> pieces;
    for (const Piece &piece : all) {
        if (piece.offset >= end)
            break;
        Piece part = piece;
        // Noise across the end goes on after it: shown up to there, the rest split again later.
        // A frame that starts before it is whole already.
        if (part.direction == Direction::Noise)
            part.length = std::min(part.length, end - part.offset);
        pieces.push_back(part);
        shown = part.offset + part.length;
    }
    p.bytes.assign(bytes.begin() + shown, bytes.end());
    p.times.assign(times.begin() + shown, times.end());
    const bool continued = p.continued;

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece &piece = pieces[i];
        MonitorFrame frame;
        frame.port = port;
        frame.direction = piece.direction;
        frame.bytes.assign(bytes.begin() + piece.offset,
                           bytes.begin() + piece.offset + piece.length);
        frame.firstUs = times[piece.offset];
        frame.lastUs = times[piece.offset + piece.length - 1];
        frame.joined = (i > 0 || continued) && frame.direction != Direction::Noise;
        const std::uint8_t *b = frame.bytes.data();
        if (piece.length > wire::Envelope::Address.last && b[0] == wire::kStx && isDigit(b[1])
            && isDigit(b[2]))
            frame.address = (b[1] - '0') * 10 + (b[2] - '0');
        if (piece.length > wire::Envelope::Letter && b[0] == wire::kStx)
            frame.letter = b[wire::Envelope::Letter];
        if (frame.direction == Direction::Noise)
            frame.reason = noiseReason(b, piece.length);
        p.held.push_back(std::move(frame));
    }
    release();
}

void LineMonitor::release()
{
    // A frame's handlers may end groups themselves: the loop under way takes their frames too.
    if (m_releasing)
        return;
    m_releasing = true;
    struct Done
    {
        bool &releasing;
        ~Done() { releasing = false; }
    } done{m_releasing};
    for (;;) {
        // A group that has had its silence by the clock is complete, whether or not its port's
        // timer has had its turn: ended now, its frames take their place in the order.
        const std::int64_t now = m_clock.microseconds();
        for (int q = 0; q < portCount(); ++q) {
            PortState &other = m_ports[q];
            if (!other.bytes.empty() && other.lastUs >= 0 && now - other.lastUs >= kSilenceUs) {
                other.timer->setEnabled(false);
                endGroup(q);
            }
        }
        // The earliest held frame; on the same microsecond the requests' port goes first.
        int port = -1;
        for (int q = 0; q < portCount(); ++q) {
            const auto &held = m_ports[q].held;
            if (!held.empty()
                && (port < 0 || held.front().firstUs < m_ports[port].held.front().firstUs))
                port = q;
        }
        if (port < 0)
            break;
        const std::int64_t firstUs = m_ports[port].held.front().firstUs;
        // Bytes still to come are later than any heard: only a group under way on another port
        // can hold a frame that began before this one.
        bool earliest = true;
        for (int q = 0; q < portCount(); ++q) {
            const PortState &other = m_ports[q];
            if (q != port && !other.times.empty()
                && (other.times.front() < firstUs || (other.times.front() == firstUs && q < port)))
                earliest = false;
        }
        if (!earliest)
            break;
        MonitorFrame frame = std::move(m_ports[port].held.front());
        m_ports[port].held.pop_front();
        take(frame);
    }
}

void LineMonitor::take(MonitorFrame &frame)
{
    switch (frame.direction) {
    case Direction::Request: {
        if (m_pending)
            stats.missing(m_pending->address, m_pending->letter);
        const auto previous = m_lastRequestUs.find(frame.address);
        stats.request(frame.address, frame.letter,
                      previous == m_lastRequestUs.end() ? -1 : frame.firstUs - previous->second);
        m_lastRequestUs[frame.address] = frame.firstUs;
        m_pending = Pending{frame.address, frame.letter, frame.lastUs};
        break;
    }
    case Direction::Reply:
        if (m_pending && m_pending->address == frame.address
            && wire::answersRequest(frame.letter, m_pending->letter)) {
            frame.replyUs = std::max<std::int64_t>(frame.firstUs - m_pending->lastUs, 0);
            stats.reply(frame.address, m_pending->letter, frame.replyUs);
            m_pending.reset();
        } else {
            stats.foreign(frame.address, frame.letter);
        }
        break;
    case Direction::Noise: stats.rejected(frame.address, frame.letter, frame.reason); break;
    }
    // The first byte's time of day: as long before the wall clock's now as it is on the steady
    // clock the bytes were timed by.
    constexpr std::int32_t kDayMs = 24 * 60 * 60 * 1000;
    const std::int32_t nowMs = m_day->millisecondsOfDay();
    const std::int64_t agoMs =
        std::max<std::int64_t>(m_clock.microseconds() - frame.firstUs, 0) / 1000;
    frame.timeOfDayMs = static_cast<std::int32_t>(((nowMs - agoMs) % kDayMs + kDayMs) % kDayMs);
    const std::int32_t day = wire::dayOf(frame.timeOfDayMs, m_day->day(), nowMs);
    std::string block = frameBlock(frame, m_separator);
    if (day != m_loggedDay)
        block = wire::dateLine(day) + '\n' + block;
    m_loggedDay = day;
    ++m_frames;
    m_log.appendLines(block);
    if (onFrame)
        onFrame(frame);
}

} // namespace monitor
