/*
 * Builds request frames, sends them over the line and judges what comes back, throwing a
 * CaseFailure at the first check that fails. A request passes through pauseBeforeWrite, is
 * recorded and written, and collect then gathers the reply; judgeReply checks its bytes before
 * fields are read from them. Status polling, the way home and the parameter functions are built on
 * that path. They share the time of the last activity, which spaces the requests, and the list of
 * recorded frames. A case that calls useParameter needs finish afterwards, and settle gathers late
 * bytes once a case has failed.
 */
#include "check/session.h"

#include "link/framebuffers.h"

#include <algorithm>
#include <cstdio>

namespace check {

namespace {

// The line's clock counts microseconds and the settings hold milliseconds: a window of 300 becomes
// 300,000.
constexpr std::int64_t kMs = 1000;
// A whole reply is closed by this much silence after it: what trails it is part of the answer.
constexpr std::int64_t kTrailingSilence = wire::kEndOfFrameSilenceMs * kMs;
// Between two status requests while waiting for a state: about a console's pace.
constexpr int kStatusPauseMs = 100;
// Enough steps to bring any state back to Idle (Fuelling: B, B, nozzle, N), with room.
constexpr int kHomeSteps = 10;

// TxLen must be set before this call, as it is the number of bytes copied out. The checksum is set
// before the copy, so the returned bytes carry it.
Bytes finished(wire::FrameBuffers &frame)
{
    frame.SetChecksum();
    return Bytes(frame.TxBuf.begin(), frame.TxBuf.begin() + frame.TxLen);
}

std::string letterText(std::uint8_t letter)
{
    return std::string(1, char(letter));
}

} // namespace

const char *stepText(Step step)
{
    switch (step) {
    case Step::NozzleUp: return "lift the nozzle";
    case Step::NozzleDown: return "hang the nozzle up";
    }
    return "";
}

// Bytes 0x02 and 0x0A give "02 0A". An empty frame gives a word, so a message about missing bytes
// does not end in a blank.
std::string hex(const Bytes &bytes)
{
    if (bytes.empty())
        return "nothing";
    std::string text;
    char digits[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        if (!text.empty())
            text += ' ';
        text += digits;
    }
    return text;
}

// Loads the reply into a frame's receive side, so that the wire layer does the decoding. The copy
// is capped at the buffer's size, which keeps an overlong reply from running past it. Nothing is
// validated here: judgeReply does that before it hands out a Reply.
std::int32_t Reply::get(wire::Field field) const
{
    wire::FrameBuffers frame;
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), frame.RxBuf.size()),
                frame.RxBuf.begin());
    frame.RxLen = std::int32_t(std::min<std::size_t>(bytes.size(), wire::kMaxFrameLength));
    return frame.get(field);
}

// The wall clock's offset is taken once per session, so recorded wall times keep the spacing of
// the monotonic clock even if the system clock is set during the case.
Session::Session(Line &line, Operator &person, const Settings &settings)
    : m_line(line)
    , m_person(person)
    , m_settings(settings)
    , m_wallOffset(line.wallNow() - line.now())
{
}

// ---- Requests ----

Bytes Session::plain(std::uint8_t letter) const
{
    wire::FrameBuffers frame;
    frame.beginFrame(m_settings.address);
    frame.TxBuf[wire::Envelope::Letter] = letter;
    frame.TxLen = wire::PlainRequest::Length;
    return finished(frame);
}

// The nozzle comes from the caller and not from the settings, so a case can name a nozzle other
// than the unit's. The separators are stored one by one, since put fills just the numeric fields.
Bytes Session::preset(std::uint8_t letter, int nozzle, std::int64_t limit, std::int64_t price) const
{
    using L = wire::PresetRequest;
    wire::FrameBuffers frame;
    frame.beginFrame(m_settings.address);
    frame.TxBuf[wire::Envelope::Letter] = letter;
    frame.put(L::Nozzle, nozzle);
    frame.TxBuf[L::Separator1] = wire::kSeparator;
    frame.put(L::Limit, limit);
    frame.TxBuf[L::Separator2] = wire::kSeparator;
    frame.put(L::Price, price);
    frame.TxLen = L::Length;
    return finished(frame);
}

