#pragma once
// The console: master of the link. One request per tick of the poll timer; whatever arrived
// since the previous tick is the reply to the previous request. Plain C++; the window forwards its
// events here.

#include "consolepanel.h"
#include "framebuffers.h"
#include "interfaces.h"
#include "protocol.h"

#include <cstdint>
#include <string>

namespace console {

inline constexpr const char *kPauseCaption = "Пауза";
inline constexpr const char *kResumeCaption = "Далее";

class ConsoleCore
{
public:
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
    // The next-command rule: what to send when nothing else has been chosen.
    static std::int32_t ruleFor(std::int32_t pumpState, std::int32_t lastCmd);

    std::int32_t PumpState = 0;
    std::int32_t NextCmd = 0;
    std::int32_t LastCmd = 0;
    std::int32_t PollPeriod = 0;
    wire::FrameBuffers buffers;

private:
    bool acceptsReply() const;

    ConsolePanel &m_panel;
    wire::SerialPort &m_port;
    wire::LogSink &m_log;
    wire::Timer &m_pollTimer;
    // Between startPolling() and portClosed().
    bool m_polling = false;
};

} // namespace console
