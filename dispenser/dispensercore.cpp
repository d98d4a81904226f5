#include "dispenser/dispensercore.h"

#include "link/error.h"
#include "link/exchangelog.h"
#include "link/numbertext.h"

#include <algorithm>

namespace dispenser {

using namespace wire;

namespace {
// Design period of the authorisation and start-delay timers until a preset sets theirs.
constexpr int kDesignTimerPeriodMs = 1000;
} // namespace

DispenserCore::DispenserCore(DispenserPanel &panel, SerialPort &port, LogSink &log,
                             FrameBuffers &line, Timer &authorisation, Timer &startDelay)
    : buffers(line)
    , m_panel(&panel)
    , m_port(port)
    , m_log(log)
    , m_authorisation(authorisation)
    , m_startDelay(startDelay)
{
    m_authorisation.setEnabled(false);
    m_authorisation.setInterval(kDesignTimerPeriodMs);
    m_startDelay.setEnabled(false);
    m_startDelay.setInterval(kDesignTimerPeriodMs);
}

void DispenserCore::takeRequest(std::int64_t lastByteAt, std::optional<std::int32_t> firstByteTime)
{
    m_lastByteAt = lastByteAt;
    m_firstByteTime = firstByteTime;
    ++stats.forLetter(buffers.receivedLetter()).requests;
    ProcessRequest();
}

void DispenserCore::setClock(const Clock &clock)
{
    m_clock = &clock;
}

void DispenserCore::setReplyTimer(Timer &timer)
{
    m_replyTimer = &timer;
    m_replyTimer->setEnabled(false);
}

// Sends a reply now, counting it with the time since the request's last byte.
void DispenserCore::sendReply(const std::uint8_t *bytes, int count, std::uint8_t letter,
                              std::int64_t requestEndAt, const std::string &note)
{
    LetterStatistics &s = stats.forLetter(letter);
    const std::int64_t now = m_clock->microseconds();
    writePart(bytes, count, note);
    ++s.replies;
    s.latency.add(now - requestEndAt);
}

void DispenserCore::writePart(const std::uint8_t *bytes, int count, const std::string &note)
{
    if (m_notes && !note.empty())
        m_notes->nextWriteNote(note);
    m_port.write(bytes, count);
}

// A reply that the fault plan has changed: spoilt bytes go out at once, late or split ones when
// the reply timer says.
void DispenserCore::transmit(const Transmission &t, std::uint8_t letter)
{
    if (t.bytes.empty()) {
        ++stats.forLetter(letter).missing;
        return;
    }
    const int n = static_cast<int>(t.bytes.size());
    const int first = t.splitAt > 0 ? t.splitAt : n;
    if (!m_replyTimer || (t.delayMs == 0 && t.splitAt == 0)) {
        sendReply(t.bytes.data(), n, letter, m_lastByteAt, faultNote(t, 0));
        return;
    }
    const std::int64_t now = m_clock->microseconds();
    const std::int64_t firstAt = now + std::int64_t(t.delayMs) * 1000;
    const bool split = first < n;
    if (t.delayMs == 0)
        sendReply(t.bytes.data(), first, letter, m_lastByteAt, faultNote(t, split ? 1 : 0));
    else
        m_pending.push_back({firstAt,
                             {t.bytes.begin(), t.bytes.begin() + first},
                             letter,
                             true,
                             m_lastByteAt,
                             true,
                             faultNote(t, split ? 1 : 0)});
    if (split)
        m_pending.push_back({firstAt + std::int64_t(t.gapMs) * 1000,
                             {t.bytes.begin() + first, t.bytes.end()},
                             letter,
                             false,
                             0,
                             true,
                             faultNote(t, 2)});
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const Pending &a, const Pending &b) { return a.dueAt < b.dueAt; });
    armReplyTimer();
}

void DispenserCore::armReplyTimer()
{
    // Disabled and enabled again: a new count starts even when the interval stays the same.
    m_replyTimer->setEnabled(false);
    if (m_pending.empty())
        return;
    const std::int64_t wait = m_pending.front().dueAt - m_clock->microseconds();
    m_replyTimer->setInterval(static_cast<int>(std::max<std::int64_t>(1, (wait + 999) / 1000)));
    m_replyTimer->setEnabled(true);
}

void DispenserCore::ReplyTimerTimer()
{
    if (!m_replyTimer)
        return;
    m_replyTimer->setEnabled(false);
    // Everything due within half a millisecond goes now: the timer counts whole milliseconds.
    while (!m_pending.empty() && m_pending.front().dueAt <= m_clock->microseconds() + 500) {
        const Pending p = m_pending.front();
        m_pending.erase(m_pending.begin());
        if (p.firstPart && p.counted)
            sendReply(p.bytes.data(), static_cast<int>(p.bytes.size()), p.letter, p.requestEndAt,
                      p.note);
        else
            writePart(p.bytes.data(), static_cast<int>(p.bytes.size()), p.note);
    }
    armReplyTimer();
}

