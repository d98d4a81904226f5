/*
 * Counts requests, replies and failures heard on the line and formats them as summary lines. Each
 * event is entered twice in m_link, once under its letter and once under its address, so the two
 * views must be updated together. Intervals between requests are kept apart in m_poll, keyed by
 * the numeric address, and summaryLines joins them to the address entries again by turning the
 * entry's name back into a number.
 */
#include "monitor/monitorstats.h"

#include "link/protocol.h"

#include <algorithm>

namespace monitor {

namespace {

std::string partName(int address)
{
    return address >= 0 ? wire::addressText(address) : std::string(kNoAddress);
}

// The latency figures are fed by reply() alone, so an unanswered request raises missing but leaves
// p50, p99 and max as they were.
std::string figures(const std::string &name, const wire::LetterStatistics &s)
{
    const wire::LatencyHistogram &t = s.latency;
    return name + " requests=" + std::to_string(s.requests) + " replies="
        + std::to_string(s.replies) + " missing=" + std::to_string(s.missing) + " rejected="
        + std::to_string(s.rejectedTotal()) + " p50=" + wire::millisecondsText(t.percentile(0.5))
        + "ms" + " p99=" + wire::millisecondsText(t.percentile(0.99)) + "ms"
        + " max=" + wire::millisecondsText(t.max()) + "ms";
}

} // namespace

// Noise can bring any byte as its letter, or 0 when it is too short. Folding all but 'A' to 'Z'
// into '?' keeps the keys to 27 at most.
std::uint8_t MonitorStatistics::letterSlot(std::uint8_t letter)
{
    return letter >= 'A' && letter <= 'Z' ? letter : '?';
}

wire::LetterStatistics &MonitorStatistics::part(int address)
{
    // Parts in the order of their addresses, "--" first: the window lists them so.
    const std::string name = partName(address);
    auto &parts = m_link.parts;
    // The binary search needs the entries sorted by name, and inserting at the position it finds
    // keeps them so: "02" goes between "01" and "03".
    auto at = std::lower_bound(parts.begin(), parts.end(), name,
                               [](const auto &p, const std::string &n) { return p.first < n; });
    if (at == parts.end() || at->first != name)
        at = parts.insert(at, {name, wire::LetterStatistics{}});
    return at->second;
}

void MonitorStatistics::request(int address, std::uint8_t letter, std::int64_t sincePreviousUs)
{
    ++m_link.forLetter(letterSlot(letter)).requests;
    ++part(address).requests;
    // A negative value means there is no earlier request to measure from, so the request is
    // counted without an interval.
    if (sincePreviousUs >= 0)
        m_poll[address].add(sincePreviousUs);
}

// LineMonitor passes the letter of the request, not of the reply, so replies and latency land in
// the same slot as the request they answer.
void MonitorStatistics::reply(int address, std::uint8_t letter, std::int64_t replyUs)
{
    for (wire::LetterStatistics *s : {&m_link.forLetter(letterSlot(letter)), &part(address)}) {
        ++s->replies;
        s->latency.add(replyUs);
    }
}

// LineMonitor reports this when the next request arrives, so the latest request, while unanswered,
// is in requests but not yet in missing.
void MonitorStatistics::missing(int address, std::uint8_t letter)
{
    ++m_link.forLetter(letterSlot(letter)).missing;
    ++part(address).missing;
}

// Kept out of replies and latency, because without a matching request there is no time to measure.
void MonitorStatistics::foreign(int address, std::uint8_t letter)
{
    ++m_link.forLetter(letterSlot(letter)).foreign;
    ++part(address).foreign;
}

void MonitorStatistics::rejected(int address, std::uint8_t letter, wire::Rejection reason)
{
    // The enum value is the array index, and summaryLines casts the index back to name it, so the
    // values must stay within 0 to kRejectionKinds - 1.
    const auto r = static_cast<std::size_t>(reason);
    ++m_link.forLetter(letterSlot(letter)).rejected[r];
    ++part(address).rejected[r];
}

const wire::LatencyHistogram *MonitorStatistics::pollInterval(int address) const
{
    const auto it = m_poll.find(address);
    // Null until an interval has been added for this address. The pointer leads into the map and
    // is no longer valid after reset().
    return it == m_poll.end() ? nullptr : &it->second;
}

void MonitorStatistics::reset()
{
    m_link.reset();
    m_poll.clear();
}

std::vector<std::string> MonitorStatistics::summaryLines() const
{
    std::vector<std::string> lines;
    for (const auto &[name, s] : m_link.parts) {
        std::string line = figures(name, s);
        for (int r = 0; r < wire::kRejectionKinds; ++r) {
            if (s.rejected[r])
                line += std::string(" ") + wire::rejectionName(static_cast<wire::Rejection>(r))
                    + '=' + std::to_string(s.rejected[r]);
        }
        if (s.foreign)
            line += " foreign=" + std::to_string(s.foreign);
        // Undoes partName. The placeholder has to be caught first, because std::stoi throws on
        // text without digits; "07" gives 7.
        const int address = name == kNoAddress ? -1 : std::stoi(name);
        if (const wire::LatencyHistogram *poll = pollInterval(address))
            line += " poll=" + wire::millisecondsText(poll->percentile(0.5)) + "ms";
        lines.push_back(line);
    }
    // The total counts what its parts do; a reply that answers nothing is no reply, but is heard.
    const wire::LetterStatistics total = m_link.total();
    std::string line = figures("total", total);
    if (total.foreign)
        line += " foreign=" + std::to_string(total.foreign);
    // The total comes last and is present even when no address has been heard yet.
    lines.push_back(line);
    return lines;
}

} // namespace monitor
