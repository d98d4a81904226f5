#include "record/capture.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

namespace {

// Block types and option codes of the pcapng format.
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 0x00000001;
constexpr std::uint32_t kEnhancedPacket = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

constexpr std::uint16_t kEndOfOptions = 0;
constexpr std::uint16_t kComment = 1;
constexpr std::uint16_t kInterfaceName = 2;
constexpr std::uint16_t kInterfaceDescriptionOption = 3;
constexpr std::uint16_t kTimestampResolution = 9;
constexpr std::uint16_t kPacketFlags = 2;

constexpr std::uint8_t kMicroseconds = 6; // 10^-6 s per timestamp unit
constexpr std::uint32_t kInbound = 0x1; // epb_flags bits 0-1
constexpr std::uint32_t kOutbound = 0x2;

void put16(QByteArray &out, std::uint16_t value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void put32(QByteArray &out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xFF));
}

// Pads to the next 32-bit boundary with zero bytes.
void pad(QByteArray &out)
{
    while (out.size() % 4 != 0)
        out.append('\0');
}

// An option's length is 16 bits: a longer value is cut, where a UTF-8 character starts, so that
// the option stays readable text and the block stays readable at all.
void putOption(QByteArray &out, std::uint16_t code, const QByteArray &value)
{
    qsizetype size = value.size();
    if (size > Capture::kLongestOption) {
        size = Capture::kLongestOption;
        while (size > 0 && (std::uint8_t(value[size]) & 0xC0) == 0x80)
            --size;
    }
    put16(out, code);
    put16(out, std::uint16_t(size));
    out.append(value.constData(), size);
    pad(out);
}

// Frames the body (everything after the type and length) as a block of the type: the total length
// stands before and after it.
QByteArray block(std::uint32_t type, const QByteArray &body)
{
    const auto total = std::uint32_t(4 + 4 + body.size() + 4);
    QByteArray out;
    out.reserve(qsizetype(total));
    put32(out, type);
    put32(out, total);
    out.append(body);
    put32(out, total);
    return out;
}

} // namespace

Capture::Capture() = default;

Capture::~Capture()
{
    close();
}

QByteArray Capture::sectionHeaderBlock()
{
    QByteArray body;
    put32(body, kByteOrderMagic);
    put16(body, 1); // version 1.0
    put16(body, 0);
    put32(body, 0xFFFFFFFF); // section length -1: not known in advance
    put32(body, 0xFFFFFFFF);
    return block(kSectionHeader, body);
}

QByteArray Capture::interfaceBlock(const QString &interfaceName, const QString &lineSettings)
{
    QByteArray body;
    put16(body, kLinkType);
    put16(body, 0); // reserved
    put32(body, 0); // no snapshot length: every frame whole
    putOption(body, kInterfaceName, interfaceName.toUtf8());
    putOption(body, kInterfaceDescriptionOption, lineSettings.toUtf8());
    putOption(body, kTimestampResolution, QByteArray(1, char(kMicroseconds)));
    putOption(body, kEndOfOptions, {});
    return block(kInterfaceDescription, body);
}

QByteArray Capture::packetBlock(Direction direction, const QByteArray &frame,
                                std::int64_t microsecondsSinceEpoch, const QString &comment,
                                std::uint32_t interfaceId)
{
    const auto stamp = std::uint64_t(microsecondsSinceEpoch);
    QByteArray body;
    put32(body, interfaceId);
    put32(body, std::uint32_t(stamp >> 32));
    put32(body, std::uint32_t(stamp & 0xFFFFFFFF));
    put32(body, std::uint32_t(frame.size())); // captured
    put32(body, std::uint32_t(frame.size())); // on the line
    body.append(frame);
    pad(body);
    QByteArray flags;
    switch (direction) {
    case Direction::Inbound: put32(flags, kInbound); break;
    case Direction::Outbound: put32(flags, kOutbound); break;
    case Direction::Unknown: put32(flags, 0); break; // "information not available"
    }
    putOption(body, kPacketFlags, flags);
    if (!comment.isEmpty())
        putOption(body, kComment, comment.toUtf8());
    putOption(body, kEndOfOptions, {});
    return block(kEnhancedPacket, body);
}

