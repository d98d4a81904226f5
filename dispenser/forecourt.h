#pragma once
// The dispenser side of the line: one receive path, and the dispensers that answer on it.
//
// On a forecourt one RS-485 line carries several dispensers, each with its own address, and the
// console polls them in turn. Every dispenser sees every byte, but only the one whose address a
// frame carries answers it. Here the line is assembled and validated once: bytes are collected
// until 25 ms of silence, the frame is checked (length, STX, check byte), and a valid frame goes
// to the dispenser whose address it carries. A frame for an address that no dispenser has is
// dropped without a trace, as a real dispenser drops a frame for another one. With one dispenser
// this is exactly the single dispenser's receive path.

#include "dispenser/dispensercore.h"
#include "link/framebuffers.h"
#include "link/interfaces.h"
#include "link/linkstats.h"

#include <memory>
#include <string>
#include <vector>

namespace dispenser {

inline constexpr int kFirstAddress = 1;
inline constexpr int kLastAddress = 13; // the two address digits of the protocol allow 1..13

// "1-4,7" -> 1 2 3 4 7: addresses and ranges separated by commas, each within 1..13, sorted and
// without repeats. Throws std::invalid_argument with the reason for anything else.
std::vector<int> parseAddressList(const std::string &text);

// "01" for 1: the address as the frames carry it.
std::string addressText(int address);

class Forecourt
{
public:
    // endOfFrame is the line's Timer1: it fires after 25 ms of silence.
    Forecourt(wire::SerialPort &port, wire::LogSink &log, wire::Timer &endOfFrame);

    // Receive event: Count bytes are waiting.
    void ComPort1RxChar(int Count);
    // End of frame: validate, then hand the request to the dispenser it is addressed to.
    void Timer1Timer();

    // A dispenser on the line, with its panel and its two timers (Timer2, Timer3). Its address is
    // its panel's; keeping addresses apart is the caller's business.
    DispenserCore &add(DispenserPanel &panel, wire::Timer &authorisation, wire::Timer &startDelay);
    void remove(const DispenserCore &dispenser);
    // In the order they were added.
    const std::vector<std::unique_ptr<DispenserCore>> &dispensers() const { return m_dispensers; }
    // The dispenser with that address, or none.
    DispenserCore *find(int address) const;
    // The lowest address no dispenser has, or 0 when all are taken.
    int freeAddress() const;

    // What opening the port resets: the frame being collected, and every dispenser (Idle, nozzle
    // hung, no fuelling). A dispenser added to an open line is reset by its own portOpened().
    void portOpened();
    // What closing the port stops: the end of frame and every dispenser's timers.
    void portClosed();

    // The clock for the reply times, for every dispenser, present and future.
    void setClock(const wire::Clock &clock);

    // The frames the line threw away (too short, no STX, wrong check byte, joined, or for an
    // address that no dispenser has); each dispenser counts what it was sent in its own.
    wire::LinkStatistics stats;
    // Everything on the line: the rejected frames and every dispenser's requests and replies.
    wire::LinkStatistics statistics() const;
    void resetStatistics();

    // The line's receive buffer, shared by its dispensers: the frame being collected, and the
    // reply being built.
    wire::FrameBuffers buffers;

private:
    wire::SerialPort &m_port;
    wire::LogSink &m_log;
    wire::Timer &m_endOfFrame;
    const wire::Clock *m_clock = &wire::SteadyClock::instance();
    std::vector<std::unique_ptr<DispenserCore>> m_dispensers;
    std::int64_t m_lastByteAt = 0;
};

} // namespace dispenser
