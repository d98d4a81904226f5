#pragma once
// The four-line block that both programs append to their log for every exchange, and the line
// with its time that goes before it when the log shows times.

#include "link/framebuffers.h"

#include <string>
#include <vector>

namespace wire {

// "Idle", "Calling", ... as the log names the states; "None" for code 0 (no state yet), "" for a
// code outside 0..9.
const char *stateName(std::int32_t state);

// "Режим-1 \"Idle\"" and so on; "Режим-0" alone for code 0 (console only, before any report).
std::string stateText(std::int32_t state);

// "Прм: 02 30 31 53 52": the label, then a space and two upper-case hex digits per byte.
std::string hexLine(const char *label, const std::uint8_t *bytes, int count);

// The block for the buffers as they stand: received line, state line, sent line, separator,
// joined with '\n' and without a trailing newline.
std::string exchangeBlock(const FrameBuffers &buffers, std::int32_t state);

// The block of an exchange whose frame was spoilt on purpose (a fault plan): the sent line shows
// the bytes as they went out, and a line before the separator names the faults:
// "Сбой: delay 40 ms, badcheck". With no faults named, the block is the usual four lines with the
// bytes sent as given (a raw frame of the user's).
std::string faultedExchangeBlock(const FrameBuffers &buffers, std::int32_t state,
                                 const std::vector<std::uint8_t> &sent,
                                 const std::vector<std::string> &faults);

// "Время: 12:04:05.123": the line that goes before an exchange's block when the log shows times,
// the local time of day of the exchange's first byte to the millisecond. A time outside the day
// is brought into it.
std::string timeLine(std::int32_t millisecondsOfDay);

// "Дата: 2026-12-18": the line that goes before the first time line of a new day, so that a log
// that runs past midnight still tells which day its times are of. day: days since 1970-01-01.
std::string dateLine(std::int32_t day);

// The day of a moment that was `millisecondsOfDay` on a clock that reads `nowDay` and
// `nowMillisecondsOfDay` now, the moment being less than a day ago: a time of day later than
// now's was yesterday.
std::int32_t dayOf(std::int32_t millisecondsOfDay, std::int32_t nowDay,
                   std::int32_t nowMillisecondsOfDay);

inline constexpr const char *kTimeLabel = "Время:";
inline constexpr const char *kDateLabel = "Дата:";
inline constexpr const char *kReceivedLabel = "Прм:";
inline constexpr const char *kFaultLabel = "Сбой:";
inline constexpr const char *kSentLabel = "Прд:";
inline constexpr const char *kBlockSeparator = "---------------------------------";

} // namespace wire
