#include "consolecore.h"

#include "exchangelog.h"
#include "numbertext.h"

namespace console {

using namespace wire;

ConsoleCore::ConsoleCore(ConsolePanel &panel, SerialPort &port, LogSink &log, Timer &timer1)
    : m_panel(panel), m_port(port), m_log(log), m_timer1(timer1)
{
    m_timer1.setEnabled(false);
}

void ConsoleCore::ComPort1RxChar(int Count)
{
    buffers.receive(m_port, Count);
}

void ConsoleCore::Timer1Timer()
{
    // Off for the whole tick, so ticks never nest (also while the totals box is open), and the
    // next period starts after this tick's work. An error below leaves it off: polling stops
    // until the port is closed and opened again.
    m_timer1.setEnabled(false);
    buffers.checkFirstStage();
    PollCycle();
    m_timer1.setEnabled(true);
}

void ConsoleCore::PollCycle()
{
    if (buffers.RxLen > 0)
        ParseReply();
    else
        NextCmd = CmdStatus; // no usable reply: a pending operator command is lost
    UpdateButtons();
    BuildRequest();
    buffers.SetChecksum();
    if (buffers.TxLen > 0)
        m_port.write(buffers.TxBuf.data(), buffers.TxLen);
    ShowExchange();
    // Whatever is still in the buffer belongs to no request any more.
    buffers.RxLen = 0;
    m_panel.setCallingVisible(PumpState == StateCalling);
    m_panel.setLamp(PumpState > StateCalling ? lkRedLight : lkGreenLight, lsOn);
}

// Second validation stage: a reply is at least 7 bytes and comes from the selected dispenser.
bool ConsoleCore::acceptsReply() const
{
    return buffers.RxLen >= kMinReplyLength && buffers.GetNum(1, 2) == m_panel.address();
}

void ConsoleCore::ParseReply()
{
    // A frame that is too short or from another dispenser changes nothing: the same request
    // (or the operator's pending one) goes out again.
    if (!acceptsReply())
        return;

    const std::string sep = m_panel.decimalSeparator();
    const auto &b = buffers;
    const bool nozzleMatches = b.GetNum(4, 4) == m_panel.nozzle();
    switch (b.RxBuf[3]) {
    case 'S':
        // The nozzle digit of a status reply is not compared with anything.
        PumpState = b.GetNum(4, 4);
        break;
    case 'L':
        if (nozzleMatches) {
            PumpState = b.GetNum(6, 6);
            m_panel.showVolume(formatHundredths(b.GetNum(8, 13), sep));
        }
        break;
    case 'R':
        if (nozzleMatches) {
            PumpState = b.GetNum(6, 6);
            m_panel.showAmount(formatHundredths(b.GetNum(8, 13), sep));
        }
        break;
    case 'T':
        if (nozzleMatches) {
            PumpState = b.GetNum(6, 6);
            m_panel.showAmount(formatHundredths(b.GetNum(8, 13), sep));
            m_panel.showVolume(formatHundredths(b.GetNum(15, 20), sep));
            m_panel.setPriceText(formatHundredths(b.GetNum(22, 25), sep));
            // The transaction has been read: end it, once.
            if (PumpState == StateEnd)
                NextCmd = CmdEndTransaction;
        }
        break;
    case 'C':
        if (nozzleMatches) {
            // Modal: the tick waits here until the operator closes the box.
            m_panel.showMessage("Заправлено с начала эксплуатации "
                                + formatHundredths(b.GetNum(6, 14), sep) + " литров.");
        }
        break;
    case 'Z':
        m_panel.setParameterIndex(b.GetNum(4, 5));
        m_panel.setParameterValueText(std::to_string(b.GetNum(6, 9)));
        if (LastCmd == CmdWriteParameter || LastCmd == CmdReadParameter)
            NextCmd = CmdStatus;
        break;
    default:
        break;
    }

    // Only when neither the operator nor the reply has chosen another request since the last
    // one was built does the reported state decide.
    if (NextCmd == LastCmd)
        NextCmd = ruleFor(PumpState, LastCmd);
    LastCmd = CmdNone;
}

std::int32_t ConsoleCore::ruleFor(std::int32_t pumpState, std::int32_t lastCmd)
{
    switch (pumpState) {
    case StateFuelling:
    case StateStop:
        // Volume and amount alternately, starting with the volume.
        return lastCmd == CmdVolume ? CmdAmount : CmdVolume;
    case StateEnd:
        return CmdTransaction;
    default:
        return CmdStatus;
    }
}

CommandButtons ConsoleCore::buttonsFor(std::int32_t pumpState)
{
    //                                     Пуск   Стоп   7      Total  Read   Write
    switch (pumpState) {
    case StateNone:           return {{false, false, false, false, false, false}, ""};
    case StateIdle:           return {{true,  false, false, true,  true,  true }, kPauseCaption};
    case StateCalling:        return {{true,  false, false, true,  false, false}, kPauseCaption};
    case StateAuthorised:     return {{false, true,  false, false, false, false}, kPauseCaption};
    case StateStarted:        return {{false, false, true,  false, false, false}, kPauseCaption};
    case StateSuspendStarted: return {{false, true,  true,  false, false, false}, kResumeCaption};
    case StateFuelling:       return {{false, false, true,  false, false, false}, kPauseCaption};
    case StateSuspendFueling: return {{false, true,  true,  false, false, false}, kResumeCaption};
    case StateStop:           return {{false, false, false, true,  false, false}, kPauseCaption};
    case StateEnd:            return {{false, false, false, true,  false, false}, kPauseCaption};
    }
    return {};
}

void ConsoleCore::UpdateButtons()
{
    if (PumpState >= StateNone && PumpState <= StateEnd)
        m_panel.setCommandButtons(buttonsFor(PumpState));
}

void ConsoleCore::BuildRequest()
{
    buffers.beginFrame(m_panel.address());
    auto &tx = buffers.TxBuf;
    const std::int32_t cmd = NextCmd;
    if (cmd < CmdStatus || cmd > CmdReadParameter)
        return; // nothing to send: TxLen stays 0

    tx[3] = commandLetter(cmd);
    switch (cmd) {
    case CmdPresetVolume:
    case CmdPresetAmount: {
        tx[4] = static_cast<std::uint8_t>('0' + m_panel.nozzle());
        tx[5] = kSeparator;
        const std::string sep = m_panel.decimalSeparator();
        // The dose first, then the price; each keeps the low digits that fit its field.
        const std::int64_t dose = decimalTextToHundredths(m_panel.doseText(), sep);
        buffers.PutNum(static_cast<std::int32_t>(dose % 1000000), 6, 11);
        tx[12] = kSeparator;
        const std::int64_t price = decimalTextToHundredths(m_panel.priceText(), sep);
        buffers.PutNum(static_cast<std::int32_t>(price % 10000), 13, 16);
        break;
    }
    case CmdTotals:
        tx[4] = static_cast<std::uint8_t>('0' + m_panel.nozzle());
        break;
    case CmdWriteParameter:
        buffers.PutNum(m_panel.parameterIndex(), 4, 5);
        buffers.PutNum(StrToInt(m_panel.parameterValueText()), 6, 9);
        break;
    case CmdReadParameter:
        buffers.PutNum(m_panel.parameterIndex(), 4, 5);
        break;
    default:
        break;
    }
    buffers.TxLen = requestLength(cmd);
    LastCmd = cmd;
}

void ConsoleCore::portOpened()
{
    PumpState = StateNone;
    NextCmd = CmdNone;
    buffers.RxLen = 0;
}

void ConsoleCore::startPolling()
{
    m_timer1.setInterval(PollPeriod);
    m_timer1.setEnabled(true);
}

void ConsoleCore::portClosed()
{
    m_timer1.setEnabled(false);
}

void ConsoleCore::ShowExchange()
{
    m_log.appendLines(exchangeBlock(buffers, PumpState));
}

} // namespace console