void DispenserCore::resetStatistics()
{
    stats.reset();
    for (Pending &p : m_pending)
        p.counted = false;
}

void DispenserCore::ProcessRequest()
{
    std::int32_t replyKind = CmdNone;
    buffers.TxLen = 0;

    // The command step is guarded: a failure there (a timer period that is no number, a preset
    // by amount at price 0) logs the request with an empty sent line and ends the processing.
    try {
        handleCommand(replyKind);
    } catch (const std::exception &) {
        buffers.TxLen = 0;
        ++stats.forLetter(buffers.receivedLetter()).missing;
        ShowExchange();
        buffers.RxLen = 0;
        return;
    }

    // From here on nothing is guarded: a parameter field that is no number or a failed write
    // leaves the handler with the request neither answered nor logged, and RxLen kept.
    buffers.TxBuf[Envelope::Stx] = kStx;
    buffers.put(Envelope::Address, m_panel->address());
    buildReply(replyKind);

    m_panel->setStateLabels(State == StateAuthorised, State == StateStop);
    const std::uint8_t letter = buffers.receivedLetter();
    if (buffers.TxLen > 0 && faults.anyActive()) {
        const Transmission t = faults.apply(letter, buffers.TxBuf.data(), buffers.TxLen);
        transmit(t, letter);
        if (t.fired.empty())
            ShowExchange();
        else
            logBlock(faultedExchangeBlock(buffers, State, t.bytes, t.fired));
    } else {
        if (buffers.TxLen > 0)
            sendReply(buffers.TxBuf.data(), buffers.TxLen, letter, m_lastByteAt);
        else
            ++stats.forLetter(letter).missing;
        ShowExchange();
    }

    // In Idle the displays keep what they show (the last transaction after N).
    if (State > StateIdle) {
        const std::string sep = m_panel->decimalSeparator();
        m_panel->showTotals(formatHundredths(Volume, sep), formatHundredths(Money, sep),
                            formatHundredths(Price, sep));
    }
    m_panel->setLamp(State <= StateCalling ? lkGreenLight : lkRedLight, lsOn);
    buffers.RxLen = 0;

    // Fuelling is not timed: every processed request in Fuelling pours one Increment, after the
    // reply, so the reply shows the volume from before this step.
    if (State == StateFuelling)
        fuellingStep();
}

// The command table: rows are the state at the start of the processing, columns the letter.
// Anything not listed under a state is not answered and changes nothing.
void DispenserCore::handleCommand(std::int32_t &replyKind)
{
    const std::uint8_t letter = buffers.RxBuf[Envelope::Letter];
    switch (State) {
    case StateIdle:
        switch (letter) {
        case 'S': replyKind = CmdStatus; break;
        case 'V':
        case 'M': acceptPreset(letter, replyKind); break;
        case 'T': replyKind = CmdTransaction; break;
        case 'C':
            if (buffers.get(TotalsRequest::Nozzle) == m_panel->nozzle())
                replyKind = CmdTotals;
            break;
        case 'W': {
            const std::int32_t index = buffers.get(WriteParameterRequest::Number);
            if (index >= 0 && index < kParameterCount)
                m_panel->setParameterText(
                    index, std::to_string(buffers.get(WriteParameterRequest::Value)));
            replyKind = CmdReadParameter;
            break;
        }
        case 'Z': replyKind = CmdReadParameter; break;
        }
        break;
    case StateCalling:
        switch (letter) {
        case 'S': replyKind = CmdStatus; break;
        case 'V':
        case 'M': acceptPreset(letter, replyKind); break;
        case 'T': replyKind = CmdTransaction; break;
        case 'C': replyKind = CmdTotals; break; // nozzle not compared
        }
        break;
    case StateAuthorised:
        switch (letter) {
        case 'S': replyKind = CmdStatus; break;
        // Cancels the authorisation; Timer2 keeps running and its next expiry ends whatever
        // authorisation is then in force.
        case 'B':
            State = StateIdle;
            replyKind = CmdStatus;
            break;
        }
        break;
    case StateStarted:
        switch (letter) {
        case 'S': replyKind = CmdStatus; break;
        case 'B':
            m_startDelay.setEnabled(false);
            State = StateSuspendStarted;
            replyKind = CmdStatus;
            break;
        }
        break;
    case StateSuspendStarted:
        switch (letter) {
        case 'S': replyKind = CmdStatus; break;
        // Back to Started without the start delay: Timer3 was stopped by the pause.
        case 'G':
            State = StateStarted;
            replyKind = CmdStatus;
            break;
        case 'B':
            State = StateCalling;
            replyKind = CmdStatus;
            break;
        }
        break;
    case StateFuelling:
        switch (letter) {
        case 'S': replyKind = CmdStatus; break;
        case 'B':
            State = StateSuspendFueling;
            replyKind = CmdStatus;
            break;
        case 'L': replyKind = CmdVolume; break;
        case 'R': replyKind = CmdAmount; break;
        }
        break;
    case StateSuspendFueling:
        switch (letter) {
        case 'S': replyKind = CmdStatus; break;
        case 'G':
            State = StateFuelling;
            replyKind = CmdStatus;
            break;
        case 'B':
            State = StateStop;
            replyKind = CmdStatus;
            break;
        case 'L': replyKind = CmdVolume; break;
        case 'R': replyKind = CmdAmount; break;
        }
        break;
    case StateStop:
        switch (letter) {
        case 'S': replyKind = CmdStatus; break;
        case 'L': replyKind = CmdVolume; break;
        case 'R': replyKind = CmdAmount; break;
        case 'C': replyKind = CmdTotals; break;
        }
        break;
    case StateEnd:
        switch (letter) {
        case 'S': replyKind = CmdStatus; break;
        case 'L': replyKind = CmdVolume; break;
        case 'R': replyKind = CmdAmount; break;
        case 'T': replyKind = CmdTransaction; break;
        case 'C': replyKind = CmdTotals; break;
        // Volume, amount and price stay, so a T in Idle reports the last transaction.
        case 'N':
            State = StateIdle;
            replyKind = CmdStatus;
            break;
        }
        break;
    }
}