Bytes Session::totals(int nozzle) const
{
    wire::FrameBuffers frame;
    frame.beginFrame(m_settings.address);
    frame.TxBuf[wire::Envelope::Letter] = 'C';
    frame.put(wire::TotalsRequest::Nozzle, nozzle);
    frame.TxLen = wire::TotalsRequest::Length;
    return finished(frame);
}

Bytes Session::writeParameter(int number, int value) const
{
    using L = wire::WriteParameterRequest;
    wire::FrameBuffers frame;
    frame.beginFrame(m_settings.address);
    frame.TxBuf[wire::Envelope::Letter] = 'W';
    frame.put(L::Number, number);
    frame.put(L::Value, value);
    frame.TxLen = L::Length;
    return finished(frame);
}

Bytes Session::readParameter(int number) const
{
    wire::FrameBuffers frame;
    frame.beginFrame(m_settings.address);
    frame.TxBuf[wire::Envelope::Letter] = 'Z';
    frame.put(wire::ReadParameterRequest::Number, number);
    frame.TxLen = wire::ReadParameterRequest::Length;
    return finished(frame);
}

// Builds the answer to expect, not a request. With nozzle 2 in the settings, a lifted nozzle gives
// the digit 2 and a hung one 0.
Bytes Session::statusReply(int state, bool nozzleUp) const
{
    wire::FrameBuffers frame;
    frame.beginFrame(m_settings.address);
    frame.TxBuf[wire::Envelope::Letter] = 'S';
    frame.put(wire::StatusReply::State, state);
    frame.put(wire::StatusReply::Nozzle, nozzleUp ? m_settings.nozzle : 0);
    frame.TxLen = wire::StatusReply::Length;
    return finished(frame);
}

// ---- Exchanges ----

void Session::record(bool sent, const Bytes &bytes, std::int64_t at, const std::string &note)
{
    m_recorded.push_back({sent, bytes, at, wall(at), note});
}

// Keeps the turnaround by listening instead of sleeping, so bytes that arrive during the pause are
// noticed. Before the session's first activity m_lastActivity is -1 and there is no pause.
void Session::pauseBeforeWrite()
{
    if (m_lastActivity < 0)
        return;
    const std::int64_t until = m_lastActivity + m_settings.turnaroundMs * kMs;
    Bytes stray;
    const std::int64_t at = m_line.waitForBytes(until, stray);
    if (at < 0)
        return;
    // More bytes after a reply was closed, or before any request: a dispenser speaks only when
    // asked.
    while (m_line.waitForBytes(std::max(until, m_line.now() + kTrailingSilence), stray) >= 0) { }
    // The loop has gathered the rest up to a silence, so the bytes become one record, timed at the
    // first arrival. Moving m_lastActivity before the throw makes a restoring request after this
    // failure keep its turnaround too.
    record(false, stray, at, "arrived unasked");
    m_lastActivity = m_line.now();
    fail("the unit sent bytes nobody asked for", "nothing", hex(stray));
}

Exchange Session::exchange(const Bytes &request, const std::string &note)
{
    pauseBeforeWrite();
    Exchange ex;
    ex.request = request;
    ex.writeAt = m_line.now();
    // Recorded before the write, so the request is among the case's frames even when the write
    // fails.
    record(true, request, ex.writeAt, note);
    if (!m_line.write(request))
        fail("the line could not be written", hex(request), "a write error");
    ex.sentAt = m_line.now();
    return collect(std::move(ex));
}

