// Fuzzes the console's side of the link: reception, the poll tick with its frame check, reply
// handling, the next-command rule and the building of requests, with operator commands and odd
// field texts mixed in, all driven by one script of events.
//
// Script: op byte, low nibble the operation (Op below), high nibble its variant, then its bytes.
//   0 deliver      n = next byte % 64, then n bytes that arrive on the line; receive event with a
//                  Count chosen by the variant (fuzz::receiveCount)
//   1 receive      a receive event without new bytes (Count by the variant)
//   2 tick         the clock moves on by one poll period, so the poll timer fires if it runs
//   3 reply        a well-formed reply (letter kLetters[variant], flags byte, field bytes)
//   4 button       operator command kButtons[variant % 8]
//   5 field        variant & 3: 0 price, 1 dose, 2 parameter value := oddTexts()[next % count];
//                  3 parameter index := next % 4
//   6 port         close the port when open; open it when closed, PollPeriod := kPeriods[variant]
//   7 write fails  toggles whether the port's writes fail
//   8 separator    the system's decimal separator := kSeparators[variant % 4]
//   9 selectors    while closed: address := 1 + next % 13, nozzle := next % 7
//   10..12         as 3; 13..15 as 2
//
// A tick that raises an error stops polling, as in the window; the script then goes on as if the
// operator had closed and opened the port.

#include "console/consolecore.h"
#include "tests/common/fakepanels.h"
#include "tests/common/fakes.h"
#include "tests/common/fuzzscript.h"
#include "link/layout.h"
#include "link/protocol.h"

#include <algorithm>
#include <array>
#include <exception>

namespace {

using namespace fuzz;

enum Op : int {
    kOpDeliver = 0,
    kOpReceive = 1,
    kOpTick = 2, // and 13..15
    kOpReply = 3, // and 10..12
    kOpButton = 4,
    kOpField = 5,
    kOpPort = 6,
    kOpWriteFails = 7,
    kOpSeparator = 8,
    kOpSelectors = 9,
};

// The reply's own flags beside the spoiling ones of FrameFlag.
constexpr std::uint8_t kParameterIndex = 0x40; // a Z reply carries an index in 0..3
constexpr std::uint8_t kThenTick = 0x80; // the poll timer then fires

constexpr int kPeriods[16] = {300,  300, 300, 300, 1,   25, 50, 100,
                              1000, 300, 300, 300, 300, 0,  -5, 2147483647};
constexpr char kLetters[16] = {'S', 'L', 'R', 'T', 'C', 'Z', 'S',  'L',
                               'R', 'T', 'Z', 'S', 'V', 'X', 0x02, 'a'};

int codeOf(std::uint8_t letter)
{
    for (int c = 1; c <= 12; ++c) {
        if (wire::commandLetter(c) == letter)
            return c;
    }
    return 0;
}

class Harness
{
public:
    explicit Harness(Script &script)
        : s(script)
        , line(script, [this](int count) { core.ComPort1RxChar(count); })
        , t1(clock, [this] { onTick(); })
        , core(panel, line.port, log, t1)
    {
        // The operator's fields start empty, the parameter group at its first item.
        panel.dose.clear();
        panel.parameter = 0;
        panel.parameterValue.clear();
    }

    void run()
    {
        while (!s.atEnd()) {
            const std::size_t writesBefore = line.port.written.size();
            requestsInTicks = 0;
            step(s.byte());
            checkAfterOperation(writesBefore);
        }
#ifdef FUZZ_TRACE
        // Built with -DFUZZ_TRACE to replay one input and see what went out on the line.
        traceWrites(line.port);
#endif
    }

private:
    void step(std::uint8_t byte)
    {
        const auto [op, variant] = operationOf(byte);
        switch (op) {
        case kOpDeliver: line.deliverFromScript(variant); break;
        case kOpReceive: line.receive(variant); break;
        case kOpButton: button(variant % 8); break;
        case kOpField: {
            const std::string &text = oddTexts()[s.byte() % oddTexts().size()];
            switch (variant & 3) {
            case 0: panel.price = text; break;
            case 1: panel.dose = text; break;
            case 2: panel.parameterValue = text; break;
            default: panel.parameter = s.byte() % wire::kParameterCount; break;
            }
            break;
        }
        case kOpPort: togglePort(variant); break;
        case kOpWriteFails: line.toggleWriteFailure(); break;
        case kOpSeparator: setSeparator(panel, variant); break;
        case kOpSelectors: line.selectorsFromScript(panel); break;
        case kOpTick:
        case 13:
        case 14:
        case 15: tick(); break;
        default: reply(kLetters[variant]); break;
        }
    }

