#pragma once
// The console: master of the link. One request per tick of the poll timer; whatever arrived
// since the previous tick is the reply to the previous request. Plain C++; the window forwards its
// events here.

#include "console/consolepanel.h"
#include "link/faultplan.h"
#include "link/framebuffers.h"
#include "link/interfaces.h"
#include "link/linenotes.h"
#include "link/linkstats.h"
#include "link/protocol.h"
#include "link/timelines.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace console {

inline constexpr const char *kPauseCaption = "Пауза";
inline constexpr const char *kResumeCaption = "Далее";
// The operator's fields as their labels name them, for errors about their texts.
inline constexpr const char *kPriceField = "Цена 1 литра";
inline constexpr const char *kDoseField = "Доза";
inline constexpr const char *kParameterValueField = "Пармметр";

class ConsoleCore
{
public:
    // On a forecourt the console polls several dispensers in turn, one request per tick. The
    // rotation keeps each one's state of the poll cycle and swaps it in and out around the tick:
    // the reply taken at a tick is the previous request's, so it belongs to the dispenser polled
    // last, and the request sent belongs to the one whose turn it is. With no rotation the console
    // polls the one dispenser of its panel.
    class Rotation
    {
    public:
        virtual ~Rotation() = default;
        // Before the reply is looked at: the state of the dispenser polled last goes in.
        virtual void beginTick() = 0;
        // The reply has been taken (answered: a frame passed both validation stages;
        // otherAddress: the address of a frame that passed all but the address check): its
        // dispenser's state comes out, the state of the one polled now goes in.
        virtual void turn(bool answered, std::optional<int> otherAddress) = 0;
        // The tick is over, also when it ended in an error.
        virtual void endTick() = 0;
    };
    void setRotation(Rotation *rotation) { m_rotation = rotation; }

    ConsoleCore(ConsolePanel &panel, wire::SerialPort &port, wire::LogSink &log,
                wire::Timer &pollTimer);

    // Receive event: collect what is waiting; the frame ends at the next tick.
    void ComPort1RxChar(int Count);
    // The poll tick. An error leaves it with the poll timer disabled: polling stops until the
    // port is opened again. A write that fails because the port closed during the tick (while the
    // totals box was open) is no error: the closing has been reported already.
    void Timer1Timer();

    void PollCycle();
    void ParseReply();
    void BuildRequest();
    void UpdateButtons();
    void ShowExchange();

    // The buttons and states that the operator panel sets.
    void portOpened(); // PumpState, NextCmd and RxLen to 0
    void startPolling(); // Timer1 := PollPeriod, enabled
    void portClosed(); // Timer1 disabled

    // Operator commands: each only chooses the next request. The two that send the operator's
    // values first check that each fits the field it travels in (a larger value would lose its high
    // digits on the way and ask the dispenser for something else); they return the reason for a
    // refusal, which the panel shows, or an empty text when the command is taken. A text that is
    // no number is not judged here: building the request reports it.
    std::string Button5Click(bool byVolume);
    void Button6Click() { NextCmd = wire::CmdBreak; }
    void Button7Click(const std::string &caption)
    {
        NextCmd = caption == kPauseCaption ? wire::CmdBreak : wire::CmdResume;
    }
    void Button8Click() { NextCmd = wire::CmdTotals; }
    void Button9Click() { NextCmd = wire::CmdReadParameter; }
    std::string Button10Click();

    // The enabling table for one reported state.
    static CommandButtons buttonsFor(std::int32_t pumpState);
    // The caption of the button that chooses an operator's command in that state, by the
    // enabling table: B is "Пауза" where the pause button pauses, "Стоп" elsewhere.
    static std::string buttonCaption(std::int32_t command, std::int32_t pumpState);
    // The next-command rule: what to send when nothing else has been chosen.
    static std::int32_t ruleFor(std::int32_t pumpState, std::int32_t lastCmd);

    std::int32_t PumpState = 0;
    std::int32_t NextCmd = 0;
    std::int32_t LastCmd = 0;
    std::int32_t PollPeriod = 0;
    wire::FrameBuffers buffers;

    // Faults put into the requests on purpose; none unless set. A request they make late or split
    // holds the poll: the next tick comes a period after its last byte has gone.
    wire::FaultPlan faults{wire::requestFaultSide()};
    // The one-shot timer for late and split requests. Without it, they go out at once, whole.
    void setFaultTimer(wire::Timer &timer);
    // A late request, or the second part of a split one, is due.
    void FaultTimerTimer();

