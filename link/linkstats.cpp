/*
 * Counts the traffic of a link by command letter, gathers reply times in a histogram, and renders
 * both as text lines or CSV. Each capital letter has its own slot and other bytes share one more;
 * counters are updated through the slot handed out for a letter and read back through the same
 * mapping. Totals are made on demand by merging the slots, so their percentiles come from the
 * combined buckets. Named parts are listed after the total and are not added to it. A text command
 * shows, clears or exports the figures, leaving the file writing to its caller.
 */
#include "link/linkstats.h"

#include "link/interfaces.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace wire {

std::int64_t SteadyClock::microseconds() const
{
    // Only the difference between two readings means anything: steady_clock counts from an
    // unspecified point, but does not jump when the system time is set.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SteadyClock &SteadyClock::instance()
{
    static SteadyClock clock;
    return clock;
}

const char *rejectionName(Rejection reason)
{
    switch (reason) {
    case Rejection::Length: return "length";
    case Rejection::StartByte: return "start";
    case Rejection::CheckByte: return "check";
    case Rejection::JoinedFrames: return "joined";
    case Rejection::Address: return "address";
    }
    return "?";
}

namespace {
const double kLogStep = std::log(1.01);
} // namespace

// Buckets grow by 1 % each, so the resolution is relative to the time measured: 1000 us gives ln
// 1000 / ln 1.01 = 694.2, bucket 694. Times beyond the table's range share the last bucket.
int LatencyHistogram::bucketOf(std::int64_t microseconds)
{
    // The logarithm of 0 is minus infinity, which must not reach the conversion to int.
    if (microseconds <= 1)
        return 0;
    const int bucket = static_cast<int>(std::log(double(microseconds)) / kLogStep);
    return std::clamp(bucket, 0, kBuckets - 1);
}

// The tables are made at the first sample or merge that needs them, so a letter that is never
// timed carries none. Calling it again keeps what was counted.
void LatencyHistogram::allocate()
{
    if (!m_buckets.empty())
        return;
    m_buckets.assign(kBuckets, 0);
    m_sums.assign(kBuckets, 0);
}

void LatencyHistogram::add(std::int64_t microseconds)
{
    allocate();
    microseconds = std::max<std::int64_t>(microseconds, 0);
    const auto b = static_cast<std::size_t>(bucketOf(microseconds));
    ++m_buckets[b];
    m_sums[b] += microseconds;
    // The first sample sets both bounds, so m_count may go up only after these two lines.
    m_min = m_count == 0 ? microseconds : std::min(m_min, microseconds);
    m_max = m_count == 0 ? microseconds : std::max(m_max, microseconds);
    ++m_count;
}

// Finds the sample of rank ceil(p * count) and returns the mean of its bucket, which is within
// about 1 % of it except in the last, open-ended bucket. With 5 samples, p = 0.5 gives rank 3,
// while p = 0.99 gives rank 5 and so the exact maximum. An empty histogram gives 0.
std::int64_t LatencyHistogram::percentile(double p) const
{
    if (m_count == 0)
        return 0;
    const auto rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(std::clamp(p, 0.0, 1.0) * double(m_count))));
    if (rank >= m_count)
        return m_max;
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < m_buckets.size(); ++b) {
        seen += m_buckets[b];
        // The bucket that brings the sum up to the rank has at least one sample, so the division
        // is never by zero.
        if (seen >= rank)
            return m_sums[b] / m_buckets[b];
    }
    return m_max;
}

void LatencyHistogram::merge(const LatencyHistogram &other)
{
    // An empty histogram may have no tables to index in the loop below, and its bounds must not
    // enter the minimum and maximum.
    if (other.m_count == 0)
        return;
    allocate();
    for (std::size_t b = 0; b < m_buckets.size(); ++b) {
        m_buckets[b] += other.m_buckets[b];
        m_sums[b] += other.m_sums[b];
    }
    m_min = m_count == 0 ? other.m_min : std::min(m_min, other.m_min);
    m_max = m_count == 0 ? other.m_max : std::max(m_max, other.m_max);
    m_count += other.m_count;
}