    void tick()
    {
        // The poll timer fires only while it runs with a positive period.
        if (t1.enabled() && t1.interval() > 0)
            clock.advance(t1.interval());
    }

    void button(int which)
    {
        switch (which) {
        case 0: core.Button5Click(true); break;
        case 1: core.Button5Click(false); break;
        case 2: core.Button6Click(); break;
        case 3: core.Button7Click(console::kPauseCaption); break;
        case 4: core.Button7Click(console::kResumeCaption); break;
        case 5: core.Button8Click(); break;
        case 6: core.Button9Click(); break;
        default: core.Button10Click(); break;
        }
    }

    void togglePort(int variant)
    {
        line.toggle([this] { core.portClosed(); },
                    [this, variant] {
                        core.PollPeriod = kPeriods[variant];
                        afterOpen();
                    });
    }

    // The after-open handler (the queues have been emptied): the core reset, polling started.
    void afterOpen()
    {
        core.portOpened();
        core.startPolling();
    }

    // A reply with the envelope right (unless the flags spoil it, see FrameFlag) and its fields
    // from the script; kParameterIndex and kThenTick are the reply's own flags.
    void reply(char letter)
    {
        const std::uint8_t flags = s.byte();
        using namespace wire;
        // A V is no reply at all: what a console hears when its own request echoes back.
        const int length = letter == 'V'
            ? PresetRequest::Length
            : std::max(replyLength(std::uint8_t(letter)), StatusReply::Length);
        fakes::Bytes f = frameFromScript(s, flags, panel.addressValue,
                                         static_cast<std::uint8_t>(letter), length);
        const std::uint8_t nozzle = static_cast<std::uint8_t>('0' + panel.nozzleIndex);
        switch (letter) {
        case 'L':
        case 'R':
        case 'T':
            if (!(flags & kScriptNozzle))
                f[QuantityReply::Nozzle.first] = nozzle;
            f[QuantityReply::Marker] = kReplyMarker;
            f[QuantityReply::Separator] = kSeparator;
            if (letter == 'T') {
                f[TransactionReply::Separator2] = kSeparator;
                f[TransactionReply::Separator3] = kSeparator;
            }
            break;
        case 'C':
            if (!(flags & kScriptNozzle))
                f[TotalsReply::Nozzle.first] = nozzle;
            f[TotalsReply::Separator] = kSeparator;
            break;
        case 'Z':
            if (flags & kParameterIndex) {
                f[ParameterReply::Number.first] = '0';
                f[ParameterReply::Number.last] =
                    static_cast<std::uint8_t>('0' + s.byte() % kParameterCount);
            }
            break;
        default: break;
        }
        seal(f, flags, s);
        if (line.deliver(f, flags) && (flags & kThenTick))
            tick();
    }

    // The poll tick as the window dispatches it, with what it may and may not do.
    void onTick()
    {
        const auto rx = core.buffers.RxBuf;
        const int rxLen = core.buffers.RxLen;
        const std::int32_t nextBefore = core.NextCmd;
        const std::int32_t pumpBefore = core.PumpState;
        const std::size_t writesBefore = line.port.written.size();
        const std::size_t linesBefore = log.lines.size();
        bool threw = false;
        try {
            core.Timer1Timer();
        } catch (const std::exception &) {
            threw = true;
        }
        const std::size_t newWrites = line.port.written.size() - writesBefore;
        FUZZ_CHECK(newWrites <= 1, "at most one request per tick");
        requestsInTicks += newWrites;

        const bool firstStage = rxLen >= wire::kMinRequestLength && rx[0] == wire::kStx
            && checkByteOf(rx.data(), rxLen) == rx[rxLen - 1];
        const bool accepted = firstStage && rxLen >= wire::kMinReplyLength
            && digits(fakes::Bytes(rx.begin(), rx.end()), wire::Envelope::Address)
            && (rx[1] - '0') * 10 + (rx[2] - '0') == panel.addressValue;
        if (!firstStage) {
            // No usable reply: S, whatever was pending.
            FUZZ_CHECK(core.NextCmd == wire::CmdStatus, "S after a tick without a reply");
        }
        if (!accepted) {
            FUZZ_CHECK(core.PumpState == pumpBefore, "an unaccepted frame keeps PumpState");
            if (firstStage)
                FUZZ_CHECK(core.NextCmd == nextBefore, "an ignored reply keeps NextCmd");
        }

        if (threw) {
            FUZZ_CHECK(!t1.enabled(), "an error in the tick stops polling");
            // The operator closes and opens the port to poll again.
            core.portClosed();
            line.opened([this] { afterOpen(); });
            return;
        }
        FUZZ_CHECK(t1.enabled(), "the tick re-enables the poll timer");
        FUZZ_CHECK(core.buffers.RxLen == 0, "the tick empties the receive buffer");
        FUZZ_CHECK(log.lines.size() - linesBefore == 4, "one four-line block per tick");
        if (newWrites == 1) {
            const fakes::Bytes &request = line.port.written.back();
            FUZZ_CHECK(request.size() >= 4
                           && request[wire::Envelope::Letter] == wire::commandLetter(core.NextCmd),
                       "the request sent is NextCmd's");
            FUZZ_CHECK(core.LastCmd == core.NextCmd, "LastCmd is the request built");
        } else {
            FUZZ_CHECK(wire::requestLength(core.NextCmd) == 0, "a tick sends unless NextCmd is 0");
        }
    }