bool Capture::open(const QString &path, const QString &interfaceName, const QString &lineSettings)
{
    if (!start(path, sectionHeaderBlock() + interfaceBlock(interfaceName, lineSettings)))
        return false;
    m_interfaces = 1;
    m_interfaceName = interfaceName;
    return true;
}

bool Capture::open(const QString &path)
{
    return start(path, sectionHeaderBlock());
}

void Capture::addInterface(const QString &interfaceName, const QString &lineSettings)
{
    if (!m_output.isOpen() || m_failed)
        return;
    if (write(interfaceBlock(interfaceName, lineSettings))) {
        ++m_interfaces;
        m_interfaceName = interfaceName;
    }
}

bool Capture::start(const QString &path, const QByteArray &header)
{
    close();
    m_interfaces = 0;
    m_interfaceName.clear();
    m_failed = false;
    m_error.clear();
    // Written as it goes, so that the file can be read while the line runs: an old capture at the
    // path goes first, and the new one grows from nothing. A pipe or a device stays what it is.
    const QFileInfo target(path);
    if (target.isFile()) {
        QFile old(path);
        if (!old.remove()) {
            m_error = old.errorString();
            return false;
        }
    }
    if (!m_output.open(path, FileOutput::Mode::Append)) {
        m_error = m_output.errorString();
        return false;
    }
    if (!m_output.write(header)) {
        m_error = m_output.errorString();
        m_output.close();
        return false;
    }
    return true;
}

void Capture::packet(Direction direction, const QByteArray &frame, Clock::time_point when,
                     const QString &comment)
{
    const auto since =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
    packet(direction, frame, std::int64_t(since.count()), comment);
}

void Capture::packet(Direction direction, const QByteArray &frame,
                     std::int64_t microsecondsSinceEpoch, const QString &comment)
{
    if (!m_output.isOpen() || m_failed || m_interfaces == 0)
        return;
    // Bytes that came without a pause long enough to end a group, cut into packets a reader takes:
    // consecutive, at the same time, the comment with the first.
    for (qsizetype at = 0; at == 0 || at < frame.size(); at += kLongestPacket) {
        if (!write(packetBlock(direction, frame.mid(at, kLongestPacket), microsecondsSinceEpoch,
                               at == 0 ? comment : QString(), m_interfaces - 1)))
            return;
    }
}

bool Capture::write(const QByteArray &block)
{
    // One write per block: a block that cannot be written whole is taken back, and the file ends
    // with the last whole packet.
    if (m_output.isRegular()) {
        if (m_output.write(block))
            return true;
        failWith(m_output.errorString());
        return false;
    }
    // A pipe or a device: never waited for. What it cannot take now waits, in order, behind
    // what already does.
    if (m_waiting.size() + block.size() > kMostWaiting) {
        failWith(QStringLiteral("читатель отстал от записи больше чем на %1 КиБ")
                     .arg(kMostWaiting / 1024));
        return false;
    }
    m_waiting += block;
    return sendWaiting();
}

bool Capture::sendWaiting()
{
    const qsizetype taken = m_output.writeNow(m_waiting.constData(), m_waiting.size());
    if (taken < 0) {
        failWith(m_output.errorString());
        return false;
    }
    m_waiting.remove(0, taken);
    // Sent on as the reader makes room, with no packet to push it. The notice is kept, only
    // switched off, since this may run inside its own signal.
    if (!m_waiting.isEmpty() && !m_room && m_output.waitHandle() >= 0) {
        m_room = std::make_unique<QSocketNotifier>(m_output.waitHandle(), QSocketNotifier::Write);
        QObject::connect(m_room.get(), &QSocketNotifier::activated, m_room.get(),
                         [this] { sendWaiting(); });
    }
    if (m_room)
        m_room->setEnabled(!m_waiting.isEmpty());
    return true;
}

void Capture::failWith(const QString &reason)
{
    m_failed = true;
    m_error = reason;
    m_waiting.clear();
    if (m_room)
        m_room->setEnabled(false);
    if (m_onFailure)
        m_onFailure(m_error);
}

void Capture::close()
{
    // What the pipe takes now of what still waits: the reader is not waited for.
    if (m_output.isOpen() && !m_failed && !m_waiting.isEmpty())
        m_output.writeNow(m_waiting.constData(), m_waiting.size());
    m_waiting.clear();
    m_room.reset();
    if (m_output.isOpen())
        m_output.commit();
}
