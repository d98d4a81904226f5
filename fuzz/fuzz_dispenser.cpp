// Fuzzes the dispenser's side of the link: frame assembly, the end-of-frame timer, validation,
// the request processor with its state machine, the nozzle button, the authorisation and
// start-delay timers and the simulated fuelling, all driven by one script of events.
//
// Script: op byte, low nibble the operation, high nibble its variant, then its bytes.
//   0 deliver      n = next byte % 64, then n bytes that arrive on the line; receive event with a
//                  Count chosen by the variant (see receiveCount)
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

#include "dispensercore.h"
#include "fakes.h"
#include "protocol.h"
#include "script.h"

#include <array>
#include <cstring>
#include <exception>

namespace {

using namespace fuzz;

constexpr std::int64_t kAdvanceMs[16] = {1,   5,   10,  24,   25,   26,   30,    50,
                                         100, 300, 500, 1000, 3000, 9000, 10000, 60000};
constexpr std::int32_t kIncrements[16] = {
    0,  1, 40,     100,    999999,  1000000, -1, -40, 2147483647, -2147483647 - 1,
    25, 7, 123456, 500000, -999999, 40};
constexpr char kLetters[16] = {'S', 'V', 'M', 'G', 'L', 'R', 'T',  'C',
                               'N', 'B', 'W', 'Z', 'X', 's', 0x02, ';'};
const char *const kSeparators[4] = {",", ".", "٫", ""};

class FuzzPanel : public dispenser::DispenserPanel
{
public:
    int address() const override { return m_address; }
    int nozzle() const override { return m_nozzle; }
    std::string parameterText(int index) const override { return params.at(index); }
    void setParameterText(int index, const std::string &text) override { params.at(index) = text; }
    void showTotals(const std::string &, const std::string &, const std::string &) override { }
    void setStateLabels(bool, bool) override { }
    void setLamp(wire::TLedKind, wire::TLedState) override { }
    void setNozzleButtonCaption(const std::string &) override { }
    std::string decimalSeparator() const override { return separator; }

    int m_address = 1;
    int m_nozzle = 1;
    std::array<std::string, 4> params{"3000", "9000", "500", "500"};
    std::string separator = ",";
};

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

int replyLength(std::uint8_t letter)
{
    switch (letter) {
    case 'S': return wire::kStatusReplyLength;
    case 'L':
    case 'R': return wire::kVolumeReplyLength;
    case 'T': return wire::kTransactionReplyLength;
    case 'C': return wire::kTotalsReplyLength;
    case 'Z': return wire::kParameterReplyLength;
    default: return -1;
    }
}

bool digits(const fakes::Bytes &f, int first, int last)
{
    for (int i = first; i <= last; ++i) {
        if (f[i] < '0' || f[i] > '9')
            return false;
    }
    return true;
}

class Harness
{
public:
    explicit Harness(Script &script)
        : s(script)
        , t1(clock, [this] { onTimer1(); })
        , t2(clock, [this] { guarded([this] { core.Timer2Timer(); }); })
        , t3(clock, [this] { guarded([this] { core.Timer3Timer(); }); })
        , core(panel, port, log, t1, t2, t3)
    {
    }

