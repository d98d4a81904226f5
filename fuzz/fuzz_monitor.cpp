// Fuzzes the line monitor's core: bytes arriving on one port or two with silences of any length
// between them, well-formed frames among them, and the checks that what it reports adds up.
//
// Script: the first byte chooses one port (even) or two (odd); then op bytes, low nibble the
// operation (Op below), high nibble its variant:
//   0 deliver   n = next byte % 48, then n bytes that arrive together on port variant & 1
//   1 frame     a well-formed frame: kBodies[next byte % count] on port variant & 1
//   2 silence   the clock moves on by next byte milliseconds, the silence timers firing
//   3 flush     every group under way ends (the ports close)
//   4 reset     the statistics start afresh
//   5..15       as 2
//
// After the script every byte delivered is in exactly one frame, in order; every request and reply
// is a whole frame of its layout with its check byte; no noise starts with a whole frame; and the
// statistics count what was shown.

#include "link/layout.h"
#include "monitor/framesplitter.h"
#include "monitor/linemonitor.h"
#include "tests/common/fakes.h"
#include "tests/common/fuzzscript.h"

#include <array>
#include <cstring>
#include <memory>

namespace {

using namespace fuzz;

enum Op : int {
    kOpDeliver = 0,
    kOpFrame = 1,
    kOpSilence = 2,
    kOpFlush = 3,
    kOpReset = 4,
};

// Requests and replies of every layout.
const std::array<const char *, 14> kBodies = {"01S",
                                              "01L",
                                              "01T",
                                              "02V1;000100;0250",
                                              "03M2;001000;0250",
                                              "01C1",
                                              "01W020030",
                                              "01Z02",
                                              "01S10",
                                              "01L1a6;001000",
                                              "01R1a6;002500",
                                              "01T1a9;003085;001234;0250",
                                              "01C1;123456789",
                                              "01Z020030"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Script script(data, size);
    const int ports = (script.byte() & 1) ? 2 : 1;

    fakes::FakeClock clock;
    fakes::FakeTimer first(clock), second(clock);
    std::vector<wire::Timer *> timers{&first};
    if (ports == 2)
        timers.push_back(&second);
    fakes::FakeLog log;
    monitor::LineMonitor core(clock, timers, log);
    // Midnight a day of script away: one log block per frame, never a date line.
    fakes::FakeDayClock day(clock, 0, 0);
    core.setDayClock(day);
    first.onTimer = [&] { core.silenceTimer(0); };
    second.onTimer = [&] { core.silenceTimer(1); };
    core.start();

    fakes::FakePort port[2];
    fakes::Bytes delivered[2]; // what each port heard, in order
    fakes::Bytes shown[2]; // the bytes of the frames shown, in order
    std::uint64_t requests = 0, replies = 0, noise = 0;
    core.onFrame = [&](const monitor::MonitorFrame &f) {
        FUZZ_CHECK(f.port >= 0 && f.port < ports, "a frame from a port that is not listened to");
        FUZZ_CHECK(!f.bytes.empty(), "an empty frame");
        shown[f.port].insert(shown[f.port].end(), f.bytes.begin(), f.bytes.end());
        const int length = static_cast<int>(f.bytes.size());
        const monitor::Hearing hearing = ports == 1 ? monitor::Hearing::Both
            : f.port == 0                           ? monitor::Hearing::Requests
                                                    : monitor::Hearing::Replies;
        const auto whole = monitor::frameAt(f.bytes.data(), length, hearing);
        if (f.direction == monitor::Direction::Noise) {
            ++noise;
            FUZZ_CHECK(!whole, "noise that starts with a whole frame");
            return;
        }
        FUZZ_CHECK(whole && whole->length == length && whole->direction == f.direction,
                   "a frame that is not one of its direction's layouts");
        FUZZ_CHECK(f.address >= 0 && f.address <= 99, "a frame's address");
        FUZZ_CHECK(f.firstUs <= f.lastUs, "a frame's times");
        if (f.direction == monitor::Direction::Request) {
            ++requests;
            FUZZ_CHECK(f.replyUs == -1, "a request with a reply time");
        } else {
            ++replies;
            FUZZ_CHECK(f.replyUs >= -1, "a reply time below zero");
        }
    };

    const auto deliver = [&](int p, const fakes::Bytes &bytes) {
        if (p >= ports || bytes.empty())
            return;
        port[p].receive(bytes);
        delivered[p].insert(delivered[p].end(), bytes.begin(), bytes.end());
        core.portRxChar(p, port[p], port[p].waiting());
        FUZZ_CHECK(port[p].waiting() == 0, "bytes left in the port");
    };

    while (!script.atEnd()) {
        const Operation op = operationOf(script.byte());
        const int p = op.variant & 1;
        switch (op.code) {
        case kOpDeliver: deliver(p, script.bytes(script.byte() % 48)); break;
        case kOpFrame: deliver(p, fakes::frame(kBodies[script.byte() % kBodies.size()])); break;
        case kOpFlush: core.flush(); break;
        case kOpReset:
            core.stats.reset();
            requests = replies = noise = 0;
            break;
        default: clock.advance(script.byte()); break;
        }
    }
    core.flush();

    for (int p = 0; p < ports; ++p) {
        FUZZ_CHECK(shown[p] == delivered[p], "bytes lost, added or reordered");
        FUZZ_CHECK(port[p].written.empty(), "the monitor wrote to a port");
    }
    FUZZ_CHECK(log.lines.size() == 3 * core.frames(), "a log block per frame");
    const wire::LetterStatistics total = core.stats.link().total();
    FUZZ_CHECK(total.requests == requests, "requests counted");
    FUZZ_CHECK(total.replies + total.foreign == replies, "replies counted");
    FUZZ_CHECK(total.rejectedTotal() == noise, "noise counted");
    FUZZ_CHECK(total.missing <= total.requests, "more missing than requests");
    FUZZ_CHECK(total.latency.count() == total.replies, "a time for every paired reply");
    return 0;
}
