#pragma once
// One emulated dispenser: the request processor with its
// state machine, the nozzle button, the authorisation and start-delay timers, and the simulated
// fuelling. Plain C++; the window forwards its events here.

#include "dispenser/dispenserpanel.h"
#include "dispenser/faultplan.h"
#include "link/framebuffers.h"
#include "link/interfaces.h"
#include "link/linenotes.h"
#include "link/linkstats.h"
#include "link/protocol.h"
#include "link/timelines.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dispenser {

inline constexpr const char *kNozzleUpCaption = "Nozzle-up  (разрешить заправку)";
inline constexpr const char *kNozzleDownCaption = "Nozzle-down  (запретить заправку)";

enum ParameterIndex { MaxFillTime = 0, MaxAuthTimer = 1, LineFaultTimeout = 2, MinFuelingVol = 3 };
inline constexpr const char *kParameterNames[] = {"Max_Fill_Time", "Max_Auth_Timer",
                                                  "Line_Fault_Timeout", "Min_Fueling_Vol"};
// The increment's field as its label names it, for an error about its text.
inline constexpr const char *kIncrementField = "Приращ. (sL)";

class DispenserCore
{
public:
    // line holds the frames of the line this dispenser is on (see Forecourt, which assembles and
    // validates them); authorisation ends an authorisation that found no nozzle lifted (Timer2),
    // startDelay starts the pouring (Timer3).
    DispenserCore(DispenserPanel &panel, wire::SerialPort &port, wire::LogSink &log,
                  wire::FrameBuffers &line, wire::Timer &authorisation, wire::Timer &startDelay);

    // A validated request addressed to this dispenser, whose last byte came at lastByteAt (µs on
    // the clock): counted, then processed. With firstByteTime (the local time of day of its first
    // byte, in ms) its block in the log follows a line with that time; without, the block is the
    // four lines alone.
    void takeRequest(std::int64_t lastByteAt,
                     std::optional<std::int32_t> firstByteTime = std::nullopt);
    // One validated request addressed to this dispenser.
    void ProcessRequest();
    // Nozzle lifted or hung.
    void Button5Click();
    // Authorisation time over.
    void Timer2Timer();
    // Start delay over.
    void Timer3Timer();

    // What the open button sets before the port opens: Idle, and the increment from its field's
    // text. Throws wire::ConvertError for a text that is no number, with the state already Idle.
    void prepareOpening(const std::string &incrementText);
    // What opening the port resets for this dispenser (after the queues are emptied); the frame
    // being collected is the line's (Forecourt::portOpened).
    void portOpened();
    // What closing the port stops.
    void portClosed();

    void ShowExchange();

    // The panel the processor reads and shows on: the window's controls for the dispenser on
    // show, a stored panel for the others of a forecourt.
    DispenserPanel &panel() const { return *m_panel; }
    void setPanel(DispenserPanel &panel) { m_panel = &panel; }

    // Beyond the protocol: the bench's instruments.
    //
    // Requests received, replies, requests left unanswered, frames rejected and why, and the
    // reply times: from the last byte of a request to the first byte of its reply.
    wire::LinkStatistics stats;
    // Starts the statistics afresh: a reply still on its way, to a request received before, goes
    // out but is not counted, so that the replies never outnumber the requests counted.
    void resetStatistics();
    // Faults put into the replies on purpose; none unless set.
    FaultPlan faults;
    // The clock for the reply times and the late replies; the system's monotonic clock unless set.
    void setClock(const wire::Clock &clock);
    // The one-shot timer for late and split replies. Without it, they go out at once.
    void setReplyTimer(wire::Timer &timer);
    // A late reply, or the second part of a split one, is due.
    void ReplyTimerTimer();
    // Who hears what the faults did to a reply just before it is written (the capture); none
    // unless set.
    void setNotes(wire::LineNotes *notes) { m_notes = notes; }
    // The log's time lines, which say the date when the day changes; the time line alone unless
    // set.
    void setTimeLines(wire::TimeLines *lines) { m_timeLines = lines; }

    // Protocol state. Quantities are in hundredths: centilitres, hundredths of the currency unit.
    std::int32_t State = 0;
    bool NozzleUp = false;
    std::int32_t ReqNozzle = 0;
    std::int32_t LimitVolume = 0;
    std::int32_t Volume = 0;
    std::int32_t Money = 0;
    std::int32_t Price = 0;
    std::int32_t Increment = 0;
    // The line's buffers: the request being processed and the reply being built.
    wire::FrameBuffers &buffers;

private:
    void handleCommand(std::int32_t &replyKind);
    void acceptPreset(std::uint8_t letter, std::int32_t &replyKind);
    void buildReply(std::int32_t replyKind);
    std::int32_t parameterValue(int index) const;
    void startTimer(wire::Timer &timer, ParameterIndex period);
    void fuellingStep();
    void sendReply(const std::uint8_t *bytes, int count, std::uint8_t letter,
                   std::int64_t requestEndAt, const std::string &note = {});
    void writePart(const std::uint8_t *bytes, int count, const std::string &note);
    void transmit(const Transmission &t, std::uint8_t letter);
    void armReplyTimer();
    void logBlock(const std::string &block);

    DispenserPanel *m_panel;
    wire::SerialPort &m_port;
    wire::LogSink &m_log;
    wire::Timer &m_authorisation;
    wire::Timer &m_startDelay;

    struct Pending
    {
        std::int64_t dueAt; // µs on m_clock
        std::vector<std::uint8_t> bytes;
        std::uint8_t letter;
        bool firstPart;
        std::int64_t requestEndAt;
        bool counted; // false once the statistics were reset after its request
        std::string note; // what the faults did, for the capture
    };
    const wire::Clock *m_clock = &wire::SteadyClock::instance();
    wire::Timer *m_replyTimer = nullptr;
    wire::LineNotes *m_notes = nullptr;
    wire::TimeLines *m_timeLines = nullptr;
    std::vector<Pending> m_pending;
    std::int64_t m_lastByteAt = 0;
    std::optional<std::int32_t> m_firstByteTime; // of the request being processed, when logged
};

} // namespace dispenser
