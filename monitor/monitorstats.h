#pragma once
// What the monitor counts: per request letter and per dispenser address, requests heard, replies,
// requests left without a reply, replies that answer no request heard (foreign), noise rejected
// by reason, reply times; per address also the poll interval, the time from one request to that
// address to the next.
//
// The counts are the link statistics both emulators keep (their letters, and their parts for the
// addresses), so the statistics window and the CSV show them alike.

#include "link/linkstats.h"

#include <map>
#include <string>
#include <vector>

namespace monitor {

// The part that noise without an address is counted under.
inline constexpr const char *kNoAddress = "--";

class MonitorStatistics
{
public:
    // The per-letter counts, with one part per address in ascending order.
    const wire::LinkStatistics &link() const { return m_link; }

    void request(int address, std::uint8_t letter, std::int64_t sincePreviousUs);
    void reply(int address, std::uint8_t letter, std::int64_t replyUs);
    void missing(int address, std::uint8_t letter);
    void foreign(int address, std::uint8_t letter);
    // Noise: counted under its letter when it has one ('?' otherwise) and its address when the
    // address digits can be read (-1: under "--").
    void rejected(int address, std::uint8_t letter, wire::Rejection reason);

    // Time between requests to this address; empty before two have been heard.
    const wire::LatencyHistogram *pollInterval(int address) const;

    void reset();

    // One line per address heard, then the total:
    //   "01 requests=12 replies=11 missing=1 rejected=0 p50=25.41ms p99=26.02ms max=26.10ms
    //    poll=300.20ms", with the rejections by reason (" check=1") and " foreign=N" where not 0;
    //   "total requests=N replies=N missing=N rejected=N p50=Xms p99=Xms max=Xms", with
    //   " foreign=N" where not 0.
    std::vector<std::string> summaryLines() const;

private:
    wire::LetterStatistics &part(int address);
    static std::uint8_t letterSlot(std::uint8_t letter);

    wire::LinkStatistics m_link;
    std::map<int, wire::LatencyHistogram> m_poll;
};

} // namespace monitor
