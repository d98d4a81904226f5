// Fuzzes the console's side of the link: reception, the poll tick with its frame check, reply
// handling, the next-command rule and the building of requests, with operator commands and odd
// field texts mixed in, all driven by one script of events.
//
// Script: op byte, low nibble the operation, high nibble its variant, then its bytes.
//   0 deliver      n = next byte % 64, then n bytes that arrive on the line; receive event with a
//                  Count chosen by the variant (see receiveCount)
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

#include "consolecore.h"
#include "error.h"
#include "fakes.h"
#include "protocol.h"
#include "script.h"

#include <array>
#include <exception>

namespace {

using namespace fuzz;

constexpr int kPeriods[16] = {300,  300, 300, 300, 1,   25, 50, 100,
                              1000, 300, 300, 300, 300, 0,  -5, 2147483647};
constexpr char kLetters[16] = {'S', 'L', 'R', 'T', 'C', 'Z', 'S',  'L',
                               'R', 'T', 'Z', 'S', 'V', 'X', 0x02, 'a'};
const char *const kSeparators[4] = {",", ".", "٫", ""};

class FuzzPanel : public console::ConsolePanel
{
public:
    int address() const override { return m_address; }
    int nozzle() const override { return m_nozzle; }
    std::string priceText() const override { return price; }
    void setPriceText(const std::string &text) override { price = text; }
    std::string doseText() const override { return dose; }
    int parameterIndex() const override { return index; }
    void setParameterIndex(int i) override
    {
        // The parameter group has four items; setting any other index raises, as the toolkit's
        // radio group does.
        if (i < 0 || i >= wire::kParameterCount)
            throw wire::Error("List index out of bounds (" + std::to_string(i) + ")");
        index = i;
    }
    std::string parameterValueText() const override { return value; }
    void setParameterValueText(const std::string &text) override { value = text; }
    void showVolume(const std::string &) override { }
    void showAmount(const std::string &) override { }
    void setCommandButtons(const console::CommandButtons &b) override { buttons = b; }
    void setCallingVisible(bool) override { }
    void setLamp(wire::TLedKind, wire::TLedState) override { }
    void showMessage(const std::string &) override { }
    std::string decimalSeparator() const override { return separator; }