    void run()
    {
        while (!s.atEnd()) {
            const std::size_t writesBefore = port.written.size();
            repliesInTimer1 = 0;
            step(s.byte());
            checkAfterOperation(writesBefore);
        }
#ifdef FUZZ_TRACE
        // Built with -DFUZZ_TRACE to replay one input and see what went out on the line.
        for (const auto &w : port.written)
            std::fprintf(stderr, "sent: %s\n", fakes::toHex(w).c_str());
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

    void step(std::uint8_t op)
    {
        const int variant = op >> 4;
        switch (op & 0x0F) {
        case 0: {
            const auto bytes = s.bytes(s.byte() % 64);
            if (open) {
                port.receive(bytes);
                receive(variant);
            }
            break;
        }
        case 1:
            if (open)
                receive(variant);
            break;
        case 2: clock.advance(kAdvanceMs[variant]); break;
        case 3:
            // The nozzle button is disabled while the port is closed.
            if (open)
                guarded([this] { core.Button5Click(); });
            break;
        case 4: togglePort(); break;
        case 5: panel.params[variant & 3] = oddTexts()[s.byte() % oddTexts().size()]; break;
        case 6:
            // The increment field is read when the port opens; setting the core's value as well
            // reaches the fuelling step with any value at any time.
            increment = kIncrements[variant];
            core.Increment = increment;
            break;
        case 8: port.failWrites = !port.failWrites; break;
        case 9: {
            const int address = 1 + s.byte() % 13;
            const int nozzle = s.byte() % 7;
            // The selectors are disabled while the port is open.
            if (!open) {
                panel.m_address = address;
                panel.m_nozzle = nozzle;
            }
            break;
        }
        case 10: panel.separator = kSeparators[variant % 4]; break;
        default: request(kLetters[variant]); break;
        }
    }

    // Count of a receive event: mostly what is waiting, sometimes more, less, none or negative.
    void receive(int variant)
    {
        const int waiting = port.waiting();
        int count = waiting;
        switch (variant) {
        case 10: count = waiting + 1; break;
        case 11: count = waiting + 200; break;
        case 12: count = 0; break;
        case 13: count = 1; break;
        case 14: count = -1; break;
        case 15: count = waiting / 2; break;
        default: break;
        }
        guarded([this, count] { core.ComPort1RxChar(count); });
    }

    void togglePort()
    {
        if (open) {
            guarded([this] { core.portClosed(); });
            open = false;
        } else {
            // What the open button and the after-open handler do to the core: State 1 on the way,
            // the queues emptied, then the after-open reset.
            core.State = wire::StateIdle;
            core.Increment = increment;
            port.incoming.clear();
            guarded([this] { core.portOpened(); });
            open = true;
            everOpened = true;
        }
    }

    // A request with the envelope right (unless the flags spoil it) and its fields from the
    // script: flags bit 0 another address, 1 a wrong check byte, 2 cut short, 3 trailing bytes,
    // 4 a nozzle digit from the script instead of the selected one, 5 delivered in two receive
    // events, 6 the clock then moves on by 26 ms so that the frame ends.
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
        const int length = wire::requestLength(code);
        fakes::Bytes f(static_cast<std::size_t>(length), '0');
        f[0] = wire::kStx;
        const int address =
            (flags & 1) ? (panel.m_address % 13) + 1 + s.byte() % 2 * 50 : panel.m_address;
        f[1] = static_cast<std::uint8_t>('0' + address / 10 % 10);
        f[2] = static_cast<std::uint8_t>('0' + address % 10);
        f[3] = static_cast<std::uint8_t>(letter);
        for (int i = 4; i < length - 1; ++i)
            f[i] = s.digit();
        if ((letter == 'V' || letter == 'M' || letter == 'C') && !(flags & 0x10))
            f[4] = static_cast<std::uint8_t>('0' + panel.m_nozzle);
        if (letter == 'V' || letter == 'M') {
            f[5] = wire::kSeparator;
            f[12] = wire::kSeparator;
        }
        f[length - 1] = checkByteOf(f.data(), length);
        if (flags & 2)
            f[length - 1] ^= static_cast<std::uint8_t>(1 + s.byte() % 255);
        if (flags & 4)
            f.resize(static_cast<std::size_t>(s.byte() % length));
        if (flags & 8) {
            const auto extra = s.bytes(1 + s.byte() % 8);
            f.insert(f.end(), extra.begin(), extra.end());
        }
        if (!open)
            return;
        if (flags & 0x20) {
            const std::size_t half = f.size() / 2;
            port.receive(fakes::Bytes(f.begin(), f.begin() + static_cast<long>(half)));
            receive(0);
            port.receive(fakes::Bytes(f.begin() + static_cast<long>(half), f.end()));
            receive(0);
        } else {
            port.receive(f);
            receive(0);
        }
        if (flags & 0x40)
            clock.advance(wire::kEndOfFrameSilenceMs + 1);
    }

