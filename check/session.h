#pragma once
// One case's run against a unit: the frames both ways as they passed, each with its time, and the
// checks that turn them into a verdict. A check that fails ends the case with a CaseFailure that
// says what was expected and what came, in bytes where there are bytes to show.
//
// Playing the console, a session sends a request and takes as its reply what arrives before the
// console's wait ends (the poll period, 300 ms by default): once a whole reply has come, a further
// 25 ms of silence closes it, so that bytes trailing it are seen and judged too. A request the unit
// must not answer is followed by a status request that it must answer: silence alone proves
// nothing, as an unplugged line is silent too.

#include "check/line.h"
#include "link/layout.h"
#include "link/protocol.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace check {

// A frame as it passed on the line.
struct Recorded
{
    bool sent = false; // by the runner; else received from the unit
    Bytes bytes;
    std::int64_t at =
        0; // monotonic microseconds: a sent frame's write, a received one's first byte
    std::int64_t wallAt = 0; // microseconds since the epoch, for the capture
    std::string note; // why it was spoilt, or what was wrong with it
};

struct Exchange
{
    Bytes request;
    // When the write began and when it returned. The request's last byte left between the two:
    // a lower bound on a time since the request is judged from writeAt, an upper bound from
    // sentAt, so that a runner held up by a busy machine never fails the unit.
    std::int64_t writeAt = 0;
    std::int64_t sentAt = 0;
    Bytes reply;
    std::int64_t firstAt = -1; // the reply's first byte, or -1
    std::int64_t lastAt = -1;
    bool answered() const { return !reply.empty(); }
};

struct CaseFailure : std::exception
{
    std::string message;
    std::string expected; // bytes in hexadecimal, or what they should have been
    std::string received;
    const char *what() const noexcept override { return message.c_str(); }
};

struct Settings
{
    int address = 1; // the unit's, 1 to 13
    int nozzle = 1; // the unit's selected nozzle, 0 to 6
    int replyWindowMs = 300; // how long the console waits for a reply: its poll period
    int turnaroundMs = 10; // the least pause between a reply and the next request
    int operatorTimeoutMs = 60000; // a person's step
    int fuellingTimeoutMs = 60000; // a preset's fuelling to its limit
};

// The fields of a reply, read at their offsets as the console reads them.
struct Reply
{
    Bytes bytes;
    std::int32_t get(wire::Field field) const;
};

std::string hex(const Bytes &bytes);

class Session
{
public:
    Session(Line &line, Operator &person, const Settings &settings);

    const Settings &settings() const { return m_settings; }

    // ---- Requests as a console builds them, for this unit ----
    Bytes plain(std::uint8_t letter) const;
    Bytes preset(std::uint8_t letter, int nozzle, std::int64_t limit, std::int64_t price) const;
    Bytes totals(int nozzle) const;
    Bytes writeParameter(int number, int value) const;
    Bytes readParameter(int number) const;
    // The status reply this unit must give in a state, with its nozzle up or hung.
    Bytes statusReply(int state, bool nozzleUp) const;

    // ---- Exchanges ----
    // Sends the request and takes what comes within the console's wait. `note` goes with the
    // request into the capture (why it was spoilt).
    Exchange exchange(const Bytes &request, const std::string &note = {});
    // The same request in two writes, `gapMs` apart, the first `splitAt` bytes first. The
    // exchange's times are the second write's; `gap` receives the longest the line can have been
    // silent between the parts.
    Exchange exchangeSplit(const Bytes &request, int splitAt, int gapMs, std::int64_t &gap);
    // The same, and the reply must be a whole, valid reply with this letter for this unit.
    Reply expectReply(const Bytes &request, std::uint8_t letter, const std::string &what);
    // The exchange's reply must be a whole, valid reply with this letter for this unit.
    Reply judgeReply(const Exchange &ex, std::uint8_t letter, const std::string &what);
    // The request must get no reply at all within the console's wait; the unit must then answer
    // a status request, which proves that the line is alive.
    void expectNoReply(const Bytes &request, const std::string &what, const std::string &note = {});
    // A status exchange; the state reported (1 to 9).
    int status();
    // The state must be `state`, with the nozzle as given: the whole reply is compared.
    void expectStatus(int state, bool nozzleUp, const std::string &what);
    // The request's status reply must report `state`.
    void expectStateAfter(const Bytes &request, int state, const std::string &what);
    // Polls the status until the state is one of `states`, at most `timeoutMs`; the state.
    int waitForState(std::initializer_list<int> states, int timeoutMs, const std::string &what);
    // Listens without sending: whatever arrives is recorded as unasked. Returns what came.
    Bytes listen(int milliseconds);

    // ---- The unit's surroundings ----
    void perform(Step step);
    // Back to Idle with the nozzle hung, by the requests and steps each state needs.
    void home();
    // Sets a parameter by W for this case; finish() writes the value it had back.
    void useParameter(int number, int value);
    // Brings the unit home and restores the parameters the case changed.
    void finish();
    // Waits for a whole console's wait of silence: a late reply to a failed case's request comes
    // now, kept with that case, not as an unasked frame in the next one.
    void settle();

    // ---- Verdicts ----
    [[noreturn]] void fail(const std::string &message, const std::string &expected = {},
                           const std::string &received = {});
    void require(bool condition, const std::string &message, const std::string &expected = {},
                 const std::string &received = {});
    // A line of evidence for the report ("reply 27.4 ms after the request").
    void note(const std::string &line) { m_evidence.push_back(line); }
    // The protocol's own waits this case needed, summed: the floor of its time.
    void addFloor(std::int64_t microseconds) { m_floor += microseconds; }

    const std::vector<Recorded> &recorded() const { return m_recorded; }
    const std::vector<std::string> &evidence() const { return m_evidence; }
    std::int64_t floor() const { return m_floor; }
    // Replies received from the unit: a case passes only on them.
    int repliesReceived() const { return m_replies; }
    Line &line() { return m_line; }

    // Keeps a frame for the report and the capture.
    void record(bool sent, const Bytes &bytes, std::int64_t at, const std::string &note = {});
    // Counts a frame from the unit as evidence that something answered.
    void countReply() { ++m_replies; }

private:
    Exchange collect(Exchange ex);
    void pauseBeforeWrite();
    std::int64_t wall(std::int64_t monotonic) const { return monotonic + m_wallOffset; }

    Line &m_line;
    Operator &m_person;
    Settings m_settings;
    std::int64_t m_wallOffset;
    std::int64_t m_lastActivity = -1;
    std::vector<Recorded> m_recorded;
    std::vector<std::string> m_evidence;
    std::vector<std::pair<int, int>> m_restore; // parameter number, value it had
    std::int64_t m_floor = 0;
    int m_replies = 0;
};

} // namespace check
