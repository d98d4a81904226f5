#include "console/consolecore.h"

#include "link/error.h"
#include "link/dayclock.h"
#include "link/exchangelog.h"
#include "link/numbertext.h"
#include "link/portreader.h"

#include <algorithm>

namespace console {

using namespace wire;

namespace {

enum class Fit { Fits, TooLarge, NoNumber };

bool allDigits(const std::string &text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A price or dose text against the largest value of its field. Digits too many even to be read
// are too large as well.
Fit fitHundredths(const std::string &text, const std::string &separator, Field field)
{
    try {
        return decimalTextToHundredths(text, separator) > field.largest() ? Fit::TooLarge
                                                                          : Fit::Fits;
    } catch (const ConvertError &) {
        // Digits around at most one separator, but too many to be read.
        std::string digits;
        bool separatorSeen = false;
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t n = separatorSeen ? 0 : decimalSeparatorAt(text, i, separator);
            separatorSeen = separatorSeen || n > 0;
            digits += n > 0 ? std::string() : text.substr(i, 1);
            i += n > 0 ? n : 1;
        }
        return allDigits(digits) ? Fit::TooLarge : Fit::NoNumber;
    }
}

// The parameter value the same way: a negative integer, or one outside the 32-bit range, does
// not fit either.
Fit fitInteger(const std::string &text, Field field)
{
    try {
        const std::int32_t value = StrToInt(text);
        return value < 0 || value > field.largest() ? Fit::TooLarge : Fit::Fits;
    } catch (const ConvertError &) {
        const bool signed_ = !text.empty() && (text[0] == '+' || text[0] == '-');
        return allDigits(signed_ ? text.substr(1) : text) ? Fit::TooLarge : Fit::NoNumber;
    }
}

} // namespace

ConsoleCore::ConsoleCore(ConsolePanel &panel, SerialPort &port, LogSink &log, Timer &pollTimer)
    : m_panel(panel)
    , m_port(port)
    , m_log(log)
    , m_pollTimer(pollTimer)
    , m_dayClock(&LocalDayClock::instance())
    , m_timeLines(*m_dayClock)
{
    m_pollTimer.setEnabled(false);
}

void ConsoleCore::ComPort1RxChar(int Count)
{
    const bool first = buffers.RxLen == 0;
    receiveWaiting(m_port, Count, buffers);
    if (first && buffers.RxLen > 0)
        m_firstByteAt = m_clock->microseconds();
}

void ConsoleCore::setClock(const Clock &clock)
{
    m_clock = &clock;
}

// What came of the request sent at the last tick, before the frame is judged for the poll cycle.
//
// The console takes whatever arrived since the last tick as the reply to the request sent then;
// the statistics look closer at its letter. A dispenser answers its requests in order, and each
// reply carries its request's letter (or says S or Z for the commands that answer so, see
// answersRequest). A reply that cannot answer the request just sent, but can answer an earlier
// one still unanswered, has come late: it is counted against that request, among its replies,
// with its time from that request's end, that request's "missing" taken back, and the request
// just sent counted missing, as nothing came for it in its period. A reply that answers neither is
// foreign, counted apart, and the request just sent is missing as well (until its own reply comes
// late). Where one letter answers both (status polling: S after S), a reply one period late cannot
// be told from a lost reply followed by a prompt one, the bytes being the same: it is taken as the
// reply to the request just sent.
void ConsoleCore::countReply()
{
    if (!m_awaiting)
        return;
    m_awaiting = false;
    LetterStatistics &s = stats.forLetter(m_awaitingLetter);
    if (buffers.RxLen == 0) {
        ++s.missing;
        ++m_silence.missing;
        rememberUnanswered();
        return;
    }
    if (const std::optional<Rejection> why = replyRejection()) {
        ++s.rejected[static_cast<std::size_t>(*why)];
        ++m_silence.rejected[static_cast<std::size_t>(*why)];
        return;
    }
    m_silence = {};
    if (answersRequest(buffers.RxBuf[Envelope::Letter], m_awaitingLetter)) {
        ++s.replies;
        s.latency.add(m_firstByteAt - m_requestEndAt);
        // Answered in order: nothing asked before this request is answered any more.
        m_unanswered.clear();
        return;
    }
    countLateOrForeign(s);
}

std::optional<Rejection> ConsoleCore::replyRejection() const
{
    std::optional<Rejection> why = firstStageRejection(buffers.RxBuf.data(), buffers.RxLen);
    if (!why && buffers.RxLen < kMinReplyLength)
        why = Rejection::Length;
    else if (!why && !acceptsReply())
        why = Rejection::Address;
    return why;
}

void ConsoleCore::countLateOrForeign(LetterStatistics &request)
{
    const std::uint8_t letter = buffers.RxBuf[Envelope::Letter];
    for (auto it = m_unanswered.rbegin(); it != m_unanswered.rend(); ++it) {
        if (!answersRequest(letter, it->letter))
            continue;
        // Counted missing at its tick, unless the statistics were cleared since.
        if (LetterStatistics &answered = stats.forLetter(it->letter); answered.missing > 0) {
            --answered.missing;
            ++answered.replies;
            ++answered.late;
            answered.latency.add(m_firstByteAt - it->endAt);
        }
        // This one and every older one are behind the dispenser now.
        m_unanswered.erase(m_unanswered.begin(), it.base());
        ++request.missing;
        rememberUnanswered();
        return;
    }
    // Not this request's reply either: it stays without one, and its own may still come late.
    ++request.foreign;
    ++request.missing;
    rememberUnanswered();
}

void ConsoleCore::rememberUnanswered()
{
    // A reply later than a few periods is no reply to count any more.
    constexpr std::size_t kKept = 4;
    if (m_unanswered.size() == kKept)
        m_unanswered.erase(m_unanswered.begin());
    m_unanswered.push_back({m_awaitingLetter, m_requestEndAt});
}

void ConsoleCore::setAddressState(const AddressState &state)
{
    PumpState = state.PumpState;
    NextCmd = state.NextCmd;
    LastCmd = state.LastCmd;
    m_silence = state.silence;
}

std::string ConsoleCore::silenceText() const
{
    static const char *const reasons[kRejectionKinds] = {"длина", "нет STX", "КС", "два кадра",
                                                         "адрес"};
    std::string text;
    const auto add = [&text](const std::string &part) {
        text += (text.empty() ? "" : ", ") + part;
    };
    if (m_silence.missing > 0)
        add("нет ответа: " + std::to_string(m_silence.missing));
    for (int r = 0; r < kRejectionKinds; ++r) {
        if (const int n = m_silence.rejected[static_cast<std::size_t>(r)]; n > 0)
            add(std::string("отвергнуто (") + reasons[r] + "): " + std::to_string(n));
    }
    return text;
}

void ConsoleCore::Timer1Timer()
{
    // Off for the whole tick, so ticks never nest (also while the totals box is open), and the
    // next period starts after this tick's work. An error below leaves it off: polling stops
    // until the port is closed and opened again.
    m_pollTimer.setEnabled(false);
    struct EndTick
    {
        Rotation *rotation;
        ~EndTick()
        {
            if (rotation)
                rotation->endTick();
        }
    };
    if (m_rotation)
        m_rotation->beginTick();
    const EndTick endTick{m_rotation};
    // Whatever arrived since the last tick is judged now, as one reply (to the dispenser it came
    // from, on a forecourt).
    if (m_notes && buffers.RxLen > 0)
        m_notes->frameEnded(replyRejection());
    countReply();
    try {
        // The answer to a raw frame is shown as it came, whatever it is.
        if (!m_rawAnswerDue)
            buffers.checkFirstStage();
        PollCycle();
    } catch (const PortError &) {
        // The totals box holds the tick while the event loop runs on, so the port can close under
        // it (the line went away). The tick's write to the closed port then fails: that loss has
        // been reported once already, so the tick ends quietly.
        if (m_polling)
            throw;
        return;
    }
    // A port closed during the tick stays closed: polling must not start again. A request still
    // on its way (late or split) starts the next period when its last byte has gone.
    if (m_polling && m_pending.empty())
        m_pollTimer.setEnabled(true);
}

void ConsoleCore::setFaultTimer(Timer &timer)
{
    m_faultTimer = &timer;
    m_faultTimer->setEnabled(false);
}

void ConsoleCore::writeRequest(const std::uint8_t *bytes, int count, const std::string &note)
{
    if (m_notes && !note.empty())
        m_notes->nextWriteNote(note);
    m_port.write(bytes, count);
}

// The request as the fault plan has changed it: spoilt bytes go out at once, late or split ones
// when the fault timer says. It is counted as sent now, and the reply time counts from its last
// byte.
void ConsoleCore::sendFaulted()
{
    const std::uint8_t letter = buffers.TxBuf[Envelope::Letter];
    const Transmission t = faults.apply(letter, buffers.TxBuf.data(), buffers.TxLen);
    m_awaitingLetter = letter;
    m_awaiting = true;
    ++stats.forLetter(letter).requests;
    const int n = static_cast<int>(t.bytes.size());
    const int first = t.splitAt > 0 ? t.splitAt : n;
    const bool split = first < n;
    if (!m_faultTimer || (t.delayMs == 0 && !split)) {
        writeRequest(t.bytes.data(), n, faultNote(t, 0));
        m_requestEndAt = m_clock->microseconds();
    } else {
        const std::int64_t firstAt = m_clock->microseconds() + std::int64_t(t.delayMs) * 1000;
        if (t.delayMs == 0)
            writeRequest(t.bytes.data(), first, faultNote(t, 1));
        else
            m_pending.push_back(
                {firstAt, {t.bytes.begin(), t.bytes.begin() + first}, faultNote(t, split ? 1 : 0)});
        if (split)
            m_pending.push_back({firstAt + std::int64_t(t.gapMs) * 1000,
                                 {t.bytes.begin() + first, t.bytes.end()},
                                 faultNote(t, 2)});
        armFaultTimer();
    }
    if (t.fired.empty())
        ShowExchange();
    else
        logBlock(faultedExchangeBlock(buffers, PumpState, t.bytes, t.fired));
}

void ConsoleCore::armFaultTimer()
{
    // Disabled and enabled again: a new count starts even when the interval stays the same.
    m_faultTimer->setEnabled(false);
    if (m_pending.empty())
        return;
    const std::int64_t wait = m_pending.front().dueAt - m_clock->microseconds();
    m_faultTimer->setInterval(static_cast<int>(std::max<std::int64_t>(1, (wait + 999) / 1000)));
    m_faultTimer->setEnabled(true);
}

void ConsoleCore::FaultTimerTimer()
{
    if (!m_faultTimer)
        return;
    m_faultTimer->setEnabled(false);
    // Everything due within half a millisecond goes now: the timer counts whole milliseconds.
    while (!m_pending.empty() && m_pending.front().dueAt <= m_clock->microseconds() + 500) {
        const Pending p = m_pending.front();
        m_pending.erase(m_pending.begin());
        writeRequest(p.bytes.data(), static_cast<int>(p.bytes.size()), p.note);
    }
    if (!m_pending.empty()) {
        armFaultTimer();
        return;
    }
    // The request is out: its reply time and the next period count from here.
    m_requestEndAt = m_clock->microseconds();
    if (m_polling)
        m_pollTimer.setEnabled(true);
}

// The user's frame in place of the request due: sent as given, logged as sent, and no request of
// the poll cycle's.
void ConsoleCore::sendRawFrame()
{
    const std::vector<std::uint8_t> raw = std::move(*m_raw);
    m_raw.reset();
    if (m_logTimes)
        m_requestStartOfDay = m_dayClock->millisecondsOfDay();
    m_port.write(raw.data(), static_cast<int>(raw.size()));
    m_rawAnswerDue = true;
    logBlock(faultedExchangeBlock(buffers, PumpState, raw, {}));
}

void ConsoleCore::logBlock(const std::string &block)
{
    m_log.appendLines(m_logTimes ? m_timeLines.before(m_requestStartOfDay) + '\n' + block : block);
}

void ConsoleCore::PollCycle()
{
    // The tick after a raw frame: what came back was its answer, shown and not taken; the
    // request chosen before it goes out now, to the dispenser whose turn it was then.
    if (m_rawAnswerDue) {
        m_rawAnswerDue = false;
        sendRequest();
        return;
    }
    if (!m_rotation) {
        takeReply();
        sendRequest();
        return;
    }
    const bool answered = buffers.RxLen > 0 && acceptsReply();
    std::optional<int> otherAddress;
    if (buffers.RxLen >= kMinReplyLength && !answered)
        otherAddress = buffers.get(Envelope::Address);
    takeReply();
    m_rotation->turn(answered, otherAddress);
    sendRequest();
}

void ConsoleCore::takeReply()
{
    if (buffers.RxLen > 0) {
        ParseReply();
        return;
    }
    // No usable reply: the status is asked, whatever was chosen. Between two ticks only the
    // operator changes NextCmd, so an operator's command that differs from the request built
    // last was chosen since: it is never sent, and the operator hears of it.
    if (const std::string button = buttonCaption(NextCmd, PumpState);
        NextCmd != LastCmd && !button.empty())
        m_panel.commandLost(m_panel.address(), NextCmd, button);
    NextCmd = CmdStatus;
}

void ConsoleCore::sendRequest()
{
    if (m_raw) {
        sendRawFrame();
    } else {
        UpdateButtons();
        BuildRequest();
        buffers.SetChecksum();
        if (m_logTimes)
            m_requestStartOfDay = m_dayClock->millisecondsOfDay();
        if (buffers.TxLen > 0 && faults.anyActive()) {
            sendFaulted();
        } else {
            if (buffers.TxLen > 0) {
                m_port.write(buffers.TxBuf.data(), buffers.TxLen);
                // The write returns once the bytes have left: the reply time counts from here.
                m_requestEndAt = m_clock->microseconds();
                m_awaitingLetter = buffers.TxBuf[Envelope::Letter];
                m_awaiting = true;
                ++stats.forLetter(m_awaitingLetter).requests;
            }
            ShowExchange();
        }
    }
    // Whatever is still in the buffer belongs to no request any more.
    buffers.RxLen = 0;
    m_panel.setCallingVisible(PumpState == StateCalling);
    m_panel.setLamp(PumpState > StateCalling ? lkRedLight : lkGreenLight, lsOn);
}

// Second validation stage: a reply is at least 7 bytes and comes from the selected dispenser.
bool ConsoleCore::acceptsReply() const
{
    return buffers.RxLen >= kMinReplyLength && buffers.get(Envelope::Address) == m_panel.address();
}

void ConsoleCore::ParseReply()
{
    // A frame that is too short or from another dispenser changes nothing: the same request
    // (or the operator's pending one) goes out again.
    if (!acceptsReply())
        return;

    const std::string sep = m_panel.decimalSeparator();
    const auto &b = buffers;
    // Every reply but S carries the nozzle at the same offset.
    static_assert(QuantityReply::Nozzle.first == TransactionReply::Nozzle.first
                  && QuantityReply::Nozzle.first == TotalsReply::Nozzle.first);
    const bool nozzleMatches = b.get(QuantityReply::Nozzle) == m_panel.nozzle();
    switch (b.RxBuf[Envelope::Letter]) {
    case 'S':
        // The nozzle digit of a status reply is not compared with anything.
        PumpState = b.get(StatusReply::State);
        break;
    case 'L':
        if (nozzleMatches) {
            PumpState = b.get(QuantityReply::State);
            m_panel.showVolume(formatHundredths(b.get(QuantityReply::Quantity), sep));
        }
        break;
    case 'R':
        if (nozzleMatches) {
            PumpState = b.get(QuantityReply::State);
            m_panel.showAmount(formatHundredths(b.get(QuantityReply::Quantity), sep));
        }
        break;
    case 'T':
        if (nozzleMatches) {
            PumpState = b.get(TransactionReply::State);
            m_panel.showAmount(formatHundredths(b.get(TransactionReply::Amount), sep));
            m_panel.showVolume(formatHundredths(b.get(TransactionReply::Volume), sep));
            m_panel.setPriceText(formatHundredths(b.get(TransactionReply::Price), sep));
            // The transaction has been read: end it, once.
            if (PumpState == StateEnd)
                NextCmd = CmdEndTransaction;
        }
        break;
    case 'C':
        if (nozzleMatches) {
            // Modal: the tick waits here until the operator closes the box.
            m_panel.showMessage("Заправлено с начала эксплуатации "
                                + formatHundredths(b.get(TotalsReply::Counter), sep) + " литров.");
        }
        break;
    case 'Z':
        m_panel.setParameterIndex(b.get(ParameterReply::Number));
        m_panel.setParameterValueText(std::to_string(b.get(ParameterReply::Value)));
        if (LastCmd == CmdWriteParameter || LastCmd == CmdReadParameter)
            NextCmd = CmdStatus;
        break;
    default: break;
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
    case StateEnd: return CmdTransaction;
    default: return CmdStatus;
    }
}

CommandButtons ConsoleCore::buttonsFor(std::int32_t pumpState)
{
    switch (pumpState) {
    case StateNone: return {};
    case StateIdle:
        return {.start = true,
                .totals = true,
                .readParameter = true,
                .writeParameter = true,
                .pauseCaption = kPauseCaption};
    case StateCalling: return {.start = true, .totals = true, .pauseCaption = kPauseCaption};
    case StateAuthorised: return {.stop = true, .pauseCaption = kPauseCaption};
    case StateStarted: return {.pauseResume = true, .pauseCaption = kPauseCaption};
    case StateSuspendStarted:
        return {.stop = true, .pauseResume = true, .pauseCaption = kResumeCaption};
    case StateFuelling: return {.pauseResume = true, .pauseCaption = kPauseCaption};
    case StateSuspendFueling:
        return {.stop = true, .pauseResume = true, .pauseCaption = kResumeCaption};
    case StateStop:
    case StateEnd: return {.totals = true, .pauseCaption = kPauseCaption};
    }
    return {};
}

std::string ConsoleCore::buttonCaption(std::int32_t command, std::int32_t pumpState)
{
    switch (command) {
    case CmdPresetVolume:
    case CmdPresetAmount: return "Пуск";
    case CmdBreak:
        return buttonsFor(pumpState).pauseResume
                && buttonsFor(pumpState).pauseCaption == kPauseCaption
            ? kPauseCaption
            : "Стоп";
    case CmdResume: return kResumeCaption;
    case CmdTotals: return "Total";
    case CmdReadParameter: return "Прочитать";
    case CmdWriteParameter: return "Записать";
    default: return {};
    }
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

    tx[Envelope::Letter] = commandLetter(cmd);
    switch (cmd) {
    case CmdPresetVolume:
    case CmdPresetAmount: {
        buffers.put(PresetRequest::Nozzle, m_panel.nozzle());
        tx[PresetRequest::Separator1] = kSeparator;
        const std::string sep = m_panel.decimalSeparator();
        // The dose first, then the price; each keeps the low digits that fit its field.
        buffers.put(PresetRequest::Limit,
                    decimalTextToHundredths(m_panel.doseText(), sep, kDoseField));
        tx[PresetRequest::Separator2] = kSeparator;
        buffers.put(PresetRequest::Price,
                    decimalTextToHundredths(m_panel.priceText(), sep, kPriceField));
        break;
    }
    case CmdTotals: buffers.put(TotalsRequest::Nozzle, m_panel.nozzle()); break;
    case CmdWriteParameter:
        buffers.put(WriteParameterRequest::Number, m_panel.parameterIndex());
        buffers.put(WriteParameterRequest::Value,
                    StrToInt(m_panel.parameterValueText(), kParameterValueField));
        break;
    case CmdReadParameter:
        buffers.put(ReadParameterRequest::Number, m_panel.parameterIndex());
        break;
    default: break;
    }
    buffers.TxLen = requestLength(cmd);
    LastCmd = cmd;
}

std::string ConsoleCore::Button5Click(bool byVolume)
{
    const std::string sep = m_panel.decimalSeparator();
    if (fitHundredths(m_panel.doseText(), sep, PresetRequest::Limit) == Fit::TooLarge)
        return "Доза не может быть больше " + formatHundredths(PresetRequest::Limit.largest(), sep)
            + ".";
    if (fitHundredths(m_panel.priceText(), sep, PresetRequest::Price) == Fit::TooLarge)
        return "Цена не может быть больше " + formatHundredths(PresetRequest::Price.largest(), sep)
            + ".";
    NextCmd = byVolume ? CmdPresetVolume : CmdPresetAmount;
    return {};
}

std::string ConsoleCore::Button10Click()
{
    const std::string value = m_panel.parameterValueText();
    if (value.empty())
        return "Не указан записываемый параметр.";
    if (fitInteger(value, WriteParameterRequest::Value) == Fit::TooLarge)
        return "Значение параметра не может быть больше "
            + std::to_string(WriteParameterRequest::Value.largest()) + ".";
    NextCmd = CmdWriteParameter;
    return {};
}

void ConsoleCore::portOpened()
{
    m_awaiting = false;
    m_rawAnswerDue = false;
    m_pending.clear();
    m_unanswered.clear();
    m_silence = {};
    PumpState = StateNone;
    NextCmd = CmdNone;
    buffers.RxLen = 0;
}

void ConsoleCore::startPolling()
{
    m_pollTimer.setInterval(PollPeriod);
    m_pollTimer.setEnabled(true);
    m_polling = true;
}

void ConsoleCore::portClosed()
{
    m_polling = false;
    m_pollTimer.setEnabled(false);
    // A late request, or the rest of a split one, has no line to go on.
    m_pending.clear();
    if (m_faultTimer)
        m_faultTimer->setEnabled(false);
}

void ConsoleCore::ShowExchange()
{
    logBlock(exchangeBlock(buffers, PumpState));
}

} // namespace console
