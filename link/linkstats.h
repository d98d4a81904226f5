#pragma once
// Statistics of one end of the line, per request letter and in total: requests, replies, requests
// left without a reply, frames rejected and why, and reply times with their minimum, median, 99th
// percentile and maximum.
//
// What a reply time is depends on the end: the console times from the end of its request (the
// write has returned, the bytes have left) to the first byte of the reply; the dispenser from the
// last byte of the request to the first byte of its reply. Times are kept in a histogram of fixed
// size, not as a list, so a run of any length costs the same memory. A percentile is the mean of
// the samples in its bucket, so it is within 1 % of the exact value, and exact where those samples
// are alike; the minimum and maximum are exact.

#include "link/framebuffers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wire {

const char *rejectionName(Rejection reason);

// Reply times in microseconds, in buckets 1 % apart from 1 µs to over an hour.
class LatencyHistogram
{
public:
    void add(std::int64_t microseconds);
    std::uint64_t count() const { return m_count; }
    std::int64_t min() const { return m_min; }
    std::int64_t max() const { return m_max; }
    // The value below which the fraction p (0..1) of the samples lie; 0 without samples.
    std::int64_t percentile(double p) const;
    void merge(const LatencyHistogram &other);

private:
    static constexpr int kBuckets = 2200; // 1.01^2200 µs is about 96 minutes
    static int bucketOf(std::int64_t microseconds);
    // Empty until the first sample: most letters of most ends never see one, and a histogram is
    // some 26 KiB.
    std::vector<std::uint32_t> m_buckets;
    std::vector<std::int64_t> m_sums;
    void allocate();
    std::uint64_t m_count = 0;
    std::int64_t m_min = 0;
    std::int64_t m_max = 0;
};

struct LetterStatistics
{
    std::uint64_t requests = 0; // sent by the console, received by the dispenser
    std::uint64_t replies = 0;
    std::uint64_t missing = 0; // requests that got no reply
    // Replies that came after the next request had gone out, counted here, against the request
    // they answer, among its replies and with their time from its end (see answersRequest).
    std::uint64_t late = 0;
    // Replies whose letter answers neither the request they followed nor an earlier one still
    // unanswered: counted apart, against the request they followed, which is missing unless its
    // own reply comes late.
    std::uint64_t foreign = 0;
    std::array<std::uint64_t, kRejectionKinds> rejected{};
    LatencyHistogram latency;

    std::uint64_t rejectedTotal() const;
    void merge(const LetterStatistics &other);
};

class LinkStatistics
{
public:
    // The letters that have statistics: A to Z, and '?' for a frame whose letter is none.
    LetterStatistics &forLetter(std::uint8_t letter);
    const LetterStatistics *find(std::uint8_t letter) const;
    // The letters seen so far, in alphabetical order ('?' last).
    std::vector<std::uint8_t> letters() const;
    LetterStatistics total() const;
    // Adds another end's counts, letter by letter: the line's total from its parts.
    void merge(const LinkStatistics &other);
    void reset();

    // The named parts the counts were gathered from, each summed over its letters: on a forecourt,
    // the dispensers by address ("01", "02", ...). Empty for one end of a line to one device.
    std::vector<std::pair<std::string, LetterStatistics>> parts;

    // One line per letter, one for the total and one per part:
    // "S sent=12 replies=11 missing=1 rejected=0 p50=25.41ms p99=26.02ms max=26.10ms", with
    // " late=N foreign=N" after it where either is not 0; the console counts requests as "sent",
    // the dispenser as "received".
    std::vector<std::string> summaryLines(const char *requestsWord) const;
    // The same as CSV (UTF-8, CR LF, one row per letter, the total and each part, with a header),
    // with the rejections by reason, the minimum, and the late and foreign replies too. The times
    // of a row without a timed reply are empty cells: no time was measured, not one of 0 ms.
    std::string csv(const char *requestsWord) const;

private:
    static int slotOf(std::uint8_t letter);
    static constexpr std::size_t kSlots = 27;
    std::vector<LetterStatistics> m_letters = std::vector<LetterStatistics>(kSlots);
};

// The statistics as scripts ask for them, in the text after "stats ": nothing (one line per
// letter and one for the total, then "."), "reset", or "csv PATH" (the path is the rest of the
// text as it stands, spaces and all; writeFile writes the file and returns why it could not, or
// an empty text). Returns the answer lines; throws std::invalid_argument with the reason for
// anything else.
std::vector<std::string> runStatsCommand(
    LinkStatistics &stats, const std::string &rest, const char *requestsWord,
    const std::function<std::string(const std::string &path, const std::string &contents)>
        &writeFile);

// Whether a reply with the letter replyLetter is what the dispenser sends to a request with the
// letter requestLetter: a reply carries its request's letter, but a command that is taken (a
// preset, stop, pause, resume, the end of a transaction) is answered with a status reply S, and
// a parameter write with the parameter's reply Z.
bool answersRequest(std::uint8_t replyLetter, std::uint8_t requestLetter);

// Milliseconds with two decimals: 25413 µs -> "25.41".
std::string millisecondsText(std::int64_t microseconds);

} // namespace wire
