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
// The format: little-endian blocks of 32-bit words, each framed by its type and its total length
// at both ends. The link type is the first one reserved for private use (147): the frames carry
// no header of their own, and the dissector in packaging/wireshark reads them from their STX.

#include "log/fileoutput.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

class Capture
{
public:
    enum class Direction {
        Inbound, // received from the line
        Outbound, // sent to the line
        Unknown, // heard on the line, from either end (a listener on a two-wire line)
    };

    static constexpr std::uint16_t kLinkType = 147; // LINKTYPE_USER0

    using Clock = std::chrono::system_clock;

    Capture() = default;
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

    FileOutput m_output;
    std::function<void(const QString &)> m_onFailure;
    QString m_error;
    bool m_failed = false;
    // Interfaces written so far; the last one is the packets'.
    std::uint32_t m_interfaces = 0;
    QString m_interfaceName;
};
