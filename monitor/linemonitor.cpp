#include "monitor/linemonitor.h"

#include "link/portreader.h"
#include "link/protocol.h"
#include "link/linkstats.h"
#include "monitor/frametext.h"

#include <algorithm>

namespace monitor {

namespace {

constexpr std::int64_t kSilenceUs = wire::kEndOfFrameSilenceMs * 1000;
// A group longer than any frame is noise or frames run together; beyond this much it is noise
// all the same, and the rest of it is not kept.
constexpr std::size_t kLongestGroup = 4096;

bool isDigit(std::uint8_t b)
{
    return b >= '0' && b <= '9';
}

} // namespace

LineMonitor::LineMonitor(const wire::Clock &clock, std::vector<wire::Timer *> silenceTimers,
                         wire::LogSink &log)
    : m_clock(clock)
    , m_log(log)
    , m_ports(silenceTimers.size())
{
    for (std::size_t i = 0; i < silenceTimers.size(); ++i) {
        m_ports[i].timer = silenceTimers[i];
        m_ports[i].timer->setEnabled(false);
        m_ports[i].timer->setInterval(wire::kEndOfFrameSilenceMs);
    }
    m_originUs = m_clock.microseconds();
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
    }
    m_pending.reset();
    m_lastRequestUs.clear();
    m_originUs = m_clock.microseconds();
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
    if (!p.times.empty() && atUs - p.times.back() >= kSilenceUs)
        endGroup(port);
    for (int i = 0; i < count && p.bytes.size() < kLongestGroup; ++i) {
        p.bytes.push_back(bytes[i]);
        p.times.push_back(atUs);
    }
    // The 25 ms count from the last byte: restarted by every receive.
    p.timer->setEnabled(false);
    p.timer->setEnabled(true);
}

void LineMonitor::silenceTimer(int port)
{
    if (port < 0 || port >= portCount())
        return;
    PortState &p = m_ports[port];
    if (!p.times.empty() && m_clock.microseconds() - p.times.back() < kSilenceUs) {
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
}

void LineMonitor::endGroup(int port)
{
    PortState &p = m_ports[port];
    if (p.bytes.empty())
        return;
    const std::vector<std::uint8_t> bytes = std::move(p.bytes);
    const std::vector<std::int64_t> times = std::move(p.times);
    p.bytes.clear();
    p.times.clear();

    const std::vector<Piece> pieces =
        splitBlock(bytes.data(), static_cast<int>(bytes.size()), hearing(port));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece &piece = pieces[i];
        MonitorFrame frame;
        frame.port = port;
        frame.direction = piece.direction;
        frame.bytes.assign(bytes.begin() + piece.offset,
                           bytes.begin() + piece.offset + piece.length);
        frame.firstUs = times[piece.offset];
        frame.lastUs = times[piece.offset + piece.length - 1];
        frame.joined = i > 0 && frame.direction != Direction::Noise;
        const std::uint8_t *b = frame.bytes.data();
        if (piece.length > wire::Envelope::Address.last && b[0] == wire::kStx && isDigit(b[1])
            && isDigit(b[2]))
            frame.address = (b[1] - '0') * 10 + (b[2] - '0');
        if (piece.length > wire::Envelope::Letter && b[0] == wire::kStx)
            frame.letter = b[wire::Envelope::Letter];
        if (frame.direction == Direction::Noise)
            frame.reason = noiseReason(b, piece.length);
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
    ++m_frames;
    m_log.appendLines(frameBlock(frame, m_originUs));
    if (onFrame)
        onFrame(frame);
}

} // namespace monitor
