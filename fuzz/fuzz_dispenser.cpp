// Fuzzes the dispenser's side of the link: frame assembly, the end-of-frame timer, validation,
// the request processor with its state machine, the nozzle button, the authorisation and
// start-delay timers and the simulated fuelling, all driven by one script of events.
//
// Script: op byte, low nibble the operation (Op below), high nibble its variant, then its bytes.
//   0 deliver      n = next byte % 64, then n bytes that arrive on the line; receive event with a
//                  Count chosen by the variant (fuzz::receiveCount)
//   1 receive      a receive event without new bytes (Count by the variant)
//   2 advance      the clock moves on by kAdvanceMs[variant]; due timers fire
//   3 nozzle       the nozzle button
//   4 port         close the port when open; open it when closed
//   5 parameter    parameter field (variant & 3) := oddTexts()[next byte % count]
//   6 increment    the increment field and Increment := kIncrements[variant]
//   7 request      a well-formed request (letter kLetters[variant], flags byte, field bytes)
//   8 write fails  toggles whether the port's writes fail
//   9 selectors    while closed: address := 1 + next % 13, nozzle := next % 7
//   10 separator   the system's decimal separator := kSeparators[variant % 4]
//   11..15         as 7 (well-formed requests reach the deep states sooner)
//
// Every handler runs as the window runs it: whatever leaves it is caught at its edge.

#include "dispenser/forecourt.h"
#include "tests/common/fakepanels.h"
#include "tests/common/fakes.h"
#include "tests/common/fuzzscript.h"
#include "link/layout.h"
#include "link/protocol.h"

#include <array>
#include <cstring>
#include <exception>

namespace {

using namespace fuzz;

enum Op : int {
    kOpDeliver = 0,
    kOpReceive = 1,
    kOpAdvance = 2,
    kOpNozzle = 3,
    kOpPort = 4,
    kOpParameter = 5,
    kOpIncrement = 6,
    kOpRequest = 7, // and every code above kOpSeparator
    kOpWriteFails = 8,
    kOpSelectors = 9,
    kOpSeparator = 10,
};

// The request's own flag beside the spoiling ones of FrameFlag: the clock then moves on past the
// end-of-frame silence, so that the frame ends.
constexpr std::uint8_t kThenSilence = 0x40;

constexpr std::int64_t kAdvanceMs[16] = {1,   5,   10,  24,   25,   26,   30,    50,
                                         100, 300, 500, 1000, 3000, 9000, 10000, 60000};
constexpr std::int32_t kIncrements[16] = {
    0,  1, 40,     100,    999999,  1000000, -1, -40, 2147483647, -2147483647 - 1,
    25, 7, 123456, 500000, -999999, 40};
constexpr char kLetters[16] = {'S', 'V', 'M', 'G', 'L', 'R', 'T',  'C',
                               'N', 'B', 'W', 'Z', 'X', 's', 0x02, ';'};

// The reply letter a request letter gets when it is answered at all.
char replyLetterFor(std::uint8_t request)
{
    switch (request) {
    case 'S':
    case 'V':
    case 'M':
    case 'G':
    case 'B':
    case 'N': return 'S';
    case 'L': return 'L';
    case 'R': return 'R';
    case 'T': return 'T';
    case 'C': return 'C';
    case 'W':
    case 'Z': return 'Z';
    default: return 0;
    }
}

using E = wire::Envelope;
using wire::ParameterReply;

class Harness
{
public:
    explicit Harness(Script &script)
        : s(script)
        , line(script, [this](int count) { forecourt.ComPort1RxChar(count); })
        , t1(clock, [this] { onTimer1(); })
        , t2(clock, [this] { guarded([this] { core.Timer2Timer(); }); })
        , t3(clock, [this] { guarded([this] { core.Timer3Timer(); }); })
        , forecourt(line.port, log, t1)
        , core(forecourt.add(panel, t2, t3))
    {
    }

    void run()
    {
        while (!s.atEnd()) {
            const std::size_t writesBefore = line.port.written.size();
            repliesInTimer1 = 0;
            step(s.byte());
            checkAfterOperation(writesBefore);
        }
#ifdef FUZZ_TRACE
        // Built with -DFUZZ_TRACE to replay one input and see what went out on the line.
        traceWrites(line.port);
#endif
    }

private:
    template<typename F>
    void guarded(F f)
    {
        try {
            f();
        } catch (const std::exception &) {
            // The window's handler edge: the general error report, and the program goes on.
        }
    }

    void step(std::uint8_t byte)
    {
        const auto [op, variant] = operationOf(byte);
        switch (op) {
        case kOpDeliver: line.deliverFromScript(variant); break;
        case kOpReceive: line.receive(variant); break;
        case kOpAdvance: clock.advance(kAdvanceMs[variant]); break;
        case kOpNozzle:
            // The nozzle button is disabled while the port is closed.
            if (line.open)
                guarded([this] { core.Button5Click(); });
            break;
        case kOpPort: togglePort(); break;
        case kOpParameter:
            panel.parameters[variant & 3] = oddTexts()[s.byte() % oddTexts().size()];
            break;
        case kOpIncrement:
            // The increment field is read when the port opens; setting the core's value as well
            // reaches the fuelling step with any value at any time.
            increment = kIncrements[variant];
            core.Increment = increment;
            break;
        case kOpWriteFails: line.toggleWriteFailure(); break;
        case kOpSelectors: line.selectorsFromScript(panel); break;
        case kOpSeparator: setSeparator(panel, variant); break;
        default: request(kLetters[variant]); break;
        }
    }