// splitAt must lie between 0 and the request's size, since both parts are cut at that offset. The
// pause between them is spent listening, because bytes arriving then are an answer to an
// unfinished request and end the case.
Exchange Session::exchangeSplit(const Bytes &request, int splitAt, int gapMs, std::int64_t &gap)
{
    pauseBeforeWrite();
    Exchange ex;
    ex.request = request;
    const Bytes first(request.begin(), request.begin() + splitAt);
    const Bytes second(request.begin() + splitAt, request.end());
    const std::int64_t firstAt = m_line.now();
    record(true, first, firstAt, "first part of a split request");
    if (!m_line.write(first))
        fail("the line could not be written", hex(first), "a write error");
    Bytes early;
    const std::int64_t at = m_line.waitForBytes(m_line.now() + gapMs * kMs, early);
    if (at >= 0) {
        record(false, early, at, "arrived before the request was whole");
        fail("the unit answered part of a request", "nothing", hex(early));
    }
    ex.writeAt = m_line.now();
    record(true, second, ex.writeAt, "second part of a split request");
    if (!m_line.write(second))
        fail("the line could not be written", hex(second), "a write error");
    // If the first write starts at 0 ms and the second returns at 23 ms after a 20 ms pause, gap
    // is 23,000 microseconds: it includes the time both writes took.
    ex.sentAt = m_line.now();
    // The most the line can have been silent between the parts: from the first write's start to
    // the second's return, whatever held the runner up in between.
    gap = ex.sentAt - firstAt;
    return collect(std::move(ex));
}

Exchange Session::collect(Exchange ex)
{
    // The window starts when the write returned. With the defaults, a reply complete at 40 ms
    // moves the end of the wait to 65 ms, and trailing bytes at 50 ms move it to 75 ms. A reply
    // complete at 290 ms is still cut off at 300 ms.
    const std::int64_t deadline = ex.sentAt + m_settings.replyWindowMs * kMs;
    std::int64_t until = deadline;
    for (;;) {
        const std::int64_t at = m_line.waitForBytes(until, ex.reply);
        if (at < 0)
            break;
        if (ex.firstAt < 0)
            ex.firstAt = at;
        ex.lastAt = at;
        // The letter can be read only once the reply reaches past its offset. Until then the
        // length is 0, which below means "not whole yet" and leaves the full deadline in force.
        const int whole = ex.reply.size() > std::size_t(wire::Envelope::Letter)
            ? wire::replyLength(ex.reply[wire::Envelope::Letter])
            : 0;
        // A whole reply (by its letter's length) is closed by silence; anything else waits for
        // the end of the console's wait, as a console's receive buffer does.
        until = whole > 0 && ex.reply.size() >= std::size_t(whole)
            ? std::min(deadline, at + kTrailingSilence)
            : deadline;
    }
    // The next turnaround counts from the reply's last byte, or from the end of the wait when
    // nothing came. Whatever arrives counts as a reply here, valid or not; judging it is left to
    // judgeReply.
    if (ex.answered()) {
        record(false, ex.reply, ex.firstAt);
        ++m_replies;
        m_lastActivity = ex.lastAt;
        m_floor += kTrailingSilence; // the unit's end-of-frame silence
    } else {
        m_lastActivity = m_line.now();
        m_floor += m_settings.replyWindowMs * kMs; // the console's whole wait
    }
    return ex;
}

Reply Session::expectReply(const Bytes &request, std::uint8_t letter, const std::string &what)
{
    return judgeReply(exchange(request), letter, what);
}

// The order of the checks matters. An empty reply is reported first, then the length is compared,
// and after that the fixed offsets can be indexed without running past the end.
Reply Session::judgeReply(const Exchange &ex, std::uint8_t letter, const std::string &what)
{
    const Bytes &request = ex.request;
    const int length = wire::replyLength(letter);
    const std::string shape = "a " + std::to_string(length) + "-byte " + letterText(letter)
        + " reply for address " + wire::addressText(m_settings.address);
    if (!ex.answered())
        fail(what + ": no reply within " + std::to_string(m_settings.replyWindowMs) + " ms to "
                 + hex(request),
             shape, "nothing");
    const Bytes &r = ex.reply;
    const std::string got = hex(r);
    require(r.size() == std::size_t(length),
            what + ": the reply has " + std::to_string(r.size()) + " bytes", shape, got);
    require(r[wire::Envelope::Stx] == wire::kStx, what + ": the reply does not start with STX",
            shape, got);
    require(r.back() == wire::FrameBuffers::checkByte(r.data(), int(r.size())),
            what + ": the reply's check byte is wrong", shape, got);
    const std::string address = wire::addressText(m_settings.address);
    require(r[1] == std::uint8_t(address[0]) && r[2] == std::uint8_t(address[1]),
            what + ": the reply carries another address", shape, got);
    require(r[wire::Envelope::Letter] == letter,
            what + ": the reply's letter is " + letterText(r[wire::Envelope::Letter]), shape, got);
    // Every byte between the letter and the check byte is a digit, except the separators and the
    // marker at their fixed offsets.
    for (std::size_t i = wire::Envelope::FirstField; i + 1 < r.size(); ++i) {
        const bool separator = r[i] == wire::kSeparator;
        // The marker is looked for in L, R and T replies alone; in the others the byte at that
        // offset gets the ordinary test. The loop stops before the last byte because a check byte
        // need not be a digit.
        const bool marker = (letter == 'L' || letter == 'R' || letter == 'T')
            && int(i) == wire::QuantityReply::Marker;
        require(separator || marker || (r[i] >= '0' && r[i] <= '9'),
                what + ": byte " + std::to_string(i) + " of the reply is no digit", shape, got);
        if (marker)
            require(r[i] == wire::kReplyMarker, what + ": byte 5 of the reply is not 61", shape,
                    got);
    }
    return Reply{r};
}