std::uint64_t LetterStatistics::rejectedTotal() const
{
    std::uint64_t n = 0;
    for (const std::uint64_t r : rejected)
        n += r;
    return n;
}

void LetterStatistics::merge(const LetterStatistics &other)
{
    requests += other.requests;
    replies += other.replies;
    missing += other.missing;
    late += other.late;
    foreign += other.foreign;
    for (std::size_t i = 0; i < rejected.size(); ++i)
        rejected[i] += other.rejected[i];
    latency.merge(other.latency);
}

// 'A' gives 0 and 'Z' gives 25; everything else, '?' and lower-case letters included, falls into
// slot 26.
int LinkStatistics::slotOf(std::uint8_t letter)
{
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : 26;
}

LetterStatistics &LinkStatistics::forLetter(std::uint8_t letter)
{
    return m_letters[static_cast<std::size_t>(slotOf(letter))];
}

// Returns null for a letter without traffic, which keeps it out of the reports. The pointer refers
// to the live slot, not to a copy.
const LetterStatistics *LinkStatistics::find(std::uint8_t letter) const
{
    const LetterStatistics &s = m_letters[static_cast<std::size_t>(slotOf(letter))];
    const bool seen = s.requests || s.replies || s.missing || s.rejectedTotal() || s.foreign;
    return seen ? &s : nullptr;
}

std::vector<std::uint8_t> LinkStatistics::letters() const
{
    std::vector<std::uint8_t> out;
    for (int slot = 0; slot < 27; ++slot) {
        // The shared slot is reported as '?', which slotOf() maps back to 26.
        const auto letter = static_cast<std::uint8_t>(slot < 26 ? 'A' + slot : '?');
        if (find(letter))
            out.push_back(letter);
    }
    return out;
}

LetterStatistics LinkStatistics::total() const
{
    LetterStatistics sum;
    for (const LetterStatistics &s : m_letters)
        sum.merge(s);
    return sum;
}

// Adds slot by slot; the other side's named parts are not taken over.
void LinkStatistics::merge(const LinkStatistics &other)
{
    for (std::size_t i = 0; i < m_letters.size(); ++i)
        m_letters[i].merge(other.m_letters[i]);
}

void LinkStatistics::reset()
{
    m_letters.assign(kSlots, LetterStatistics{});
    parts.clear();
}

// The order of arguments matters: a reply 'S' answers a request 'V', but a reply 'V' does not
// answer a request 'S'.
bool answersRequest(std::uint8_t replyLetter, std::uint8_t requestLetter)
{
    if (replyLetter == requestLetter)
        return true;
    switch (replyLetter) {
    case 'S':
        return requestLetter == 'V' || requestLetter == 'M' || requestLetter == 'B'
            || requestLetter == 'G' || requestLetter == 'N';
    case 'Z': return requestLetter == 'W';
    default: return false;
    }
}

std::string millisecondsText(std::int64_t microseconds)
{
    // Adding 5 before the division rounds to the nearest hundredth for times of zero or more: 1234
    // us gives "1.23", 1235 us gives "1.24".
    const long long hundredths = (static_cast<long long>(microseconds) + 5) / 10;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", hundredths / 100, hundredths % 100);
    return text;
}

