#include "record/captureport.h"

#include "link/protocol.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// Groups ended by silence that wait for a verdict. A console whose polling has stopped gives none:
// the oldest then go out without one.
constexpr std::size_t kMostHeld = 4;
// The line's errors told in words on one packet; the rest are counted.
constexpr int kMostLineErrors = 16;

} // namespace

std::int64_t CapturePort::systemMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CapturePort::CapturePort(wire::SerialPort &port, wire::Timer &silence, Stamp now)
    : m_port(port)
    , m_silence(silence)
    , m_now(std::move(now))
{
    m_silence.setEnabled(false);
    m_silence.setInterval(wire::kEndOfFrameSilenceMs);
}

int CapturePort::read(std::uint8_t *buffer, int maxBytes)
{
    if (!recording())
        return m_port.read(buffer, maxBytes);
    const int k = m_port.read(buffer, maxBytes);
    if (k <= 0)
        return k;
    const char *bytes = reinterpret_cast<const char *>(buffer);
    for (int taken = 0; taken < k;) {
        if (!m_open) {
            if (m_held.size() == kMostHeld) {
                const Group oldest = m_held.front();
                m_held.erase(m_held.begin());
                m_capture.packet(Capture::Direction::Inbound, oldest.bytes, oldest.firstAt,
                                 oldest.lineErrors.note());
            }
            m_open = Group{{}, m_now(), std::exchange(m_lineErrors, {})};
        }
        const int part =
            int(std::min<qsizetype>(k - taken, Capture::kLongestPacket - m_open->bytes.size()));
        m_open->bytes.append(bytes + taken, part);
        taken += part;
        // A group as long as a packet may be ends there, as silence would end it; the bytes after
        // it start the next.
        if (m_open->bytes.size() == Capture::kLongestPacket) {
            m_held.push_back(std::move(*m_open));
            m_open.reset();
        }
    }
    // Stopped and started: the 25 ms count from this byte on.
    m_silence.setEnabled(false);
    m_silence.setEnabled(true);
    return k;
}

void CapturePort::write(const std::uint8_t *bytes, int count)
{
    const std::string note = std::move(m_writeNote);
    m_writeNote.clear();
    if (!recording()) {
        m_port.write(bytes, count);
        return;
    }
    // Stamped at the start; recorded once written, so that a write that fails leaves no packet
    // and the file's own write never holds up the line.
    const std::int64_t at = m_now();
    m_port.write(bytes, count);
    m_capture.packet(Capture::Direction::Outbound,
                     QByteArray(reinterpret_cast<const char *>(bytes), count), at,
                     QString::fromStdString(note));
}

void CapturePort::nextWriteNote(const std::string &note)
{
    m_writeNote = note;
}

void CapturePort::silenceOver()
{
    m_silence.setEnabled(false);
    if (m_open) {
        m_held.push_back(std::move(*m_open));
        m_open.reset();
    }
}

void CapturePort::lineErrors(const QString &errors)
{
    if (!recording())
        return;
    (m_open ? m_open->lineErrors : m_lineErrors).add(errors);
}

void CapturePort::LineErrors::add(const QString &errors)
{
    if (kept == kMostLineErrors) {
        ++more;
        return;
    }
    if (!text.isEmpty())
        text += QStringLiteral("; ");
    text += QStringLiteral("line error: ") + errors;
    ++kept;
}

QString CapturePort::LineErrors::note() const
{
    return more == 0 ? text : text + QStringLiteral("; … and %1 more").arg(more);
}

void CapturePort::frameEnded(std::optional<wire::Rejection> why)
{
    silenceOver();
    if (m_held.empty())
        return;
    QString note;
    if (why) {
        // The program judged the groups together, as one frame of at most the longest one.
        QByteArray judged;
        for (const Group &g : m_held)
            judged += g.bytes;
        judged.truncate(wire::kMaxFrameLength);
        note = QString::fromStdString(wire::rejectionNote(
            *why, reinterpret_cast<const std::uint8_t *>(judged.constData()), int(judged.size())));
        if (m_held.size() > 1)
            note += QStringLiteral(" (%1 packets taken as one frame)").arg(m_held.size());
    }
    writeGroups(note);
}

void CapturePort::flush()
{
    silenceOver();
    writeGroups({});
}

void CapturePort::writeGroups(const QString &note)
{
    for (const Group &g : m_held) {
        const QString lineNote = g.lineErrors.note();
        const QString comment = lineNote.isEmpty() ? note
            : note.isEmpty()                       ? lineNote
                                                   : lineNote + QStringLiteral("; ") + note;
        m_capture.packet(Capture::Direction::Inbound, g.bytes, g.firstAt, comment);
    }
    m_held.clear();
}