// With the defaults a success adds 325 ms to the floor: the whole 300 ms window for the silent
// request and 25 ms for the answered status.
void Session::expectNoReply(const Bytes &request, const std::string &what, const std::string &note)
{
    const Exchange ex = exchange(request, note);
    if (ex.answered())
        fail(what + ": " + hex(request) + " was answered",
             "nothing within " + std::to_string(m_settings.replyWindowMs) + " ms", hex(ex.reply));
    // Silence proves something only from a unit that answers.
    status();
}

int Session::status()
{
    const Reply r = expectReply(plain('S'), 'S', "status");
    const int state = r.get(wire::StatusReply::State);
    require(state >= wire::StateIdle && state <= wire::StateEnd,
            "status: the state digit is " + std::to_string(state), "a state 1 to 9", hex(r.bytes));
    // With nozzle 2 in the settings, the digits 0 and 2 pass and 3 fails the case, whatever the
    // state.
    const int nozzle = r.get(wire::StatusReply::Nozzle);
    require(nozzle == 0 || nozzle == m_settings.nozzle,
            "status: the nozzle digit is " + std::to_string(nozzle),
            "0 or " + std::to_string(m_settings.nozzle), hex(r.bytes));
    return state;
}

void Session::expectStatus(int state, bool nozzleUp, const std::string &what)
{
    const Reply r = expectReply(plain('S'), 'S', what);
    const Bytes want = statusReply(state, nozzleUp);
    require(r.bytes == want, what, hex(want), hex(r.bytes));
}

// Looks at the state digit alone, so the nozzle digit does not affect the result, unlike in
// expectStatus.
void Session::expectStateAfter(const Bytes &request, int state, const std::string &what)
{
    const Reply r = expectReply(request, 'S', what);
    const int got = r.get(wire::StatusReply::State);
    require(got == state,
            what + ": state " + std::to_string(got) + " in place of " + std::to_string(state),
            "state digit " + std::to_string(state), hex(r.bytes));
}

// The state is asked for before the clock is checked, so a timeout of 0 still makes one status
// request, and a state reached during the last pause is seen. An exchange under way is not cut
// short, so the call can outlast timeoutMs. A missing or malformed status reply ends the case at
// once.
int Session::waitForState(std::initializer_list<int> states, int timeoutMs, const std::string &what)
{
    const std::int64_t until = m_line.now() + std::int64_t(timeoutMs) * kMs;
    int state = 0;
    for (;;) {
        state = status();
        if (std::find(states.begin(), states.end(), state) != states.end())
            return state;
        if (m_line.now() >= until)
            break;
        listen(kStatusPauseMs);
    }
    std::string wanted;
    for (int s : states)
        wanted += (wanted.empty() ? "" : " or ") + std::to_string(s);
    fail(what + ": the state is still " + std::to_string(state) + " after "
             + std::to_string(timeoutMs) + " ms",
         "state " + wanted, "state " + std::to_string(state));
}

