// The cases a console must pass, with the runner playing a dispenser in Idle.

#include "check/cases.h"

#include "link/framebuffers.h"

#include <algorithm>
#include <cstdint>

namespace check {

namespace {

constexpr std::int64_t kMs = 1000;
constexpr std::int64_t kSilence = wire::kEndOfFrameSilenceMs * kMs;
// How long a console may take to send its next request: far above any poll period in use.
constexpr int kNextRequestMs = 5000;

struct Heard
{
    Bytes bytes;
    std::int64_t firstAt = -1;
};

// The console's next request, ended as a dispenser ends it: by 25 ms of silence.
Heard nextRequest(Session &s, int timeoutMs)
{
    Heard h;
    Line &line = s.line();
    h.firstAt = line.waitForBytes(line.now() + timeoutMs * kMs, h.bytes);
    if (h.firstAt < 0)
        s.fail("no request within " + std::to_string(timeoutMs) + " ms", "a request", "nothing");
    std::int64_t last = h.firstAt;
    for (std::int64_t at; (at = line.waitForBytes(last + kSilence, h.bytes)) >= 0;)
        last = at;
    s.record(false, h.bytes, h.firstAt);
    s.countReply();
    return h;
}

// The frame must be a whole request for this dispenser: STX, the address, a known letter, the
// letter's length, the check byte.
void judgeRequest(Session &s, const Bytes &r)
{
    const std::string got = hex(r);
    const std::string shape = "a request for address " + wire::addressText(s.settings().address);
    s.require(r.size() >= std::size_t(wire::kMinRequestLength), "a request shorter than 5 bytes",
              shape, got);
    s.require(r[0] == wire::kStx, "a request without STX", shape, got);
    s.require(r.back() == wire::FrameBuffers::checkByte(r.data(), int(r.size())),
              "a request with a wrong check byte", shape, got);
    const std::string address = wire::addressText(s.settings().address);
    s.require(r[1] == std::uint8_t(address[0]) && r[2] == std::uint8_t(address[1]),
              "a request for another address", shape, got);
    int code = 0;
    for (int c = wire::CmdStatus; c <= wire::CmdReadParameter; ++c)
        if (wire::commandLetter(c) == r[wire::Envelope::Letter])
            code = c;
    s.require(code != 0, "a request with an unknown letter", shape, got);
    s.require(r.size() == std::size_t(wire::requestLength(code)),
              "a request of the wrong length for its letter",
              std::to_string(wire::requestLength(code)) + " bytes", got);
}

void answerIdle(Session &s)
{
    const Bytes reply = s.statusReply(wire::StateIdle, false);
    s.record(true, reply, s.line().now());
    if (!s.line().write(reply))
        s.fail("the line could not be written", hex(reply), "a write error");
}

void wholeRequests(Session &s)
{
    constexpr int kRequests = 8;
    for (int i = 0; i < kRequests; ++i) {
        const Heard h = nextRequest(s, kNextRequestMs);
        judgeRequest(s, h.bytes);
        if (h.bytes[wire::Envelope::Letter] == 'S')
            answerIdle(s);
    }
    s.note(std::to_string(kRequests) + " requests judged");
}

void pollsOnAfterMiss(Session &s)
{
    // One poll answered, one left without a reply: the console polls again all the same.
    Heard h = nextRequest(s, kNextRequestMs);
    judgeRequest(s, h.bytes);
    answerIdle(s);
    h = nextRequest(s, kNextRequestMs);
    judgeRequest(s, h.bytes);
    const std::int64_t missedAt = h.firstAt;
    const Heard next = nextRequest(s, kNextRequestMs);
    judgeRequest(s, next.bytes);
    answerIdle(s);
    s.note("next request " + std::to_string((next.firstAt - missedAt) / kMs)
           + " ms after the one left unanswered");
}

} // namespace

std::vector<Case> consoleCases()
{
    return {
        {"1.1", "requests are whole frames for this dispenser", wholeRequests, false},
        {"1.2", "polling goes on after a reply went missing", pollsOnAfterMiss, false},
    };
}

} // namespace check
