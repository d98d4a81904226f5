#pragma once
// A capture of the serial line as a pcapng file that Wireshark reads: one section, one interface
// (the program's port, with the line settings), and one packet per frame with its direction and,
// where there is something to say about it, a comment ("fault: delay 40 ms", why it was thrown
// away).
//
// The file is written as the line runs and may be read while it is written (a named pipe into
// Wireshark, or a file followed with tail): every block is written whole in one write, so that a
// program killed at any moment leaves a file valid up to its last whole packet. A failing write is
// reported once; the packets after it are dropped, and the line goes on as if nothing happened.
//
// A pipe is written without waiting for its reader: what the pipe cannot take yet waits here and
// goes on as it makes room, while the program's event loop runs. A reader that falls behind by
// more than kMostWaiting stops the capture, reported once as a failing write is: the line keeps
// its timing, and the reader is not handed a capture with holes in it.
//
// What no reader refuses: a packet longer than kLongestPacket goes as consecutive packets of the
// same time, the comment on the first; an option (a comment, a name) is cut to what its 16-bit
// length holds.
//
// The format: little-endian blocks of 32-bit words, each framed by its type and its total length
// at both ends. The link type is the first one reserved for private use (147): the frames carry
// no header of their own, and the dissector in packaging/wireshark reads them from their STX.

#include "record/fileoutput.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

class Capture
{
public:
    enum class Direction {
        Inbound, // received from the line
        Outbound, // sent to the line
        Unknown, // heard on the line, from either end (a listener on a two-wire line)
    };

    static constexpr std::uint16_t kLinkType = 147; // LINKTYPE_USER0
    // The longest packet: what the line monitor keeps of a group, far below the 256 KiB a
    // Wireshark reader refuses beyond.
    static constexpr qsizetype kLongestPacket = 4096;
    // The longest option value: its length is 16 bits, and this leaves room for the padding.
    static constexpr qsizetype kLongestOption = 0xFFFF - 3;
    // How far a pipe's reader may fall behind before the capture stops.
    static constexpr qsizetype kMostWaiting = 1024 * 1024;

    using Clock = std::chrono::system_clock;

    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // Starts a new capture at the path (an old file there is replaced; a named pipe is written as
    // a pipe): the section header and the interface, named `interfaceName` ("EmulTorvel
    // /dev/ttyUSB0") and described by `lineSettings` ("9600 8N1"). On failure returns false and
    // leaves the reason in errorString().
    bool open(const QString &path, const QString &interfaceName, const QString &lineSettings);
    // The same with the section header alone: the interface comes with addInterface(), once the
    // line's port is known. Packets before it are dropped.
    bool open(const QString &path);
    bool isOpen() const { return m_output.isOpen(); }

    // Another interface, for the packets from now on: the line has been opened on a port other
    // than the one the capture names. Does nothing once a write has failed.
    void addInterface(const QString &interfaceName, const QString &lineSettings);
    // The name of the interface the packets go to now; empty before the first.
    QString interfaceName() const { return m_interfaceName; }

    // One frame as it passed on the line, stamped to the microsecond. The comment, when not
    // empty, travels with the packet. Does nothing once a write has failed.
    void packet(Direction direction, const QByteArray &frame, Clock::time_point when,
                const QString &comment = {});
    void packet(Direction direction, const QByteArray &frame, std::int64_t microsecondsSinceEpoch,
                const QString &comment = {});

    // Called once, with the writer's reason, on the first write that fails.
    void setFailureHandler(std::function<void(const QString &)> handler)
    {
        m_onFailure = std::move(handler);
    }
    bool failed() const { return m_failed; }
    QString errorString() const { return m_error; }

    void close();

    // The blocks themselves, for the writer and its tests.
    static QByteArray sectionHeaderBlock();
    static QByteArray interfaceBlock(const QString &interfaceName, const QString &lineSettings);
    static QByteArray packetBlock(Direction direction, const QByteArray &frame,
                                  std::int64_t microsecondsSinceEpoch, const QString &comment,
                                  std::uint32_t interfaceId = 0);

private:
    // Opens the path afresh and writes the header blocks in one write.
    bool start(const QString &path, const QByteArray &header);
    bool write(const QByteArray &block);
    // Hands the pipe what it takes of the bytes waiting for it; false once that fails.
    bool sendWaiting();
    void failWith(const QString &reason);

    FileOutput m_output;
    std::function<void(const QString &)> m_onFailure;
    QString m_error;
    bool m_failed = false;
    // Interfaces written so far; the last one is the packets'.
    std::uint32_t m_interfaces = 0;
    QString m_interfaceName;
    QByteArray m_waiting; // for a pipe that has no room yet
    std::unique_ptr<QSocketNotifier> m_room; // while something waits
};
