#pragma once
// Fakes for driving the protocol cores without Qt's event loop: a clock that only moves when told,
// timers with the cores' timer rules on that clock, a port that records what is written, a log.

#include "link/interfaces.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fakes {

using Bytes = std::vector<std::uint8_t>;

// "02 30 31 53 52" -> bytes; spaces are ignored.
Bytes hex(const std::string &text);
std::string toHex(const Bytes &bytes);
// A frame from its body (address, letter, fields) with STX in front and the check byte appended.
Bytes frame(const std::string &body);

class FakeTimer;

class FakeClock : public wire::Clock
{
public:
    std::int64_t now = 0; // ms
    std::int64_t microseconds() const override { return now * 1000; }
    // Moves time forward, firing due timers in order of their deadlines.
    void advance(std::int64_t ms);
    std::vector<FakeTimer *> timers;
};

// The wall clock on a fake clock: the local time of day `startMs` on day `startDay` when the
// fake clock reads 0, going on with it across midnight.
class FakeDayClock : public wire::DayClock
{
public:
    FakeDayClock(const FakeClock &clock, std::int32_t startDay, std::int32_t startMs)
        : m_clock(clock)
        , m_startDay(startDay)
        , m_startMs(startMs)
    {
    }
    std::int32_t millisecondsOfDay() const override
    {
        return static_cast<std::int32_t>((m_startMs + m_clock.now) % kDayMs);
    }
    std::int32_t day() const override
    {
        return m_startDay + static_cast<std::int32_t>((m_startMs + m_clock.now) / kDayMs);
    }

private:
    static constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
    const FakeClock &m_clock;
    std::int32_t m_startDay;
    std::int64_t m_startMs;
};

class FakeTimer : public wire::Timer
{
public:
    FakeTimer(FakeClock &clock, std::function<void()> onTimer = {});
    ~FakeTimer() override;
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    void setEnabled(bool enabled) override;
    bool enabled() const override { return m_enabled; }

    std::function<void()> onTimer;
    // Time of the next expiry, or -1 when it will not fire.
    std::int64_t deadline() const { return m_deadline; }
    int restarts = 0; // how often the count was (re)started

private:
    friend class FakeClock;
    void restart();
    FakeClock &m_clock;
    int m_interval = 1000;
    bool m_enabled = false;
    std::int64_t m_deadline = -1;
};

class FakePort : public wire::SerialPort
{
public:
    int read(std::uint8_t *buffer, int maxBytes) override;
    void write(const std::uint8_t *bytes, int count) override;

    void receive(const Bytes &bytes)
    {
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    }
    int waiting() const { return static_cast<int>(incoming.size()); }

    std::deque<std::uint8_t> incoming;
    std::vector<Bytes> written; // one entry per write
    bool failWrites = false;
};

class FakeLog : public wire::LogSink
{
public:
    void appendLines(const std::string &lines) override;
    std::vector<std::string> lines;
    // The last block of four lines, joined by '\n'.
    std::string lastBlock() const;
};

} // namespace fakes