    void togglePort()
    {
        line.toggle([this] { guarded([this] { forecourt.portClosed(); }); },
                    [this] {
                        // What the open button and the after-open handler do to the core: State
                        // 1 on the way, the queues emptied, then the after-open reset.
                        core.State = wire::StateIdle;
                        core.Increment = increment;
                        guarded([this] { forecourt.portOpened(); });
                        everOpened = true;
                    });
    }

    // A request with the envelope right (unless the flags spoil it, see FrameFlag) and its fields
    // from the script; with kThenSilence the frame then ends.
    void request(char letter)
    {
        const std::uint8_t flags = s.byte();
        const int code = [letter] {
            for (int c = 1; c <= 12; ++c) {
                if (wire::commandLetter(c) == static_cast<std::uint8_t>(letter))
                    return c;
            }
            return 1;
        }();
        fakes::Bytes f =
            frameFromScript(s, flags, panel.addressValue, static_cast<std::uint8_t>(letter),
                            wire::requestLength(code));
        static_assert(wire::PresetRequest::Nozzle.first == wire::TotalsRequest::Nozzle.first);
        if ((letter == 'V' || letter == 'M' || letter == 'C') && !(flags & kScriptNozzle))
            f[wire::PresetRequest::Nozzle.first] =
                static_cast<std::uint8_t>('0' + panel.nozzleIndex);
        if (letter == 'V' || letter == 'M') {
            f[wire::PresetRequest::Separator1] = wire::kSeparator;
            f[wire::PresetRequest::Separator2] = wire::kSeparator;
        }
        seal(f, flags, s);
        if (line.deliver(f, flags) && (flags & kThenSilence))
            clock.advance(wire::kEndOfFrameSilenceMs + 1);
    }

    // The end-of-frame timer as the window dispatches it, with what it may and may not do.
    void onTimer1()
    {
        const auto rx = core.buffers.RxBuf;
        const int rxLen = core.buffers.RxLen;
        const std::size_t writesBefore = line.port.written.size();
        const std::size_t linesBefore = log.lines.size();
        bool threw = false;
        try {
            forecourt.Timer1Timer();
        } catch (const std::exception &) {
            threw = true;
        }
        const std::size_t newWrites = line.port.written.size() - writesBefore;
        const std::size_t newLines = log.lines.size() - linesBefore;
        FUZZ_CHECK(newWrites <= 1, "at most one reply per frame");
        repliesInTimer1 += newWrites;

        const bool valid = rxLen >= wire::kMinRequestLength && rx[0] == wire::kStx
            && checkByteOf(rx.data(), rxLen) == rx[rxLen - 1]
            && digits(fakes::Bytes(rx.begin(), rx.end()), E::Address)
            && (rx[1] - '0') * 10 + (rx[2] - '0') == panel.addressValue;
        if (!valid) {
            // A short, corrupt or foreign frame is dropped silently and leaves no trace.
            FUZZ_CHECK(!threw, "a rejected frame raises nothing");
            FUZZ_CHECK(newWrites == 0, "no reply to a rejected frame");
            FUZZ_CHECK(newLines == 0, "no log block for a rejected frame");
            FUZZ_CHECK(core.buffers.RxLen == 0, "a rejected frame is emptied");
            return;
        }
        if (threw) {
            // Unguarded failure after the command: neither answered nor logged, RxLen kept.
            FUZZ_CHECK(newWrites == 0, "no reply when the processing failed");
            FUZZ_CHECK(newLines == 0, "no log block when the processing failed after the command");
            FUZZ_CHECK(core.buffers.RxLen == rxLen, "RxLen kept after an unguarded failure");
            return;
        }
        FUZZ_CHECK(newLines == 4, "one four-line block per processed request");
        FUZZ_CHECK(core.buffers.RxLen == 0, "a processed request is emptied");
        if (newWrites == 1) {
            const fakes::Bytes &reply = line.port.written.back();
            const char expected = replyLetterFor(rx[E::Letter]);
            FUZZ_CHECK(expected != 0, "a letter that no state handles is never answered");
            FUZZ_CHECK(reply.size() >= 4 && reply[E::Letter] == expected,
                       "reply letter fits the request");
            if (expected == 'Z') {
                for (int i = ParameterReply::Number.first; i <= ParameterReply::Number.last; ++i)
                    FUZZ_CHECK(reply[i] == rx[i], "Z reply copies the index bytes");
            }
            if (rx[E::Letter] == 'W') {
                // The reply to a write carries the value received, whatever the index.
                constexpr auto value = wire::WriteParameterRequest::Value;
                static_assert(value.first == ParameterReply::Value.first
                              && value.last == ParameterReply::Value.last);
                const bool numeric = digits(fakes::Bytes(rx.begin(), rx.end()), value);
                for (int i = value.first; i <= value.last; ++i)
                    FUZZ_CHECK(reply[i] == (numeric ? rx[i] : '0'), "W answered with its value");
            }
            // The reply shows the state after the command; only the fuelling step that follows
            // the reply may have moved Fuelling on to Stop.
            const int stateAt =
                expected == 'S' ? wire::StatusReply::State.first : wire::QuantityReply::State.first;
            if (expected != 'C' && expected != 'Z') {
                const int shown = reply[stateAt] - '0';
                FUZZ_CHECK(shown == core.State
                               || (shown == wire::StateFuelling && core.State == wire::StateStop),
                           "reply shows the current state");
            }
        }
    }