namespace {

// Late and foreign replies are shown only when one of them is not zero, and then both are. Without
// samples the percentiles read 0.00.
std::string summary(const std::string &name, const LetterStatistics &s, const char *requestsWord)
{
    return name + ' ' + requestsWord + '=' + std::to_string(s.requests) + " replies="
        + std::to_string(s.replies) + " missing=" + std::to_string(s.missing) + " rejected="
        + std::to_string(s.rejectedTotal()) + " p50=" + millisecondsText(s.latency.percentile(0.5))
        + "ms" + " p99=" + millisecondsText(s.latency.percentile(0.99)) + "ms"
        + " max=" + millisecondsText(s.latency.max()) + "ms"
        + (s.late || s.foreign
               ? " late=" + std::to_string(s.late) + " foreign=" + std::to_string(s.foreign)
               : std::string());
}

std::string csvRow(const std::string &name, const LetterStatistics &s)
{
    std::string row = name + ',' + std::to_string(s.requests) + ',' + std::to_string(s.replies)
        + ',' + std::to_string(s.missing) + ',' + std::to_string(s.rejectedTotal());
    // One cell per Rejection in the enum's order; csv() writes its header columns in that same
    // order, so the two must change together.
    for (const std::uint64_t r : s.rejected)
        row += ',' + std::to_string(r);
    row += ',' + std::to_string(s.latency.count());
    // Without a sample there is no time to give: empty cells, which a spreadsheet leaves out of
    // its sums and means, where 0.00 would be taken for a reply in no time.
    const bool timed = s.latency.count() > 0;
    for (const std::int64_t v :
         {s.latency.min(), s.latency.percentile(0.5), s.latency.percentile(0.99), s.latency.max()})
        row += ',' + (timed ? millisecondsText(v) : std::string());
    return row + ',' + std::to_string(s.late) + ',' + std::to_string(s.foreign) + "\r\n";
}

} // namespace

std::vector<std::string> LinkStatistics::summaryLines(const char *requestsWord) const
{
    std::vector<std::string> lines;
    // letters() lists only slots that find() accepts, so the pointer is not null here.
    for (const std::uint8_t letter : letters())
        lines.push_back(summary(std::string(1, char(letter)), *find(letter), requestsWord));
    lines.push_back(summary("total", total(), requestsWord));
    for (const auto &[name, part] : parts)
        lines.push_back(summary(name, part, requestsWord));
    return lines;
}

std::string LinkStatistics::csv(const char *requestsWord) const
{
    std::string out = std::string("letter,") + requestsWord + ",replies,missing,rejected";
    for (int r = 0; r < kRejectionKinds; ++r)
        out += std::string(",rejected_") + rejectionName(static_cast<Rejection>(r));
    out += ",timed,min_ms,p50_ms,p99_ms,max_ms,late,foreign\r\n";
    for (const std::uint8_t letter : letters())
        out += csvRow(std::string(1, char(letter)), *find(letter));
    out += csvRow("total", total());
    for (const auto &[name, part] : parts)
        out += csvRow(name, part);
    return out;
}

std::vector<std::string> runStatsCommand(
    LinkStatistics &stats, const std::string &rest, const char *requestsWord,
    const std::function<std::string(const std::string &path, const std::string &contents)>
        &writeFile)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at < rest.size();) {
        // With no further space find() gives npos, which min() turns into the end of the text.
        // Runs of spaces yield no empty words.
        const std::size_t end = std::min(rest.find(' ', at), rest.size());
        if (end > at)
            words.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    if (words.empty()) {
        std::vector<std::string> lines = stats.summaryLines(requestsWord);
        lines.push_back(".");
        return lines;
    }
    if (words[0] == "reset" && words.size() == 1) {
        stats.reset();
        return {"ok"};
    }
    if (words[0] == "csv") {
        // A file name may hold any spaces, at its end too: it is the rest of the line after the
        // one space that follows "csv", not its words put together again.
        const std::size_t csv = rest.find("csv");
        // Only spaces can precede the first word, so this "csv" is the command itself. "csv my
        // file" gives "my file"; "csv" or "csv " gives an empty path.
        const std::string path = rest.size() > csv + 4 ? rest.substr(csv + 4) : std::string();
        if (path.empty())
            throw std::invalid_argument("stats csv needs a file name");
        // The callback reports failure by returning its reason, and success by returning an empty
        // string.
        const std::string failure = writeFile(path, stats.csv(requestsWord));
        if (!failure.empty())
            throw std::invalid_argument(failure);
        return {"ok"};
    }
    // A "reset" followed by further words also ends here, with nothing cleared.
    throw std::invalid_argument("stats takes nothing, reset, or csv PATH");
}

} // namespace wire
