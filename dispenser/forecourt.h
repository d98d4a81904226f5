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
#include "dispenser/storedpanel.h"
#include "link/addresslist.h"
#include "link/framebuffers.h"
#include "link/interfaces.h"
#include "link/linenotes.h"
#include "link/linkstats.h"
#include "link/timelines.h"

#include <memory>
#include <string>
#include <vector>

namespace dispenser {

// The list of --addresses, shared with the console.
using wire::parseAddressList;

// Why the forecourt refuses a change asked of it.
enum class Refusal {
    None,
    NoDispenser, // no dispenser has that address
    NotAnAddress, // outside 1..13
    AddressTaken, // another dispenser has it
    AllTaken, // no address is free
    PortOpen, // dispensers leave the line only while the port is closed
    LastStays, // the line keeps one dispenser
    Busy, // a dispenser leaves the line only in Idle (or before the port was first opened)
};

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
    // its panel's; keeping addresses apart is the caller's business (refuseAdding). On an open
    // line it starts as after an opening: Idle, nozzle hung, with the increment of this text
    // (throws wire::ConvertError, adding nothing, for a text that is no number).
    DispenserCore &add(DispenserPanel &panel, wire::Timer &authorisation, wire::Timer &startDelay,
                       const std::string &increment = {});
    void remove(const DispenserCore &dispenser);
    // In the order of their addresses.
    const std::vector<std::unique_ptr<DispenserCore>> &dispensers() const { return m_dispensers; }
    // The dispenser with that address, or none.
    DispenserCore *find(int address) const;
    // The lowest address no dispenser has, or 0 when all are taken.
    int freeAddress() const;

    // The forecourt's rules for whoever shows it: it asks here, does what it is told, and shows
    // the refusals (refusalText).
    //
    // Adding at an address, or at the lowest free one for 0: allowed also on an open line.
    Refusal refuseAdding(int address) const;
    // Removing the dispenser at that address: only while the port is closed, never the last, and
    // only in Idle: one called, authorised or fuelling when the port closed is in the middle of a
    // transaction that removing it would throw away unseen.
    Refusal refuseRemoving(int address) const;
    // Moving a dispenser to another address: never to one that another dispenser has.
    Refusal refuseMoving(const DispenserCore &dispenser, int address) const;
    // A dispenser's panel now says another address: the dispensers keep their order by address.
    void addressChanged();
    // When the dispenser at that address is removed while on show, the one that goes on show in
    // its place: the next by address, or the one before when it is the last; none when it is the
    // only one or there is none at that address.
    const DispenserCore *shownAfterRemoving(int address) const;
    // The refusal as the window says it.
    static std::string refusalText(Refusal why, int address);

    // What a new dispenser's panel starts with: the panel's design values, at its own address.
    void setDesign(const PanelState &design) { m_design = design; }
    // The panel of a dispenser added now at that address: the design's values, and on an open
    // line what the opening showed on the others.
    PanelState startingPanel(int address) const;
    // What an opening shows on a dispenser's panel (totals at zero, the green lamp lit), and what
    // a closing leaves (no state label, the nozzle button to lift, the lamp out in its colour).
    static void showOpening(PanelState &panel);
    static void showClosing(PanelState &panel);
    // Between portOpened() and portClosed().
    bool portOpen() const { return m_open; }

    // What opening the port resets: the frame being collected, and every dispenser (Idle, nozzle
    // hung, no fuelling). A dispenser added to an open line is reset by its own portOpened().
    void portOpened();
    // What closing the port stops: the end of frame and every dispenser's timers.
    void portClosed();

    // The clock for the reply times, for every dispenser, present and future.
    void setClock(const wire::Clock &clock);
    // Who hears where each received frame ended and how it was judged, and what the faults did to
    // every dispenser's replies (the capture); none unless set.
    void setNotes(wire::LineNotes *notes);

    // A time on every block of the log: when on, each request's block follows a line with the
    // local time of the request's first byte, as its receive event took it from the port. Off
    // unless set; the blocks are then exactly the four lines (or five with a fault's line).
    void setLogTimes(bool on) { m_logTimes = on; }
    // The wall clock for those times; the system's unless set.
    void setDayClock(const wire::DayClock &clock)
    {
        m_dayClock = &clock;
        m_timeLines.setClock(clock);
    }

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
    wire::LineNotes *m_notes = nullptr;
    std::vector<std::unique_ptr<DispenserCore>> m_dispensers;
    std::int64_t m_lastByteAt = 0;
    const wire::DayClock *m_dayClock;
    // Shared by the line's dispensers, whose blocks go into the one log.
    wire::TimeLines m_timeLines;
    bool m_logTimes = false;
    std::int32_t m_firstByteTime = 0; // of the frame being collected
    PanelState m_design;
    bool m_open = false;
};

} // namespace dispenser