    void checkReply(const fakes::Bytes &f)
    {
        const int n = static_cast<int>(f.size());
        FUZZ_CHECK(n >= 7 && n == wire::replyLength(f[E::Letter]), "reply length fits its letter");
        using namespace wire;
        FUZZ_CHECK(f[E::Stx] == kStx, "reply starts with STX");
        FUZZ_CHECK(f[E::Address.first] == '0' + panel.addressValue / 10
                       && f[E::Address.last] == '0' + panel.addressValue % 10,
                   "reply carries the dispenser's address");
        FUZZ_CHECK(f[n - 1] == checkByteOf(f.data(), n), "reply check byte");
        const auto nozzle = static_cast<std::uint8_t>('0' + panel.nozzleIndex);
        const auto isState = [&f](Field at) { return f[at.first] >= '1' && f[at.first] <= '9'; };
        // L, R and T share their head: nozzle, marker, state, separator, first quantity.
        static_assert(QuantityReply::Quantity.first == TransactionReply::Amount.first
                      && QuantityReply::Quantity.last == TransactionReply::Amount.last);
        switch (f[E::Letter]) {
        case 'S':
            FUZZ_CHECK(isState(StatusReply::State), "S reply state digit");
            FUZZ_CHECK(f[StatusReply::Nozzle.first] == '0'
                           || f[StatusReply::Nozzle.first] == nozzle,
                       "S reply nozzle digit");
            break;
        case 'L':
        case 'R':
        case 'T':
            FUZZ_CHECK(f[QuantityReply::Nozzle.first] == nozzle
                           && f[QuantityReply::Marker] == kReplyMarker,
                       "L/R/T nozzle and marker");
            FUZZ_CHECK(isState(QuantityReply::State) && f[QuantityReply::Separator] == kSeparator,
                       "L/R/T state digit");
            FUZZ_CHECK(digits(f, QuantityReply::Quantity), "L/R/T first field");
            if (f[E::Letter] == 'T') {
                FUZZ_CHECK(f[TransactionReply::Separator2] == kSeparator
                               && digits(f, TransactionReply::Volume),
                           "T volume");
                FUZZ_CHECK(f[TransactionReply::Separator3] == kSeparator
                               && digits(f, TransactionReply::Price),
                           "T price");
            }
            break;
        case 'C':
            FUZZ_CHECK(f[TotalsReply::Nozzle.first] == nozzle
                           && f[TotalsReply::Separator] == kSeparator,
                       "C nozzle");
            FUZZ_CHECK(std::memcmp(&f[TotalsReply::Counter.first], "123456789",
                                   std::size_t(TotalsReply::Counter.width()))
                           == 0,
                       "C totals counter");
            break;
        case 'Z': FUZZ_CHECK(digits(f, ParameterReply::Value), "Z value"); break;
        default: FUZZ_CHECK(false, "reply letter");
        }
    }

    void checkAfterOperation(std::size_t writesBefore)
    {
        const auto &b = core.buffers;
        FUZZ_CHECK(b.RxLen >= 0 && b.RxLen <= wire::kMaxFrameLength, "RxLen in 0..27");
        if (everOpened)
            FUZZ_CHECK(core.State >= 1 && core.State <= 9, "State in 1..9 once opened");
        else
            FUZZ_CHECK(core.State == 0, "State 0 before the first opening");
        FUZZ_CHECK(line.port.written.size() - writesBefore == repliesInTimer1,
                   "replies are written only by the end-of-frame handler");
        for (std::size_t i = writesBefore; i < line.port.written.size(); ++i)
            checkReply(line.port.written[i]);
        FUZZ_CHECK(log.lines.size() % 4 == 0, "log blocks have four lines");
        log.lines.clear();
        panel.clearRecords();
        if (!line.open) {
            FUZZ_CHECK(!t1.enabled() && !t2.enabled() && !t3.enabled(),
                       "no timer runs while the port is closed");
        }
    }

    Script &s;
    fakes::FakeDispenserPanel panel;
    Line line;
    fakes::FakeLog log;
    fakes::FakeClock clock;
    fakes::FakeTimer t1, t2, t3;
    dispenser::Forecourt forecourt;
    dispenser::DispenserCore &core;
    bool everOpened = false;
    std::int32_t increment = 40; // the increment field's design value
    std::size_t repliesInTimer1 = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Script script(data, size);
    Harness harness(script);
    harness.run();
    return 0;
}