// A preset (V by volume, M by amount) in Idle or Calling.
void DispenserCore::acceptPreset(std::uint8_t letter, std::int32_t &replyKind)
{
    ReqNozzle = buffers.get(PresetRequest::Nozzle);
    if (ReqNozzle != m_panel->nozzle()) {
        if (State == StateCalling)
            replyKind = CmdStatus;
        return;
    }
    const bool fromIdle = State == StateIdle;
    State = fromIdle ? StateAuthorised : StateStarted;
    if (letter == 'V') {
        LimitVolume = buffers.get(PresetRequest::Limit);
        Price = buffers.get(PresetRequest::Price);
    } else {
        const std::int64_t amount = buffers.get(PresetRequest::Limit);
        Price = buffers.get(PresetRequest::Price);
        if (Price == 0)
            throw Error("Division by zero");
        LimitVolume = static_cast<std::int32_t>(amount * 100 / Price);
    }
    // Authorised waits for the nozzle for Max_Auth_Timer; Started begins to pour after
    // Max_Fill_Time.
    if (fromIdle)
        startTimer(m_authorisation, MaxAuthTimer);
    else
        startTimer(m_startDelay, MaxFillTime);
    replyKind = CmdStatus;
    Volume = 0;
    Money = 0;
}

void DispenserCore::buildReply(std::int32_t replyKind)
{
    auto &tx = buffers.TxBuf;
    const int nozzle = m_panel->nozzle();
    switch (replyKind) {
    case CmdStatus:
        tx[Envelope::Letter] = 'S';
        buffers.put(StatusReply::State, State);
        // The nozzle digit only while the nozzle is lifted.
        buffers.put(StatusReply::Nozzle, NozzleUp ? nozzle : 0);
        buffers.TxLen = StatusReply::Length;
        break;
    case CmdVolume:
    case CmdAmount:
        tx[Envelope::Letter] = replyKind == CmdVolume ? 'L' : 'R';
        buffers.put(QuantityReply::Nozzle, nozzle);
        tx[QuantityReply::Marker] = kReplyMarker;
        buffers.put(QuantityReply::State, State);
        tx[QuantityReply::Separator] = kSeparator;
        buffers.put(QuantityReply::Quantity, replyKind == CmdVolume ? Volume : Money);
        buffers.TxLen = QuantityReply::Length;
        break;
    case CmdTransaction:
        tx[Envelope::Letter] = 'T';
        buffers.put(TransactionReply::Nozzle, nozzle);
        tx[TransactionReply::Marker] = kReplyMarker;
        buffers.put(TransactionReply::State, State);
        tx[TransactionReply::Separator1] = kSeparator;
        buffers.put(TransactionReply::Amount, Money);
        tx[TransactionReply::Separator2] = kSeparator;
        buffers.put(TransactionReply::Volume, Volume);
        tx[TransactionReply::Separator3] = kSeparator;
        buffers.put(TransactionReply::Price, Price);
        buffers.TxLen = TransactionReply::Length;
        break;
    case CmdTotals:
        tx[Envelope::Letter] = 'C';
        buffers.put(TotalsReply::Nozzle, nozzle);
        tx[TotalsReply::Separator] = kSeparator;
        buffers.put(TotalsReply::Counter, kTotalsCounter);
        buffers.TxLen = TotalsReply::Length;
        break;
    case CmdReadParameter: {
        // Answers both W and Z; after a W the field already holds the value written. The number
        // bytes go back as they came, digits or not.
        tx[Envelope::Letter] = 'Z';
        for (int i = ParameterReply::Number.first; i <= ParameterReply::Number.last; ++i)
            tx[i] = buffers.RxBuf[i];
        const std::int32_t index = buffers.get(ReadParameterRequest::Number);
        std::int32_t value = 0;
        if (index >= 0 && index < kParameterCount)
            value = parameterValue(index);
        else if (buffers.RxBuf[Envelope::Letter] == 'W')
            value = buffers.get(WriteParameterRequest::Value);
        // A Z for a parameter this dispenser does not have reads as 0000.
        buffers.put(ParameterReply::Value, value);
        buffers.TxLen = ParameterReply::Length;
        break;
    }
    default: return; // no reply
    }
    buffers.SetChecksum();
}

