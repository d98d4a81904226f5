#pragma once
// The serial port as the cores see it, with the capture listening in. Every read and write goes
// to the real port unchanged; while a capture runs, what the program writes becomes one packet,
// stamped when the write starts, and what it receives is gathered into packets as the protocol
// frames it: bytes up to 25 ms of silence, stamped at the first byte of the group. The program's
// own verdict (wire::LineNotes, which the cores call) ends a group too, and travels with it as a
// packet comment when the frame was thrown away; a reply changed by a fault carries what the fault
// did. A group ended by silence waits for the verdict, so that the comment can still join it: the
// dispenser gives it at the same 25 ms, the console at its next tick.
//
// A network line's server may tell of errors it saw on the serial line (parity, framing...): they
// go with the packet being received, or the next one, as its comment; the first few of them, and
// how many more came ("… and 9984 more"), so that a line that errs without end still leaves a
// comment a reader takes.
//
// Bytes that keep coming without 25 ms of silence (a line stuck sending, noise) make consecutive
// packets of at most Capture::kLongestPacket, each stamped at its first byte: every byte is kept,
// and a reader takes every packet.
//
// The bytes are those the program read, whatever it then did with them: a frame cut short, two
// joined by too little silence, garbage before a reply, each is in the capture as it came.

#include "link/interfaces.h"
#include "link/linenotes.h"
#include "record/capture.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CapturePort : public wire::SerialPort, public wire::LineNotes
{
public:
    // Microseconds since the epoch: the packets' time stamps.
    using Stamp = std::function<std::int64_t()>;
    static std::int64_t systemMicroseconds();

    // silence: a one-shot timer whose expiry the owner hands to silenceOver(); its interval is
    // set here.
    CapturePort(wire::SerialPort &port, wire::Timer &silence, Stamp now = systemMicroseconds);

    // The capture the packets go to; it records only while open.
    Capture &capture() { return m_capture; }
    // Writes out the groups still held, without a verdict: before the capture stops, and when the
    // port closes.
    void flush();

    // wire::SerialPort
    int read(std::uint8_t *buffer, int maxBytes) override;
    void write(const std::uint8_t *bytes, int count) override;

    // wire::LineNotes
    void frameEnded(std::optional<wire::Rejection> why) override;
    void nextWriteNote(const std::string &note) override;

    // 25 ms without a byte: the group being received is complete.
    void silenceOver();
    // The line's own report, not the program's: the server of a network line saw errors on the
    // serial line ("parity error"). A comment on the packet being received, or else on the next
    // one, before the program's verdict: "line error: parity error".
    void lineErrors(const QString &errors);

private:
    // The line's errors told for one packet: the first ones in words, the rest counted.
    struct LineErrors
    {
        QString text;
        int kept = 0;
        int more = 0;
        void add(const QString &errors);
        QString note() const;
    };
    struct Group
    {
        QByteArray bytes;
        std::int64_t firstAt;
        LineErrors lineErrors;
    };
    bool recording() const { return m_capture.isOpen() && !m_capture.failed(); }
    void writeGroups(const QString &note);

    wire::SerialPort &m_port;
    wire::Timer &m_silence;
    Stamp m_now;
    Capture m_capture;
    std::optional<Group> m_open; // still receiving
    std::vector<Group> m_held; // ended by silence, waiting for the program's verdict
    std::string m_writeNote;
    LineErrors m_lineErrors; // for the next group
};