// Keeps listening to the end of the period even after bytes have come, and joins them into one
// record. Unlike pauseBeforeWrite it does not fail the case: what the bytes mean is left to the
// caller. Silence leaves m_lastActivity as it was.
Bytes Session::listen(int milliseconds)
{
    const std::int64_t until = m_line.now() + std::int64_t(milliseconds) * kMs;
    Bytes heard;
    const std::int64_t at = m_line.waitForBytes(until, heard);
    if (at < 0)
        return heard;
    while (m_line.waitForBytes(until, heard) >= 0) { }
    record(false, heard, at, "arrived unasked");
    m_lastActivity = m_line.now();
    return heard;
}

// ---- Surroundings ----

void Session::perform(Step step)
{
    // The operator returns the reason a step was not done; an empty string means it was done.
    const std::string why = m_person.perform(step, m_settings.operatorTimeoutMs);
    if (!why.empty())
        fail(std::string("the step \"") + stepText(step) + "\" was not done: " + why);
    note(std::string("operator: ") + stepText(step));
}

// Each pass asks for the state and takes one action towards Idle. From Fuelling, the sequence B,
// B, nozzle, N uses four passes and the fifth status returns. The replies to B and N are not
// judged, since the next status shows whether they worked.
void Session::home()
{
    for (int i = 0; i < kHomeSteps; ++i) {
        switch (status()) {
        case wire::StateIdle: return;
        case wire::StateCalling:
        case wire::StateStop: perform(Step::NozzleDown); break;
        case wire::StateAuthorised:
        case wire::StateStarted:
        case wire::StateSuspendStarted:
        case wire::StateFuelling:
        case wire::StateSuspendFueling: exchange(plain('B')); break;
        case wire::StateEnd: exchange(plain('N')); break;
        }
    }
    fail("the unit could not be brought back to Idle", "state 1",
         "state " + std::to_string(status()));
}

void Session::useParameter(int number, int value)
{
    const Reply before = expectReply(readParameter(number), 'Z', "parameter read");
    const int old = before.get(wire::ParameterReply::Value);
    // The first value read is the one kept. If a case changes a parameter from 5 to 7 and then to
    // 9, the second call reads 7, but 5 is what must go back. The entry is added before the write,
    // so a write that goes unconfirmed is undone as well.
    if (std::none_of(m_restore.begin(), m_restore.end(),
                     [number](const auto &r) { return r.first == number; }))
        m_restore.emplace_back(number, old);
    const Reply after = expectReply(writeParameter(number, value), 'Z', "parameter write");
    require(after.get(wire::ParameterReply::Value) == value,
            "parameter " + std::to_string(number) + " not written",
            hex(writeParameter(number, value)), hex(after.bytes));
}

// Without changed parameters this sends nothing and leaves the unit in its present state.
// Otherwise the list is cleared only after the last write: if home or a write throws, the entries
// remain, and the second call that runOne makes from its catch block tries them all again.
void Session::finish()
{
    if (m_restore.empty())
        return;
    home();
    for (const auto &[number, value] : m_restore)
        expectReply(writeParameter(number, value), 'Z', "parameter restored");
    m_restore.clear();
}

// With the default window of 300 ms this takes one wait if the line is silent and at most three,
// 900 ms, if it is not.
void Session::settle()
{
    constexpr int kMostWaits = 3; // a unit that never falls silent has had its chance
    for (int i = 0; i < kMostWaits; ++i) {
        const Bytes late = listen(m_settings.replyWindowMs);
        if (late.empty())
            return;
        // listen has just recorded these bytes, so the last entry is theirs; its note of unasked
        // bytes is replaced.
        m_recorded.back().note = "arrived after the case had failed";
    }
}

// ---- Verdicts ----

void Session::fail(const std::string &message, const std::string &expected,
                   const std::string &received)
{
    CaseFailure failure;
    failure.message = message;
    failure.expected = expected;
    failure.received = received;
    throw failure;
}

// The arguments are evaluated before the condition is tested, so the message texts must be valid
// to build even when the check passes. A check that guards an index therefore has to be an earlier
// call of its own.
void Session::require(bool condition, const std::string &message, const std::string &expected,
                      const std::string &received)
{
    if (!condition)
        fail(message, expected, received);
}

} // namespace check