std::int32_t DispenserCore::parameterValue(int index) const
{
    return StrToInt(m_panel->parameterText(index), kParameterNames[index]);
}

void DispenserCore::startTimer(Timer &timer, ParameterIndex period)
{
    timer.setInterval(parameterValue(period));
    timer.setEnabled(true);
}

void DispenserCore::fuellingStep()
{
    // 64-bit, so that no increment passes the limit and no amount wraps.
    std::int64_t volume = std::int64_t(Volume) + Increment;
    if (volume >= LimitVolume) {
        volume = LimitVolume;
        State = StateStop;
    }
    Volume = static_cast<std::int32_t>(volume);
    Money = static_cast<std::int32_t>(std::int64_t(Volume) * Price / 100);
}

void DispenserCore::Button5Click()
{
    if (!NozzleUp) {
        NozzleUp = true;
        m_panel->setNozzleButtonCaption(kNozzleDownCaption);
        if (State == StateIdle)
            State = StateCalling;
        if (State == StateAuthorised) {
            State = StateStarted;
            m_authorisation.setEnabled(false);
            startTimer(m_startDelay, MaxFillTime);
        }
    } else {
        NozzleUp = false;
        m_panel->setNozzleButtonCaption(kNozzleUpCaption);
        switch (State) {
        case StateCalling: State = StateIdle; break;
        case StateStarted:
            // Timer3 keeps running; its expiry does nothing unless Started again by then.
            State = StateAuthorised;
            startTimer(m_authorisation, MaxAuthTimer);
            break;
        case StateSuspendStarted: State = StateIdle; break;
        case StateFuelling:
        case StateSuspendFueling:
        case StateStop: State = StateEnd; break;
        }
    }
}

void DispenserCore::Timer2Timer()
{
    // In any other state the timer keeps running.
    if (State == StateAuthorised) {
        m_authorisation.setEnabled(false);
        State = StateIdle;
    }
}

void DispenserCore::Timer3Timer()
{
    m_startDelay.setEnabled(false);
    if (State == StateStarted)
        State = StateFuelling;
}

void DispenserCore::prepareOpening(const std::string &incrementText)
{
    State = StateIdle;
    Increment = StrToInt(incrementText, kIncrementField);
}

void DispenserCore::portOpened()
{
    m_pending.clear();
    NozzleUp = false;
    ReqNozzle = 0;
    State = StateIdle;
    Volume = 0;
    Money = 0;
    Price = 0;
}

void DispenserCore::portClosed()
{
    // Replies still waiting for their time are not sent on a closed port.
    m_pending.clear();
    if (m_replyTimer)
        m_replyTimer->setEnabled(false);
    m_authorisation.setEnabled(false);
    m_startDelay.setEnabled(false);
}

void DispenserCore::ShowExchange()
{
    logBlock(exchangeBlock(buffers, State));
}

void DispenserCore::logBlock(const std::string &block)
{
    if (!m_firstByteTime) {
        m_log.appendLines(block);
        return;
    }
    const std::string time =
        m_timeLines ? m_timeLines->before(*m_firstByteTime) : timeLine(*m_firstByteTime);
    m_log.appendLines(time + '\n' + block);
}

} // namespace dispenser