    // The end-of-frame timer as the window dispatches it, with what it may and may not do.
    void onTimer1()
    {
        const auto rx = core.buffers.RxBuf;
        const int rxLen = core.buffers.RxLen;
        const std::size_t writesBefore = port.written.size();
        const std::size_t linesBefore = log.lines.size();
        bool threw = false;
        try {
            core.Timer1Timer();
        } catch (const std::exception &) {
            threw = true;
        }
        const std::size_t newWrites = port.written.size() - writesBefore;
        const std::size_t newLines = log.lines.size() - linesBefore;
        FUZZ_CHECK(newWrites <= 1, "at most one reply per frame");
        repliesInTimer1 += newWrites;

        const bool valid = rxLen >= wire::kMinRequestLength && rx[0] == wire::kStx
            && checkByteOf(rx.data(), rxLen) == rx[rxLen - 1] && rx[1] >= '0' && rx[1] <= '9'
            && rx[2] >= '0' && rx[2] <= '9'
            && (rx[1] - '0') * 10 + (rx[2] - '0') == panel.m_address;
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
            const fakes::Bytes &reply = port.written.back();
            const char expected = replyLetterFor(rx[3]);
            FUZZ_CHECK(expected != 0, "a letter that no state handles is never answered");
            FUZZ_CHECK(reply.size() >= 4 && reply[3] == expected, "reply letter fits the request");
            if (expected == 'Z') {
                FUZZ_CHECK(reply[4] == rx[4] && reply[5] == rx[5],
                           "Z reply copies the index bytes");
            }
            if (rx[3] == 'W') {
                // The reply to a write carries the value received, whatever the index.
                const bool numeric = digits(fakes::Bytes(rx.begin(), rx.end()), 6, 9);
                for (int i = 6; i <= 9; ++i)
                    FUZZ_CHECK(reply[i] == (numeric ? rx[i] : '0'), "W answered with its value");
            }
            // The reply shows the state after the command; only the fuelling step that follows
            // the reply may have moved Fuelling on to Stop.
            const int stateAt = expected == 'S' ? 4 : 6;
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
        FUZZ_CHECK(n >= 7 && n == replyLength(f[3]), "reply length fits its letter");
        FUZZ_CHECK(f[0] == wire::kStx, "reply starts with STX");
        FUZZ_CHECK(f[1] == '0' + panel.m_address / 10 && f[2] == '0' + panel.m_address % 10,
                   "reply carries the dispenser's address");
        FUZZ_CHECK(f[n - 1] == checkByteOf(f.data(), n), "reply check byte");
        const std::uint8_t nozzle = static_cast<std::uint8_t>('0' + panel.m_nozzle);
        switch (f[3]) {
        case 'S':
            FUZZ_CHECK(f[4] >= '1' && f[4] <= '9', "S reply state digit");
            FUZZ_CHECK(f[5] == '0' || f[5] == nozzle, "S reply nozzle digit");
            break;
        case 'L':
        case 'R':
        case 'T':
            FUZZ_CHECK(f[4] == nozzle && f[5] == wire::kReplyMarker, "L/R/T nozzle and marker");
            FUZZ_CHECK(f[6] >= '1' && f[6] <= '9' && f[7] == ';', "L/R/T state digit");
            FUZZ_CHECK(digits(f, 8, 13), "L/R/T first field");
            if (f[3] == 'T') {
                FUZZ_CHECK(f[14] == ';' && digits(f, 15, 20), "T volume");
                FUZZ_CHECK(f[21] == ';' && digits(f, 22, 25), "T price");
            }
            break;
        case 'C':
            FUZZ_CHECK(f[4] == nozzle && f[5] == ';', "C nozzle");
            FUZZ_CHECK(std::memcmp(&f[6], "123456789", 9) == 0, "C totals counter");
            break;
        case 'Z': FUZZ_CHECK(digits(f, 6, 9), "Z value"); break;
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
        FUZZ_CHECK(port.written.size() - writesBefore == repliesInTimer1,
                   "replies are written only by the end-of-frame handler");
        for (std::size_t i = writesBefore; i < port.written.size(); ++i)
            checkReply(port.written[i]);
        FUZZ_CHECK(log.lines.size() % 4 == 0, "log blocks have four lines");
        log.lines.clear();
        if (!open) {
            FUZZ_CHECK(!t1.enabled() && !t2.enabled() && !t3.enabled(),
                       "no timer runs while the port is closed");
        }
    }

    Script &s;
    FuzzPanel panel;
    fakes::FakePort port;
    fakes::FakeLog log;
    fakes::FakeClock clock;
    fakes::FakeTimer t1, t2, t3;
    dispenser::DispenserCore core;
    bool open = false;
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