    // A frame of the user's, bytes as they are, to go out at the next tick in place of the
    // request due then (a frame queued before and not yet sent is replaced). What comes back by
    // the tick after is shown in the log and nothing more: the poll cycle pauses for that
    // exchange (the reply is neither taken nor counted, the raw frame is no request of the
    // statistics) and then sends the request it had chosen, to the dispenser whose turn it was.
    void sendRaw(const std::vector<std::uint8_t> &frame) { m_raw = frame; }
    bool rawQueued() const { return m_raw.has_value(); }

    // Requests sent, their replies, the replies missing or rejected and the reply times: from the
    // end of the request's write to the first byte received after it.
    wire::LinkStatistics stats;
    // The clock for the reply times; the system's monotonic clock unless set.
    void setClock(const wire::Clock &clock);
    // Who hears, at each tick, how what arrived since the last one was judged (the capture); none
    // unless set.
    void setNotes(wire::LineNotes *notes) { m_notes = notes; }

    // A time on every block of the log: when on, each block follows a line with the local time at
    // which the tick's request began to be written (the tick's time when it sends none). Off
    // unless set; the blocks are then exactly the four lines.
    void setLogTimes(bool on) { m_logTimes = on; }
    // The wall clock for those times; the system's unless set.
    void setDayClock(const wire::DayClock &clock)
    {
        m_dayClock = &clock;
        m_timeLines.setClock(clock);
    }

    // The ticks since the last reply that was taken (the panel shows the state it reported):
    // those whose request got nothing, and those whose frame was thrown away, by the reason.
    struct Silence
    {
        int missing = 0;
        std::array<int, wire::kRejectionKinds> rejected{};
        bool operator==(const Silence &) const = default;
    };
    const Silence &silence() const { return m_silence; }
    // The same for the operator: "нет ответа: 12", "отвергнуто (КС): 3", both joined by ", " when
    // both happened; empty while replies come.
    std::string silenceText() const;

    // What the poll cycle keeps for one dispenser.
    struct AddressState
    {
        std::int32_t PumpState = 0;
        std::int32_t NextCmd = 0;
        std::int32_t LastCmd = 0;
        Silence silence;
        bool operator==(const AddressState &) const = default;
    };
    AddressState addressState() const { return {PumpState, NextCmd, LastCmd, m_silence}; }
    void setAddressState(const AddressState &state);

private:
    // Step 1 of the poll cycle: the reply, or its absence, decides the next request.
    void takeReply();
    // Steps 2 to 9: the request goes out and the exchange is shown.
    void sendRequest();
    Rotation *m_rotation = nullptr;

    bool acceptsReply() const;
    // Why what arrived since the last tick is no reply to take, or nothing when it is one.
    std::optional<wire::Rejection> replyRejection() const;
    void countReply();
    void countLateOrForeign(wire::LetterStatistics &request);

    void writeRequest(const std::uint8_t *bytes, int count, const std::string &note);
    void sendFaulted();
    void sendRawFrame();
    void logBlock(const std::string &block);
    void endWrite();

    ConsolePanel &m_panel;
    wire::SerialPort &m_port;
    wire::LogSink &m_log;
    wire::Timer &m_pollTimer;
    // Between startPolling() and portClosed().
    bool m_polling = false;

    const wire::Clock *m_clock = &wire::SteadyClock::instance();
    wire::LineNotes *m_notes = nullptr;
    const wire::DayClock *m_dayClock;
    wire::TimeLines m_timeLines;
    bool m_logTimes = false;
    std::int32_t m_requestStartOfDay = 0; // when this tick's request began to be written
    bool m_awaiting = false; // a request has gone out and its tick has not come yet
    std::uint8_t m_awaitingLetter = 0;
    std::int64_t m_requestEndAt = 0;
    std::int64_t m_firstByteAt = 0;
    // Requests whose tick passed without a reply, oldest first, the last few: a reply that comes
    // late still finds the request it answers here.
    struct Unanswered
    {
        std::uint8_t letter;
        std::int64_t endAt;
    };
    std::vector<Unanswered> m_unanswered;
    void rememberUnanswered();
    Silence m_silence;

    // The parts of a late or split request still to go, in order.
    struct Pending
    {
        std::int64_t dueAt; // µs on m_clock
        std::vector<std::uint8_t> bytes;
        std::string note; // what the faults did, for the capture
    };
    std::vector<Pending> m_pending;
    wire::Timer *m_faultTimer = nullptr;
    void armFaultTimer();
    std::optional<std::vector<std::uint8_t>> m_raw;
    bool m_rawAnswerDue = false; // the raw frame went out at the last tick
};

} // namespace console