    int m_address = 1;
    int m_nozzle = 1;
    std::string price = "2,50";
    std::string dose = "";
    int index = 0;
    std::string value = "";
    std::string separator = ",";
    console::CommandButtons buttons;
};

int codeOf(std::uint8_t letter)
{
    for (int c = 1; c <= 12; ++c) {
        if (wire::commandLetter(c) == letter)
            return c;
    }
    return 0;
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
        , t1(clock, [this] { onTick(); })
        , core(panel, port, log, t1)
    {
    }

    void run()
    {
        while (!s.atEnd()) {
            const std::size_t writesBefore = port.written.size();
            requestsInTicks = 0;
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
        case 4: button(variant % 8); break;
        case 5: {
            const std::string &text = oddTexts()[s.byte() % oddTexts().size()];
            switch (variant & 3) {
            case 0: panel.price = text; break;
            case 1: panel.dose = text; break;
            case 2: panel.value = text; break;
            default: panel.index = s.byte() % wire::kParameterCount; break;
            }
            break;
        }
        case 6: togglePort(variant); break;
        case 7: port.failWrites = !port.failWrites; break;
        case 8: panel.separator = kSeparators[variant % 4]; break;
        case 9: {
            const int address = 1 + s.byte() % 13;
            const int nozzle = s.byte() % 7;
            if (!open) { // the selectors are disabled while the port is open
                panel.m_address = address;
                panel.m_nozzle = nozzle;
            }
            break;
        }
        case 2:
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
        try {
            core.ComPort1RxChar(count);
        } catch (const std::exception &) {
        }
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
        if (open) {
            core.portClosed();
            open = false;
        } else {
            core.PollPeriod = kPeriods[variant];
            reopen();
        }
    }

    // The after-open handler: queues emptied, the core reset, polling started.
    void reopen()
    {
        port.incoming.clear();
        core.portOpened();
        core.startPolling();
        open = true;
    }

    // A reply with the envelope right (unless the flags spoil it) and its fields from the script:
    // flags bit 0 another address, 1 a wrong check byte, 2 cut short, 3 trailing bytes, 4 a
    // nozzle digit from the script instead of the selected one, 5 delivered in two receive
    // events, 6 a parameter index in 0..3, 7 followed by a tick.
    void reply(char letter)
    {
        const std::uint8_t flags = s.byte();
        int length = 7;
        switch (letter) {
        case 'L':
        case 'R': length = wire::kVolumeReplyLength; break;
        case 'T': length = wire::kTransactionReplyLength; break;
        case 'C': length = wire::kTotalsReplyLength; break;
        case 'Z': length = wire::kParameterReplyLength; break;
        case 'V': length = 18; break;
        default: break;
        }
        fakes::Bytes f(static_cast<std::size_t>(length), '0');
        f[0] = wire::kStx;
        const int address =
            (flags & 1) ? (panel.m_address % 13) + 1 + s.byte() % 2 * 50 : panel.m_address;
        f[1] = static_cast<std::uint8_t>('0' + address / 10 % 10);
        f[2] = static_cast<std::uint8_t>('0' + address % 10);
        f[3] = static_cast<std::uint8_t>(letter);
        for (int i = 4; i < length - 1; ++i)
            f[i] = s.digit();
        const std::uint8_t nozzle = static_cast<std::uint8_t>('0' + panel.m_nozzle);
        switch (letter) {
        case 'L':
        case 'R':
        case 'T':
            if (!(flags & 0x10))
                f[4] = nozzle;
            f[5] = wire::kReplyMarker;
            f[7] = wire::kSeparator;
            if (letter == 'T') {
                f[14] = wire::kSeparator;
                f[21] = wire::kSeparator;
            }
            break;
        case 'C':
            if (!(flags & 0x10))
                f[4] = nozzle;
            f[5] = wire::kSeparator;
            break;
        case 'Z':
            if (flags & 0x40) {
                f[4] = '0';
                f[5] = static_cast<std::uint8_t>('0' + s.byte() % wire::kParameterCount);
            }
            break;
        default: break;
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
        if (flags & 0x80)
            tick();
    }

    // The poll tick as the window dispatches it, with what it may and may not do.
    void onTick()
    {
        const auto rx = core.buffers.RxBuf;
        const int rxLen = core.buffers.RxLen;
        const std::int32_t nextBefore = core.NextCmd;
        const std::int32_t pumpBefore = core.PumpState;
        const std::size_t writesBefore = port.written.size();
        const std::size_t linesBefore = log.lines.size();
        bool threw = false;
        try {
            core.Timer1Timer();
        } catch (const std::exception &) {
            threw = true;
        }
        const std::size_t newWrites = port.written.size() - writesBefore;
        FUZZ_CHECK(newWrites <= 1, "at most one request per tick");
        requestsInTicks += newWrites;

        const bool firstStage = rxLen >= wire::kMinRequestLength && rx[0] == wire::kStx
            && checkByteOf(rx.data(), rxLen) == rx[rxLen - 1];
        const bool accepted = firstStage && rxLen >= wire::kMinReplyLength && rx[1] >= '0'
            && rx[1] <= '9' && rx[2] >= '0' && rx[2] <= '9'
            && (rx[1] - '0') * 10 + (rx[2] - '0') == panel.m_address;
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
            reopen();
            return;
        }
        FUZZ_CHECK(t1.enabled(), "the tick re-enables the poll timer");
        FUZZ_CHECK(core.buffers.RxLen == 0, "the tick empties the receive buffer");
        FUZZ_CHECK(log.lines.size() - linesBefore == 4, "one four-line block per tick");
        if (newWrites == 1) {
            const fakes::Bytes &request = port.written.back();
            FUZZ_CHECK(request.size() >= 4 && request[3] == wire::commandLetter(core.NextCmd),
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
        const int code = codeOf(f[3]);
        FUZZ_CHECK(code != 0 && n == wire::requestLength(code), "request length fits its letter");
        FUZZ_CHECK(f[0] == wire::kStx, "request starts with STX");
        FUZZ_CHECK(f[1] == '0' + panel.m_address / 10 && f[2] == '0' + panel.m_address % 10,
                   "request carries the selected address");
        FUZZ_CHECK(f[n - 1] == checkByteOf(f.data(), n), "request check byte");
        const std::uint8_t nozzle = static_cast<std::uint8_t>('0' + panel.m_nozzle);
        switch (code) {
        case wire::CmdPresetVolume:
        case wire::CmdPresetAmount:
            FUZZ_CHECK(f[4] == nozzle && f[5] == ';' && f[12] == ';', "preset layout");
            FUZZ_CHECK(digits(f, 6, 11) && digits(f, 13, 16), "preset fields");
            break;
        case wire::CmdTotals: FUZZ_CHECK(f[4] == nozzle, "C nozzle digit"); break;
        case wire::CmdWriteParameter: FUZZ_CHECK(digits(f, 4, 9), "W fields"); break;
        case wire::CmdReadParameter: FUZZ_CHECK(digits(f, 4, 5), "Z index"); break;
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
        FUZZ_CHECK(port.written.size() - writesBefore == requestsInTicks,
                   "requests are written only by the poll tick");
        for (std::size_t i = writesBefore; i < port.written.size(); ++i)
            checkRequest(port.written[i]);
        FUZZ_CHECK(log.lines.size() % 4 == 0, "log blocks have four lines");
        log.lines.clear();
        if (!open)
            FUZZ_CHECK(!t1.enabled(), "no polling while the port is closed");
    }

    Script &s;
    FuzzPanel panel;
    fakes::FakePort port;
    fakes::FakeLog log;
    fakes::FakeClock clock;
    fakes::FakeTimer t1;
    console::ConsoleCore core;
    bool open = false;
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
