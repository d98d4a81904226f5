// The cases a dispenser must pass, with the runner playing its console.

#include "check/cases.h"
#include "check/spoiltframes.h"

#include <algorithm>
#include <cstdint>

namespace check {

namespace {

using wire::ParameterReply;
using wire::QuantityReply;
using wire::StatusReply;
using wire::TotalsReply;
using wire::TransactionReply;

// Microseconds in a millisecond: the line's clock and the deadlines built on it count
// microseconds, the settings milliseconds, so 300 ms becomes 300000.
constexpr std::int64_t kMs = 1000;
// The cases use parameter 0 as the start delay, the time spent in Started before Fuelling,
// whatever its name suggests.
constexpr int kMaxFillTime = 0; // parameter numbers
constexpr int kMaxAuthTimer = 1;
// A start delay short enough to keep the cases quick, long enough to be seen as Started first.
constexpr int kShortStartMs = 300;
constexpr int kShortAuthMs = 600;
// A start delay no case waits out: Started stays Started while the case pauses and resumes.
constexpr int kLongestStartMs = 9999;
// Room above a timer's period for the polls that see its effect.
constexpr int kTimerSlackMs = 5000;

std::string ms(std::int64_t microseconds)
{
    const std::int64_t tenths = microseconds / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

// A nozzle number that differs from the unit's own and does not go past 6: nozzle 2 gives 3,
// nozzle 6 gives 5.
int otherNozzle(const Session &s)
{
    return s.settings().nozzle == 6 ? 5 : s.settings().nozzle + 1;
}

// Idle → Calling: the nozzle lifted, and the status reply says so.
void lift(Session &s)
{
    s.perform(Step::NozzleUp);
    // The flag tells whether the reply must show the nozzle lifted: true here and in Started,
    // Fuelling or Stop, false in Idle, Authorised and End.
    s.expectStatus(wire::StateCalling, true, "after the nozzle was lifted");
}

// From Idle to a fuelling under way (or already stopped at its limit): a short start delay, the
// nozzle lifted, the preset; the state once the start delay has passed.
int startFuelling(Session &s, std::uint8_t letter, std::int64_t limit, std::int64_t price)
{
    // The delay has to be written before the lift, since a W in Calling gets no reply (see
    // callingRequests).
    s.useParameter(kMaxFillTime, kShortStartMs);
    lift(s);
    s.expectStateAfter(s.preset(letter, s.settings().nozzle, limit, price), wire::StateStarted,
                       "preset in Calling");
    s.addFloor(kShortStartMs * kMs);
    // Stop is accepted as well because a small preset may reach its limit between two polls. The
    // caller gets the state back and must check it if it needs a fuelling still under way. The
    // wait ends after 300 + 5000 ms.
    return s.waitForState({wire::StateFuelling, wire::StateStop}, kShortStartMs + kTimerSlackMs,
                          "the start delay");
}

// The readings of one fuelling. They alternate starting with the volume, so volumes holds as many
// entries as amounts or one more, and both have at least one when followToStop returns.
struct Progress
{
    std::vector<std::int32_t> volumes; // each L reply's, in order
    std::vector<std::int32_t> amounts; // each R reply's
};

// Reads volume and amount alternately, as a console follows a fuelling, until the state is Stop.
// Every reply must carry the nozzle and a state of the fuelling.
Progress followToStop(Session &s)
{
    Progress p;
    // One deadline for the whole fuelling, not for a single reply.
    const std::int64_t until = s.line().now() + s.settings().fuellingTimeoutMs * kMs;
    for (bool volume = true;; volume = !volume) {
        const std::uint8_t letter = volume ? 'L' : 'R';
        const Reply r = s.expectReply(s.plain(letter), letter, "fuelling read");
        s.require(r.get(QuantityReply::Nozzle) == s.settings().nozzle,
                  "fuelling read: the nozzle digit is not the dispenser's",
                  "nozzle " + std::to_string(s.settings().nozzle), hex(r.bytes));
        const int state = r.get(QuantityReply::State);
        // Only Fuelling and Stop will do: a pause or an End seen here means the unit left the
        // fuelling without being told to.
        s.require(state == wire::StateFuelling || state == wire::StateStop,
                  "fuelling read: state " + std::to_string(state), "state 6 or 8", hex(r.bytes));
        (volume ? p.volumes : p.amounts).push_back(r.get(QuantityReply::Quantity));
        // Stop alone does not end the loop. If the very first L reply already says Stop, amounts
        // is still empty, so one R is read before returning; callers can then use the last entry
        // of either series.
        if (state == wire::StateStop && !p.volumes.empty() && !p.amounts.empty())
            return p;
        // Tested after the return above, so a fuelling that has reached Stop passes even if its
        // last reading came late.
        s.require(s.line().now() < until, "the fuelling did not reach its limit in time", "state 8",
                  hex(r.bytes));
    }
}

// Stop → End: the nozzle hung.
void hangAfterFuelling(Session &s)
{
    // To be called in Stop. Hanging the nozzle there leads to End, where the transaction waits for
    // N, whereas hanging it in Calling leads straight back to Idle.
    s.perform(Step::NozzleDown);
    s.expectStatus(wire::StateEnd, false, "the nozzle hung after the fuelling");
}

// Judges only the state and the nozzle digit of a T reply and returns the reply, so that each
// caller can compare the amount, volume and price it cares about. It is used in Calling, End and
// Idle, and the dispenser's own digit is required in all three.
Reply transaction(Session &s, int state, const std::string &what)
{
    const Reply t = s.expectReply(s.plain('T'), 'T', what);
    s.require(t.get(TransactionReply::State) == state,
              what + ": state " + std::to_string(t.get(TransactionReply::State)),
              "state " + std::to_string(state), hex(t.bytes));
    s.require(t.get(TransactionReply::Nozzle) == s.settings().nozzle,
              what + ": the nozzle digit is not the dispenser's",
              "nozzle " + std::to_string(s.settings().nozzle), hex(t.bytes));
    return t;
}

// ---- 1.x framing and timing ----

void statusWellFormed(Session &s)
{
    s.expectStatus(wire::StateIdle, false, "status in Idle");
}

// Takes five timed samples of the gap between a request's end and the reply's start, each of which
// must reach 25 ms; the shortest goes into the notes.
void replyAfterSilence(Session &s)
{
    // A sample counts when the write returned within its bytes' time on the line and a little:
    // then the request's last byte left just before sentAt. A runner held up after its write
    // would stamp the request late and see too short a silence; such a sample is taken again.
    constexpr int kSamples = 5;
    // Bounds the attempts, held-up ones included, so a machine that keeps delaying its writes ends
    // the case instead of looping.
    constexpr int kMostTries = 20;
    constexpr std::int64_t kByteTime = 1042; // a byte at 9600 baud, 10 bits, in microseconds
    // For a request of five bytes the write may take 5 × 1042 + 2000 = 7210 µs before the sample
    // is dropped.
    constexpr std::int64_t kWriteSlack = 2 * kMs;
    std::int64_t least = INT64_MAX;
    int samples = 0;
    for (int i = 0; i < kMostTries && samples < kSamples; ++i) {
        const Exchange ex = s.exchange(s.plain('S'));
        s.require(ex.answered(), "status: no reply", "a status reply", "nothing");
        // Comes after the check for a reply, so a missing reply counts against the unit even when
        // the write was slow; only the timing is thrown away.
        if (ex.sentAt - ex.writeAt > std::int64_t(ex.request.size()) * kByteTime + kWriteSlack)
            continue;
        ++samples;
        // Measured from the end of the write to the reply's first byte, so the time the request
        // itself spends on the line is not taken for silence.
        const std::int64_t after = ex.firstAt - ex.sentAt;
        least = std::min(least, after);
        s.require(after >= wire::kEndOfFrameSilenceMs * kMs,
                  "the reply began " + ms(after) + " after the request's last byte",
                  "at least 25 ms of silence", hex(ex.reply));
    }
    // Without the full number of samples the figure in the note would mean little, and with none
    // it would still be the starting INT64_MAX.
    s.require(samples == kSamples, "the requests' writes kept being held up",
              std::to_string(kSamples) + " timed samples", std::to_string(samples));
    s.note("shortest silence before a reply: " + ms(least) + " in " + std::to_string(samples)
           + " samples");
}

void replyWithinWait(Session &s)
{
    // The shortest reply and the longest: a console takes only what is whole and valid by its
    // next tick.
    for (std::uint8_t letter : {std::uint8_t('S'), std::uint8_t('T')}) {
        const Exchange ex = s.exchange(s.plain(letter));
        // The verdict is left to judgeReply; the time noted below is for the reader and is not
        // compared with a limit here.
        s.judgeReply(ex, letter, std::string(1, char(letter)) + " in Idle");
        s.note(std::string(1, char(letter)) + " reply whole " + ms(ex.lastAt - ex.sentAt)
               + " after the request");
    }
}

// Starts from a status request, which the unit answers in Idle, and spoils it in one way, so the
// silence can be put down to that one defect.
void spoilt(Session &s, Spoil how, const std::string &what)
{
    const Bytes frame = spoiltRequest(s.plain('S'), how, s.settings().address);
    s.expectNoReply(frame, what, "spoilt on purpose: " + what);
}

// Each half would get a reply if it came alone. Sent without the 25 ms that end a request, the two
// count as one frame of the wrong length, which must be ignored as a whole.
void joinedRequests(Session &s)
{
    const Bytes both = joined(s.plain('S'), s.plain('S'));
    s.expectNoReply(both, "two status requests without silence between them",
                    "two requests joined on purpose");
}

void splitRequest(Session &s)
{
    // The pause must stay well inside the 25 ms that end a request; a machine that stretches it
    // past that has not tried the case, so it is tried again.
    constexpr int kGapMs = 5;
    // Stays 5 ms under the 25 ms that would split the request in two, as room for error in
    // measuring the gap.
    constexpr std::int64_t kMostGap = 20 * kMs;
    constexpr int kTries = 3;
    for (int i = 0; i < kTries; ++i) {
        std::int64_t gap = 0;
        const Exchange ex = s.exchangeSplit(s.plain('S'), 2, kGapMs, gap);
        // The gap is looked at before the reply: after a stretched pause the unit may rightly stay
        // silent, so that attempt must not be judged.
        if (gap > kMostGap) {
            s.note("the parts may have been " + ms(gap) + " apart: too long, tried again");
            continue;
        }
        s.note("the parts at most " + ms(gap) + " apart");
        s.require(ex.answered(), "a request in two parts " + ms(gap) + " apart got no reply",
                  hex(s.statusReply(wire::StateIdle, false)), "nothing");
        // Compared byte for byte, so a reply to only part of the request, or one with extra bytes,
        // does not pass.
        s.require(ex.reply == s.statusReply(wire::StateIdle, false), "the reply is not Idle's",
                  hex(s.statusReply(wire::StateIdle, false)), hex(ex.reply));
        return;
    }
    // Reached only when all three attempts were stretched too far; the unit has then not been
    // judged on this case at all.
    s.fail("the two parts could not be written less than 20 ms apart");
}

void nothingUnasked(Session &s)
{
    constexpr int kListenMs = 1000;
    // This exchange comes before the listening so that the silent second starts after a poll has
    // been dealt with, and the one below asks again once it is over.
    s.status();
    const Bytes heard = s.listen(kListenMs);
    s.addFloor(kListenMs * kMs);
    s.require(heard.empty(), "the dispenser sent bytes nobody asked for", "nothing", hex(heard));
    s.status();
}

// ---- 2.x requests by state ----

void idleIgnores(Session &s)
{
    // These letters only have a meaning once there is something to start, cancel, read or end; S,
    // T, C, W and Z, by contrast, are answered in Idle.
    for (std::uint8_t letter : {'G', 'B', 'L', 'R', 'N'})
        s.expectNoReply(s.plain(letter), std::string(1, char(letter)) + " in Idle");
}

// The lift is the whole case, since lift itself checks that the status reply shows Calling with
// the nozzle up.
void callingStatus(Session &s)
{
    lift(s);
}

void callingRequests(Session &s)
{
    lift(s);
    transaction(s, wire::StateCalling, "T in Calling");
    // In Calling the totals are given whatever nozzle is asked for.
    for (int nozzle : {s.settings().nozzle, otherNozzle(s)}) {
        // Both rounds expect the dispenser's own digit, even when the other nozzle was asked for.
        // In Idle the same question gets no reply, which totalsOtherNozzle checks.
        const Reply c = s.expectReply(s.totals(nozzle), 'C', "C in Calling");
        s.require(c.get(TotalsReply::Nozzle) == s.settings().nozzle,
                  "C in Calling: the nozzle digit is not the dispenser's",
                  "nozzle " + std::to_string(s.settings().nozzle), hex(c.bytes));
    }
    // Parameter 2 is a valid number and W is answered in Idle, so the silence here comes from the
    // state and not from the request.
    s.expectNoReply(s.writeParameter(2, 500), "W in Calling");
    s.expectNoReply(s.readParameter(2), "Z in Calling");
    // B is not in this list, so the case makes no statement about B in Calling.
    for (std::uint8_t letter : {'G', 'L', 'R', 'N'})
        s.expectNoReply(s.plain(letter), std::string(1, char(letter)) + " in Calling");
    // Shows that none of the ignored requests moved the unit out of Calling.
    s.expectStatus(wire::StateCalling, true, "still Calling");
}

void callingHung(Session &s)
{
    lift(s);
    // Nothing was preset, so there is no transaction to close and the unit goes to Idle without
    // passing End.
    s.perform(Step::NozzleDown);
    s.expectStatus(wire::StateIdle, false, "the nozzle hung in Calling");
}

// ---- 3.x presets ----

void presetIdle(Session &s)
{
    // 1000 cl at price 250. With the nozzle hung a preset can only authorise; the same request in
    // Calling leads to Started.
    s.expectStateAfter(s.preset('V', s.settings().nozzle, 1000, 250), wire::StateAuthorised,
                       "preset by volume in Idle");
    // The check above judged the reply to the preset; this one polls again to see that the state
    // holds.
    s.expectStatus(wire::StateAuthorised, false, "Authorised");
    s.expectStateAfter(s.plain('B'), wire::StateIdle, "B in Authorised");
}

void presetOtherNozzleIdle(Session &s)
{
    // The digit is the only thing wrong with this preset: presetIdle sends the same figures for
    // the dispenser's own nozzle and gets Authorised.
    s.expectNoReply(s.preset('V', otherNozzle(s), 1000, 250), "a preset for another nozzle");
    s.expectStatus(wire::StateIdle, false, "still Idle");
}

void presetOtherNozzleCalling(Session &s)
{
    lift(s);
    // Unlike in Idle, the refusal is not silent: the unit replies with its status, and the
    // unchanged Calling in it is what shows that the preset was not taken.
    s.expectStateAfter(s.preset('M', otherNozzle(s), 1000, 250), wire::StateCalling,
                       "a preset for another nozzle in Calling");
    s.expectStatus(wire::StateCalling, true, "still Calling");
}

// Does the steps of startFuelling by hand, because it needs the time at which the preset was
// written in order to judge the start delay.
void presetStartsFuelling(Session &s)
{
    s.useParameter(kMaxFillTime, kShortStartMs);
    lift(s);
    // An amount of 100000 at price 250 allows 100000 × 100 / 250 = 40000 cl, enough to keep the
    // unit in Fuelling until a poll sees it.
    const Exchange preset = s.exchange(s.preset('M', s.settings().nozzle, 100000, 250));
    s.require(preset.answered() && preset.reply == s.statusReply(wire::StateStarted, true),
              "preset by amount in Calling", hex(s.statusReply(wire::StateStarted, true)),
              hex(preset.reply));
    s.addFloor(kShortStartMs * kMs);
    const std::int64_t until = s.line().now() + (kShortStartMs + kTimerSlackMs) * kMs;
    for (;;) {
        const Exchange st = s.exchange(s.plain('S'));
        s.require(st.answered(), "status: no reply", "a status reply", "nothing");
        if (st.reply == s.statusReply(wire::StateFuelling, true)) {
            // The state changed at or before this request; the start delay began with the preset.
            const std::int64_t after = st.firstAt - preset.writeAt;
            s.note("Fuelling seen " + ms(after) + " after the preset");
            // The span starts when the preset's write began and ends with a reply sent after the
            // change, so it is no shorter than the real delay. A unit that waits its full 300 ms
            // therefore cannot fail here, however slow the polls.
            s.require(after >= kShortStartMs * kMs,
                      "Fuelling began " + ms(after) + " after the preset",
                      "at least " + std::to_string(kShortStartMs) + " ms", hex(st.reply));
            return;
        }
        // Until Fuelling is seen, only Started with the nozzle up is accepted; a fall back to
        // Calling or a jump to Stop fails at once.
        s.require(st.reply == s.statusReply(wire::StateStarted, true), "waiting in Started",
                  hex(s.statusReply(wire::StateStarted, true)), hex(st.reply));
        s.require(s.line().now() < until, "Fuelling did not begin after the start delay",
                  hex(s.statusReply(wire::StateFuelling, true)), hex(st.reply));
        // Spaces the polls about 50 ms apart, so the noted time can be later than the true change
        // by that much and an exchange.
        s.listen(50);
    }
}

void authorisationLapses(Session &s)
{
    // Written while still in Idle, before the preset whose authorisation it is to limit.
    s.useParameter(kMaxAuthTimer, kShortAuthMs);
    const Exchange preset = s.exchange(s.preset('V', s.settings().nozzle, 1000, 250));
    s.require(preset.answered() && preset.reply == s.statusReply(wire::StateAuthorised, false),
              "preset by volume in Idle", hex(s.statusReply(wire::StateAuthorised, false)),
              hex(preset.reply));
    s.addFloor(kShortAuthMs * kMs);
    // The nozzle stays hung throughout, so only the timer can bring the unit back to Idle.
    s.waitForState({wire::StateIdle}, kShortAuthMs + kTimerSlackMs, "the authorisation time");
    // Taken as the reply that ended the wait, so no other exchange may be put between the two
    // lines: its frames would become the last ones recorded and spoil the time below.
    const Recorded &last = s.recorded().back();
    const std::int64_t after = last.at - preset.writeAt;
    s.note("Idle again " + ms(after) + " after the preset");
    // Counted from the start of the preset's write, so the measured time can only be longer than
    // the real one and a unit that keeps its 600 ms passes.
    s.require(after >= kShortAuthMs * kMs, "the authorisation ended after " + ms(after),
              "at least " + std::to_string(kShortAuthMs) + " ms", hex(last.bytes));
}

void authorisedLifted(Session &s)
{
    // With the short delay the unit could already be in Fuelling when the status is asked; 9999 ms
    // keeps it in Started.
    s.useParameter(kMaxFillTime, kLongestStartMs);
    s.expectStateAfter(s.preset('V', s.settings().nozzle, 1000, 250), wire::StateAuthorised,
                       "preset by volume in Idle");
    // The authorisation given with the nozzle hung is used up by the lift: no second preset is
    // sent.
    s.perform(Step::NozzleUp);
    s.expectStatus(wire::StateStarted, true, "the nozzle lifted in Authorised");
}

// ---- 4.x pause, resume, stop ----

void pauseBeforeFuelling(Session &s)
{
    // The long delay keeps Fuelling from starting between these steps, so each reply shows the
    // effect of the letter just sent.
    s.useParameter(kMaxFillTime, kLongestStartMs);
    lift(s);
    s.expectStateAfter(s.preset('V', s.settings().nozzle, 1000, 250), wire::StateStarted,
                       "preset in Calling");
    s.expectStateAfter(s.plain('B'), wire::StateSuspendStarted, "B in Started");
    s.expectStateAfter(s.plain('G'), wire::StateStarted, "G in Suspend started");
    // A second pause is needed because G undid the first: B cancels only when the unit is already
    // suspended.
    s.expectStateAfter(s.plain('B'), wire::StateSuspendStarted, "B in Started again");
    // The nozzle is still up, so the cancelled preset leaves the unit in Calling, not in Idle.
    s.expectStateAfter(s.plain('B'), wire::StateCalling, "B in Suspend started");
    s.expectStatus(wire::StateCalling, true, "Calling after the cancel");
}

void pauseWhileFuelling(Session &s)
{
    // 999999 is the largest volume six digits hold, so the limit should not end the fuelling while
    // it is being paused.
    const int state = startFuelling(s, 'V', 999999, 250);
    // startFuelling also returns when it sees Stop, and B or G would then be judged in the wrong
    // state.
    s.require(state == wire::StateFuelling, "the fuelling stopped before it could be paused",
              "state 6", "state " + std::to_string(state));
    s.expectStateAfter(s.plain('B'), wire::StateSuspendFueling, "B in Fuelling");
    s.expectStateAfter(s.plain('G'), wire::StateFuelling, "G in Suspend fueling");
    s.expectStateAfter(s.plain('B'), wire::StateSuspendFueling, "B in Fuelling again");
    // The same pair of B's that cancels to Calling before the fuelling ends it in Stop once fuel
    // may have flowed, since there is now a transaction to settle.
    s.expectStateAfter(s.plain('B'), wire::StateStop, "B in Suspend fueling");
    s.expectStatus(wire::StateStop, true, "Stop after the stop");
}

void endAfterHanging(Session &s)
{
    // The returned state is not needed: followToStop copes with a fuelling that is already at its
    // limit. 120 cl keeps the case short.
    startFuelling(s, 'V', 120, 250);
    followToStop(s);
    hangAfterFuelling(s);
    for (std::uint8_t letter : {'B', 'G'})
        s.expectNoReply(s.plain(letter), std::string(1, char(letter)) + " in End");
    s.expectStatus(wire::StateEnd, false, "still End");
}

// ---- 5.x end of transaction ----

void transactionThenEnd(Session &s)
{
    constexpr int kPrice = 250;
    startFuelling(s, 'V', 120, kPrice);
    followToStop(s);
    hangAfterFuelling(s);
    const Reply t = transaction(s, wire::StateEnd, "T in End");
    // The amount is left to amountToTheCent. The expected text is written out by hand, so it has
    // to be changed together with the volume and kPrice.
    s.require(t.get(TransactionReply::Volume) == 120 && t.get(TransactionReply::Price) == kPrice,
              "T in End: not the preset's volume and price", "volume 000120, price 0250",
              hex(t.bytes));
    // Comes after T, because N closes the transaction and takes the unit out of End.
    s.expectStateAfter(s.plain('N'), wire::StateIdle, "N in End");
    s.expectStatus(wire::StateIdle, false, "Idle after N");
}

void endOnlyInEnd(Session &s)
{
    startFuelling(s, 'V', 120, 250);
    followToStop(s);
    // The nozzle is deliberately not hung: in Stop the transaction is not yet ready to be closed,
    // and the status below shows that N changed nothing.
    s.expectNoReply(s.plain('N'), "N in Stop");
    s.expectStatus(wire::StateStop, true, "still Stop");
}

void lastTransactionKept(Session &s)
{
    // 160 cl at 399, figures that the other cases do not use.
    startFuelling(s, 'V', 160, 399);
    followToStop(s);
    hangAfterFuelling(s);
    const Reply atEnd = transaction(s, wire::StateEnd, "T in End");
    s.expectStateAfter(s.plain('N'), wire::StateIdle, "N in End");
    const Reply inIdle = transaction(s, wire::StateIdle, "T in Idle");
    // The state is left out of the comparison because it rightly changes from End to Idle;
    // transaction has already checked it on both replies.
    for (wire::Field f :
         {TransactionReply::Amount, TransactionReply::Volume, TransactionReply::Price})
        s.require(inIdle.get(f) == atEnd.get(f), "T in Idle does not report the last transaction",
                  hex(atEnd.bytes) + " with state 1", hex(inIdle.bytes));
}

// ---- 6.x totals and parameters ----

void totalsOwnNozzle(Session &s)
{
    const Reply first = s.expectReply(s.totals(s.settings().nozzle), 'C', "C in Idle");
    s.require(first.get(TotalsReply::Nozzle) == s.settings().nozzle,
              "C in Idle: the nozzle digit is not the one asked for",
              "nozzle " + std::to_string(s.settings().nozzle), hex(first.bytes));
    const Reply second = s.expectReply(s.totals(s.settings().nozzle), 'C', "C again");
    // Equal counters pass, as nothing is dispensed between the two reads; only a fall is an error.
    s.require(second.get(TotalsReply::Counter) >= first.get(TotalsReply::Counter),
              "the totals went back", hex(first.bytes), hex(second.bytes));
    s.note("totals " + std::to_string(second.get(TotalsReply::Counter)) + " cl");
}

void totalsOtherNozzle(Session &s)
{
    // The same request with the dispenser's own nozzle is answered in Idle, so the digit alone
    // makes the difference.
    s.expectNoReply(s.totals(otherNozzle(s)), "C in Idle for another nozzle");
}

void parametersRead(Session &s)
{
    for (int number = 0; number < wire::kParameterCount; ++number) {
        const Bytes request = s.readParameter(number);
        const Reply z = s.expectReply(request, 'Z', "Z " + std::to_string(number));
        // Compares the number's first and last characters as sent, not their parsed value, so the
        // reply has to copy the request's digits exactly.
        s.require(z.bytes[ParameterReply::Number.first] == request[ParameterReply::Number.first]
                      && z.bytes[ParameterReply::Number.last]
                          == request[ParameterReply::Number.last],
                  "Z: the parameter number is not the request's", hex(request), hex(z.bytes));
        // The values are only noted, since what a unit has stored is its own affair.
        s.note("parameter " + std::to_string(number) + " = "
               + std::to_string(z.get(ParameterReply::Value)));
    }
}

void parameterWritten(Session &s)
{
    // Neither the start delay (0) nor the authorisation time (1), so the new value does not
    // disturb the timers that other cases rely on.
    constexpr int kNumber = 3;
    const Reply before = s.expectReply(s.readParameter(kNumber), 'Z', "Z 3");
    // Picks a value that surely differs from the stored one, so a W that did nothing is noticed,
    // and keeps it within four digits: 250 becomes 251, 9999 becomes 0.
    const int value = (before.get(ParameterReply::Value) + 1) % 10000;
    s.useParameter(kNumber, value);
    const Reply after = s.expectReply(s.readParameter(kNumber), 'Z', "Z 3 after W");
    s.require(after.get(ParameterReply::Value) == value, "Z does not read what W wrote",
              "value " + std::to_string(value), hex(after.bytes));
}

void parameterOutOfRange(Session &s)
{
    // The first number past the range and the largest that two digits can hold.
    for (int number : {4, 99}) {
        const Bytes w = s.writeParameter(number, 1234);
        const Reply z = s.expectReply(w, 'Z', "W " + std::to_string(number));
        // W is answered with a Z reply, which here must echo the request: there is no such
        // parameter, so the value can only come from the W itself.
        s.require(z.get(ParameterReply::Number) == number && z.get(ParameterReply::Value) == 1234,
                  "W outside 00..03: not answered with the number and value received",
                  "number " + std::to_string(number) + ", value 1234", hex(z.bytes));
        const Bytes r = s.readParameter(number);
        const Reply zr = s.expectReply(r, 'Z', "Z " + std::to_string(number));
        // Only the number is judged, because a read carries no value that the reply could be
        // compared with.
        s.require(zr.get(ParameterReply::Number) == number,
                  "Z outside 00..03: the number not copied", hex(r), hex(zr.bytes));
    }
}

// ---- 7.x the fuelling's figures ----

void neverBack(Session &s)
{
    // 400 cl, more than the other fuellings that run to their limit, to leave time for several
    // readings of each kind.
    startFuelling(s, 'V', 400, 250);
    const Progress p = followToStop(s);
    for (const auto *series : {&p.volumes, &p.amounts}) {
        const bool volumes = series == &p.volumes;
        // A single reading has nothing to be compared with, and the loop below would pass without
        // checking anything.
        s.require(series->size() >= 2, "too few readings to follow the fuelling");
        // Each reading is compared with the one before it in its own series; equal neighbours are
        // fine, as two polls may fall between two steps of the count.
        for (std::size_t i = 1; i < series->size(); ++i)
            s.require((*series)[i] >= (*series)[i - 1],
                      std::string(volumes ? "the volume" : "the amount") + " went back",
                      "at least " + std::to_string((*series)[i - 1]), std::to_string((*series)[i]));
    }
    s.note(std::to_string(p.volumes.size()) + " volume and " + std::to_string(p.amounts.size())
           + " amount readings, last " + std::to_string(p.volumes.back()) + " cl");
}

void stopsAtLimit(Session &s)
{
    constexpr int kLimit = 210;
    startFuelling(s, 'V', kLimit, 250);
    const Progress p = followToStop(s);
    // Read afresh in Stop, because the last entry of p.volumes may date from just before the
    // fuelling ended.
    const Reply l = s.expectReply(s.plain('L'), 'L', "L in Stop");
    s.require(l.get(QuantityReply::Quantity) == kLimit, "the fuelling did not stop at its limit",
              "volume " + std::to_string(kLimit), hex(l.bytes));
    // Looks at the readings on the way as well, so a volume that overshot and was then corrected
    // to 210 is caught. The lambda can use kLimit without capturing it only because it is a
    // compile-time constant.
    s.require(std::all_of(p.volumes.begin(), p.volumes.end(), [](int v) { return v <= kLimit; }),
              "the volume passed the limit", "at most " + std::to_string(kLimit), "more");
}

void amountToTheCent(Session &s)
{
    // Chosen with the 130 cl so that the division leaves a remainder: 130 × 4599 = 597870, which
    // makes 5978 when cut off but 5979 if a unit rounds.
    constexpr int kPrice = 4599;
    startFuelling(s, 'V', 130, kPrice);
    followToStop(s);
    const Reply l = s.expectReply(s.plain('L'), 'L', "L in Stop");
    const Reply r = s.expectReply(s.plain('R'), 'R', "R in Stop");
    const std::int64_t volume = l.get(QuantityReply::Quantity);
    // Multiplied before dividing, so no cents are lost early, and reduced to the six digits that
    // the amount has in a reply.
    const std::int64_t want = volume * kPrice / 100 % 1000000;
    s.require(r.get(QuantityReply::Quantity) == want,
              "amount in Stop is not price × volume to the cent", "amount " + std::to_string(want),
              hex(r.bytes));
    hangAfterFuelling(s);
    const Reply t = transaction(s, wire::StateEnd, "T in End");
    const std::int64_t tv = t.get(TransactionReply::Volume);
    const std::int64_t ta = t.get(TransactionReply::Amount);
    // Applies the same rule to the transaction's own volume and price, so the T reply must be
    // consistent in itself and not merely repeat what L and R said in Stop.
    s.require(ta == tv * t.get(TransactionReply::Price) / 100 % 1000000,
              "the transaction's amount is not price × volume to the cent",
              "amount " + std::to_string(tv * t.get(TransactionReply::Price) / 100), hex(t.bytes));
    s.note("volume " + std::to_string(tv) + " cl at " + std::to_string(kPrice) + ": amount "
           + std::to_string(ta));
}

void presetByAmount(Session &s)
{
    constexpr int kAmount = 999;
    constexpr int kPrice = 4000;
    // 99900 / 4000 is 24.975. At 24 cl the amount is 960, within the preset 999; rounding up to 25
    // cl would make it 1000 and exceed it.
    constexpr int kLimit = kAmount * 100 / kPrice; // 24 cl: the division truncates
    startFuelling(s, 'M', kAmount, kPrice);
    followToStop(s);
    const Reply l = s.expectReply(s.plain('L'), 'L', "L in Stop");
    s.require(l.get(QuantityReply::Quantity) == kLimit,
              "a preset by amount did not stop at amount × 100 / price",
              "volume " + std::to_string(kLimit), hex(l.bytes));
}

} // namespace

// The ids are what selected compares with the user's list. The entries leave out startsHome, so it
// keeps its default and the unit is brought to Idle before each of them. The lambdas give spoilt
// the two extra arguments that a plain case function has no room for.
std::vector<Case> dispenserCases()
{
    return {
        {"1.1", "status in Idle: a whole, valid status reply", statusWellFormed},
        {"1.2", "reply after 25 ms of silence", replyAfterSilence},
        {"1.3", "reply whole within the console's wait", replyWithinWait},
        {"1.4", "a wrong check byte: no reply",
         [](Session &s) { spoilt(s, Spoil::BadCheck, "a wrong check byte"); }},
        {"1.5", "no STX: no reply", [](Session &s) { spoilt(s, Spoil::BadStart, "no STX"); }},
        {"1.6", "another dispenser's address: no reply",
         [](Session &s) { spoilt(s, Spoil::ForeignAddress, "another dispenser's address"); }},
        {"1.7", "a frame of four bytes: no reply",
         [](Session &s) { spoilt(s, Spoil::Short, "four bytes"); }},
        {"1.8", "two requests joined: no reply", joinedRequests},
        {"1.9", "a request in two parts 5 ms apart: one reply", splitRequest},
        {"1.10", "a frame past 27 bytes: no reply",
         [](Session &s) { spoilt(s, Spoil::Overlong, "30 bytes"); }},
        {"1.11", "nothing sent unasked", nothingUnasked},
        {"2.1", "Idle: G, B, L, R and N not answered", idleIgnores},
        {"2.2", "nozzle lifted: Calling with the nozzle's digit", callingStatus},
        {"2.3", "Calling: T and C answered; W, Z, G, L, R, N not", callingRequests},
        {"2.4", "nozzle hung in Calling: Idle", callingHung},
        {"3.1", "preset in Idle: Authorised; B cancels it", presetIdle},
        {"3.2", "preset for another nozzle in Idle: no reply", presetOtherNozzleIdle},
        {"3.3", "preset for another nozzle in Calling: still Calling", presetOtherNozzleCalling},
        {"3.4", "preset by amount in Calling: Started, Fuelling after the start delay",
         presetStartsFuelling},
        {"3.5", "an authorisation lapses after Max_Auth_Timer", authorisationLapses},
        {"3.6", "nozzle lifted in Authorised: Started", authorisedLifted},
        {"4.1", "Started: B pauses, G resumes, B twice cancels to Calling", pauseBeforeFuelling},
        {"4.2", "Fuelling: B pauses, G resumes, B twice stops", pauseWhileFuelling},
        {"4.3", "nozzle hung in Stop: End; B and G not answered", endAfterHanging},
        {"5.1", "End: T gives the transaction, N ends it", transactionThenEnd},
        {"5.2", "N in Stop: not answered", endOnlyInEnd},
        {"5.3", "Idle after N: T still gives the last transaction", lastTransactionKept},
        {"6.1", "C for the dispenser's nozzle: its totals", totalsOwnNozzle},
        {"6.2", "C for another nozzle in Idle: no reply", totalsOtherNozzle},
        {"6.3", "Z reads parameters 00 to 03", parametersRead},
        {"6.4", "W writes a parameter that Z reads back", parameterWritten},
        {"6.5", "W and Z outside 00 to 03: the number and value copied", parameterOutOfRange},
        {"7.1", "volume and amount never go back", neverBack},
        {"7.2", "a preset by volume stops at its limit", stopsAtLimit},
        {"7.3", "amount = price × volume to the cent", amountToTheCent},
        {"7.4", "a preset by amount stops at amount × 100 / price", presetByAmount},
    };
}

const std::vector<Case> &casesFor(Role role)
{
    // Both lists are built on the first call, whichever role is asked for, and last until the
    // program ends, so the returned reference stays valid.
    static const std::vector<Case> dispenser = dispenserCases();
    static const std::vector<Case> console = consoleCases();
    return role == Role::Dispenser ? dispenser : console;
}

bool selected(const std::string &id, const std::string &list)
{
    // No list means no restriction: every case is picked.
    if (list.empty())
        return true;
    std::size_t from = 0;
    // from may equal the size, as after a trailing comma in "1.2,"; that last item is empty and
    // gets skipped.
    while (from <= list.size()) {
        // The last item has no comma after it, so the search result is cut to the list's length.
        // For "1.2,3" and id 3.4 the items are "1.2", no match, then "3", which matches because
        // the id starts with "3.".
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string item = list.substr(from, comma - from);
        // "3" picks 3.1, 3.2, …; "1.2" picks 1.2 alone (not 1.20).
        if (!item.empty() && (id == item || id.rfind(item + ".", 0) == 0))
            return true;
        // After the last item this is the length plus one, which ends the loop; without the cut
        // above, adding one to npos would wrap to 0 and start again.
        from = comma + 1;
    }
    return false;
}

} // namespace check
