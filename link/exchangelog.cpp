#include "exchangelog.h"

#include <algorithm>

namespace wire {

std::string stateText(std::int32_t state)
{
    static const char *const names[] = {"",         "Idle",
                                        "Calling",  "Authorised",
                                        "Started",  "Suspend started",
                                        "Fuelling", "Suspend fueling",
                                        "Stop",     "End"};
    if (state < 0 || state > 9)
        return "Режим-?";
    std::string text = "Режим-" + std::to_string(state);
    if (state > 0)
        text += std::string(" \"") + names[state] + "\"";
    return text;
}

std::string hexLine(const char *label, const std::uint8_t *bytes, int count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line = label;
    line.reserve(line.size() + 3 * static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        line += ' ';
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0x0F];
    }
    return line;
}

std::string exchangeBlock(const FrameBuffers &buffers, std::int32_t state)
{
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

} // namespace wire