    void checkRequest(const fakes::Bytes &f)
    {
        const int n = static_cast<int>(f.size());
        FUZZ_CHECK(n >= 5, "request length");
        using namespace wire;
        const int code = codeOf(f[Envelope::Letter]);
        FUZZ_CHECK(code != 0 && n == requestLength(code), "request length fits its letter");
        FUZZ_CHECK(f[Envelope::Stx] == kStx, "request starts with STX");
        FUZZ_CHECK(f[Envelope::Address.first] == '0' + panel.addressValue / 10
                       && f[Envelope::Address.last] == '0' + panel.addressValue % 10,
                   "request carries the selected address");
        FUZZ_CHECK(f[n - 1] == checkByteOf(f.data(), n), "request check byte");
        const auto nozzle = static_cast<std::uint8_t>('0' + panel.nozzleIndex);
        switch (code) {
        case CmdPresetVolume:
        case CmdPresetAmount:
            FUZZ_CHECK(f[PresetRequest::Nozzle.first] == nozzle
                           && f[PresetRequest::Separator1] == kSeparator
                           && f[PresetRequest::Separator2] == kSeparator,
                       "preset layout");
            FUZZ_CHECK(digits(f, PresetRequest::Limit) && digits(f, PresetRequest::Price),
                       "preset fields");
            break;
        case CmdTotals:
            FUZZ_CHECK(f[TotalsRequest::Nozzle.first] == nozzle, "C nozzle digit");
            break;
        case CmdWriteParameter:
            FUZZ_CHECK(digits(f, WriteParameterRequest::Number)
                           && digits(f, WriteParameterRequest::Value),
                       "W fields");
            break;
        case CmdReadParameter:
            FUZZ_CHECK(digits(f, ReadParameterRequest::Number), "Z index");
            break;
        default: break;
        }
    }

    void checkAfterOperation(std::size_t writesBefore)
    {
        const auto &b = core.buffers;
        FUZZ_CHECK(b.RxLen >= 0 && b.RxLen <= wire::kMaxFrameLength, "RxLen in 0..27");
        FUZZ_CHECK(core.PumpState >= 0 && core.PumpState <= 9, "PumpState in 0..9");
        FUZZ_CHECK(core.NextCmd >= 0 && core.NextCmd <= 12, "NextCmd in 0..12");
        FUZZ_CHECK(core.LastCmd >= 0 && core.LastCmd <= 12, "LastCmd in 0..12");
        FUZZ_CHECK(line.port.written.size() - writesBefore == requestsInTicks,
                   "requests are written only by the poll tick");
        for (std::size_t i = writesBefore; i < line.port.written.size(); ++i)
            checkRequest(line.port.written[i]);
        FUZZ_CHECK(log.lines.size() % 4 == 0, "log blocks have four lines");
        log.lines.clear();
        panel.clearRecords();
        if (!line.open)
            FUZZ_CHECK(!t1.enabled(), "no polling while the port is closed");
    }

    Script &s;
    fakes::FakeConsolePanel panel;
    Line line;
    fakes::FakeLog log;
    fakes::FakeClock clock;
    fakes::FakeTimer t1;
    console::ConsoleCore core;
    std::size_t requestsInTicks = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Script script(data, size);
    Harness harness(script);
    harness.run();
    return 0;
}
