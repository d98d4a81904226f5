/*
 * Formats exchanges between the programs and the dispensers as text for the log. The two block
 * functions put together the received line, the state line and the sent line from the same
 * helpers, and differ in where the sent bytes come from and in the line of faults. Nothing here
 * writes the log or reads a clock: times and days come in as numbers.
 */
#include "link/exchangelog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace wire {

const char *stateName(std::int32_t state)
{
    static const char *const names[] = {"None",     "Idle",
                                        "Calling",  "Authorised",
                                        "Started",  "Suspend started",
                                        "Fuelling", "Suspend fueling",
                                        "Stop",     "End"};
    return state >= 0 && state <= 9 ? names[state] : "";
}

std::string stateText(std::int32_t state)
{
    // The same bounds as in stateName, so the quoted name added below is never the empty one.
    if (state < 0 || state > 9)
        return "Режим-?";
    std::string text = "Режим-" + std::to_string(state);
    if (state > 0)
        text += std::string(" \"") + stateName(state) + "\"";
    return text;
}

std::string hexLine(const char *label, const std::uint8_t *bytes, int count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line = label;
    // Three characters go out per byte. A negative count reserves nothing extra and the loop adds
    // nothing.
    line.reserve(line.size() + 3 * static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        line += ' ';
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0x0F];
    }
    return line;
}

std::string dateLine(std::int32_t day)
{
    using namespace std::chrono;
    const year_month_day date{sys_days(days(day))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return std::string(kDateLabel) + ' ' + text;
}

std::int32_t dayOf(std::int32_t millisecondsOfDay, std::int32_t nowDay,
                   std::int32_t nowMillisecondsOfDay)
{
    // With the clock at 500 ms after midnight, a moment at 86399000 belongs to the day before.
    // Equal times count as today.
    return millisecondsOfDay > nowMillisecondsOfDay ? nowDay - 1 : nowDay;
}

std::string timeLine(std::int32_t millisecondsOfDay)
{
    constexpr std::int32_t kDay = 24 * 60 * 60 * 1000;
    // The remainder of a negative number is negative in C++, hence the added day: -1 becomes
    // 86399999, shown as 23:59:59.999.
    const std::int32_t ms = (millisecondsOfDay % kDay + kDay) % kDay;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60),
                  int(ms / 1000 % 60), int(ms % 1000));
    return std::string(kTimeLabel) + ' ' + text;
}

std::string exchangeBlock(const FrameBuffers &buffers, std::int32_t state)
{
    // The lengths are limited to the buffers' size, so that a wrong length cannot make hexLine
    // read outside them.
    const int rx = std::clamp<int>(buffers.RxLen, 0, kBufferSize);
    const int tx = std::clamp<int>(buffers.TxLen, 0, kBufferSize);
    std::string block = hexLine(kReceivedLabel, buffers.RxBuf.data(), rx);
    block += '\n';
    block += stateText(state);
    block += '\n';
    block += hexLine(kSentLabel, buffers.TxBuf.data(), tx);
    block += '\n';
    block += kBlockSeparator;
    return block;
}

std::string faultedExchangeBlock(const FrameBuffers &buffers, std::int32_t state,
                                 const std::vector<std::uint8_t> &sent,
                                 const std::vector<std::string> &faults)
{
    const int rx = std::clamp<int>(buffers.RxLen, 0, kBufferSize);
    std::string block = hexLine(kReceivedLabel, buffers.RxBuf.data(), rx);
    block += '\n';
    block += stateText(state);
    block += '\n';
    block += hexLine(kSentLabel, sent.data(), static_cast<int>(sent.size()));
    block += '\n';
    // Without faults the line is left out altogether, label included, which keeps the block at
    // four lines.
    if (!faults.empty()) {
        block += kFaultLabel;
        for (std::size_t i = 0; i < faults.size(); ++i)
            block += (i == 0 ? " " : ", ") + faults[i];
        block += '\n';
    }
    block += kBlockSeparator;
    return block;
}

} // namespace wire
