/*
 * Drives timers in simulated time and keeps the bytes and lines written for a test to inspect.
 * Timers register themselves with the clock, whose advance() jumps from deadline to deadline and
 * calls each due callback at its own time.
 */
#include "tests/common/fakes.h"

#include "link/error.h"

#include <algorithm>
#include <sstream>

namespace fakes {

Bytes hex(const std::string &text)
{
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

std::string toHex(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

Bytes frame(const std::string &body)
{
    Bytes out{0x02};
    // The check byte is the XOR of the body without STX: for "01S", 30 ^ 31 ^ 53 gives 52 in
    // hexadecimal.
    std::uint8_t x = 0;
    for (char c : body) {
        out.push_back(static_cast<std::uint8_t>(c));
        x ^= static_cast<std::uint8_t>(c);
    }
    out.push_back(x);
    return out;
}

void FakeClock::advance(std::int64_t ms)
{
    const std::int64_t end = now + ms;
    for (;;) {
        FakeTimer *next = nullptr;
        // Scanned afresh after each callback, since one may start or stop timers; on equal
        // deadlines the first registered wins.
        for (FakeTimer *t : timers) {
            if (t->m_deadline >= 0 && t->m_deadline <= end
                && (!next || t->m_deadline < next->m_deadline))
                next = t;
        }
        if (!next)
            break;
        now = next->m_deadline;
        // Set before the callback, so that a stop or a new interval made there stands. With
        // interval 100 started at 0, advance(250) fires at 100 and 200 and leaves the deadline at
        // 300.
        next->m_deadline = now + next->m_interval; // periodic until disabled
        if (next->onTimer)
            next->onTimer();
    }
    now = end;
}

FakeTimer::FakeTimer(FakeClock &clock, std::function<void()> onTimer_)
    : onTimer(std::move(onTimer_))
    , m_clock(clock)
{
    // The clock holds a bare pointer until the destructor removes it, so the clock must outlive
    // the timer.
    m_clock.timers.push_back(this);
}

FakeTimer::~FakeTimer()
{
    auto &t = m_clock.timers;
    t.erase(std::remove(t.begin(), t.end(), this), t.end());
}

void FakeTimer::restart()
{
    ++restarts;
    m_deadline = (m_enabled && m_interval > 0) ? m_clock.now + m_interval : -1;
}

void FakeTimer::setInterval(int ms)
{
    // Setting the same interval again does not restart the running count.
    if (ms == m_interval)
        return;
    m_interval = ms;
    if (m_enabled)
        restart();
}

void FakeTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        restart();
    else
        m_deadline = -1;
}

int FakePort::read(std::uint8_t *buffer, int maxBytes)
{
    int n = 0;
    while (n < maxBytes && !incoming.empty()) {
        buffer[n++] = incoming.front();
        incoming.pop_front();
    }
    return n;
}

void FakePort::write(const std::uint8_t *bytes, int count)
{
    if (failWrites)
        throw wire::PortError("Write error", 5);
    written.emplace_back(bytes, bytes + count);
}

void FakeLog::appendLines(const std::string &text)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // At the last piece end is npos, and substr limits the huge count to what remains; a
        // trailing '\n' adds an empty line.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

std::string FakeLog::lastBlock() const
{
    std::string out;
    const std::size_t from = lines.size() >= 4 ? lines.size() - 4 : 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from)
            out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace fakes
