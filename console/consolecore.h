#pragma once
// The console: master of the link. One request per tick of the poll timer; whatever arrived
// since the previous tick is the reply to the previous request. Plain C++; the window forwards its
// events here.

#include "consolepanel.h"
#include "framebuffers.h"
#include "interfaces.h"
#include "protocol.h"

#include <cstdint>

namespace console {

inline constexpr const char *kPauseCaption = "Пауза";
inline constexpr const char *kResumeCaption = "Далее";

class ConsoleCore
{
public:
    ConsoleCore(ConsolePanel &panel, wire::SerialPort &port, wire::LogSink &log,
                wire::Timer &timer1);

    // Receive event: collect what is waiting; the frame ends at the next tick.
    void ComPort1RxChar(int Count);
    // The poll tick. An error leaves it with the poll timer disabled: polling stops.
    void Timer1Timer();

    void PollCycle();
    void ParseReply();
    void BuildRequest();
    void UpdateButtons();
    void ShowExchange();

    // The buttons and states that the operator panel sets.
    void portOpened();     // PumpState, NextCmd and RxLen to 0
    void startPolling();   // Timer1 := PollPeriod, enabled
    void portClosed();     // Timer1 disabled

    // Operator commands: each only chooses the next request.
    void Button5Click(bool byVolume) { NextCmd = byVolume ? wire::CmdPresetVolume : wire::CmdPresetAmount; }
    void Button6Click() { NextCmd = wire::CmdBreak; }
    void Button7Click(const std::string &caption)
    {
        NextCmd = caption == kPauseCaption ? wire::CmdBreak : wire::CmdResume;
    }
    void Button8Click() { NextCmd = wire::CmdTotals; }
    void Button9Click() { NextCmd = wire::CmdReadParameter; }
    void Button10Click() { NextCmd = wire::CmdWriteParameter; }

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
    wire::Timer &m_timer1;
};

} // namespace console
