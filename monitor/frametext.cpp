/*
 * Turns one heard frame into the text block that the log shows. frameBlock builds the head line
 * from the frame's time, direction, address and letter, adds what decodedFields returns, then
 * appends the bytes and a separator. decodedFields picks its field table by direction and letter,
 * and reads the values through a codec buffer filled with the frame's bytes. No state is kept
 * between calls, and the frame is only read, so its time of day, reply time, reason and joined
 * flag must be set beforehand.
 */
#include "monitor/frametext.h"

#include "link/exchangelog.h"
#include "link/layout.h"
#include "link/linkstats.h"
#include "link/numbertext.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace monitor {

namespace {

// A field by its name in the log, and whether it is a quantity in hundredths.
struct Named
{
    const char *name;
    wire::Field field;
    // When true, the number goes through formatHundredths, so 250 with a comma as separator reads
    // 2,50; when false, the integer is printed as it is.
    bool hundredths = false;
};
using Fields = std::vector<Named>;

// The named fields of each frame, in their order on the wire; the state is named apart.
Fields requestFields(std::uint8_t letter)
{
    switch (letter) {
    case 'V':
    case 'M':
        return {{"пост", wire::PresetRequest::Nozzle},
                {"доза", wire::PresetRequest::Limit, true},
                {"цена", wire::PresetRequest::Price, true}};
    case 'C': return {{"пост", wire::TotalsRequest::Nozzle}};
    case 'W':
        return {{"параметр", wire::WriteParameterRequest::Number},
                {"значение", wire::WriteParameterRequest::Value}};
    case 'Z': return {{"параметр", wire::ReadParameterRequest::Number}};
    // An empty list is a normal result: frameBlock then leaves out the colon and the head ends
    // with the letter.
    default: return {};
    }
}

// Kept apart from requestFields because one letter can carry different fields each way: 'C' asks
// with a nozzle alone and is answered with nozzle and counter.
Fields replyFields(std::uint8_t letter)
{
    switch (letter) {
    case 'S': return {{"пост", wire::StatusReply::Nozzle}};
    case 'L':
        return {{"пост", wire::QuantityReply::Nozzle},
                {"объём", wire::QuantityReply::Quantity, true}};
    // 'L' and 'R' share one layout; the letter alone decides whether its quantity is named as a
    // volume or as an amount.
    case 'R':
        return {{"пост", wire::QuantityReply::Nozzle},
                {"сумма", wire::QuantityReply::Quantity, true}};
    case 'T':
        return {{"пост", wire::TransactionReply::Nozzle},
                {"сумма", wire::TransactionReply::Amount, true},
                {"объём", wire::TransactionReply::Volume, true},
                {"цена", wire::TransactionReply::Price, true}};
    case 'C':
        return {{"пост", wire::TotalsReply::Nozzle}, {"счётчик", wire::TotalsReply::Counter, true}};
    case 'Z':
        return {{"параметр", wire::ParameterReply::Number},
                {"значение", wire::ParameterReply::Value}};
    default: return {};
    }
}

// Where a reply carries the dispenser's state, if it does.
const wire::Field *stateField(std::uint8_t letter)
{
    switch (letter) {
    case 'S': return &wire::StatusReply::State;
    case 'L':
    case 'R': return &wire::QuantityReply::State;
    case 'T': return &wire::TransactionReply::State;
    // Null tells decodedFields to add no state, so the text begins with the first named field.
    default: return nullptr;
    }
}

} // namespace

const char *directionWord(Direction direction)
{
    switch (direction) {
    case Direction::Request: return "запрос";
    case Direction::Reply: return "ответ";
    case Direction::Noise: break;
    }
    return "шум";
}

const char *bytesLabel(Direction direction)
{
    switch (direction) {
    case Direction::Request: return kRequestLabel;
    case Direction::Reply: return kReplyLabel;
    case Direction::Noise: break;
    }
    return kNoiseLabel;
}

std::string decodedFields(const MonitorFrame &frame, const std::string &separator)
{
    // Noise fits no layout, so even when it has a letter, reading fields by that letter would
    // print meaningless values.
    if (frame.direction == Direction::Noise)
        return {};
    // The fields are read by the same codec the two programs read them with.
    wire::FrameBuffers buffers;
    // The copy stops at kBufferSize bytes whatever the frame's size; frameBlock still hands the
    // whole frame to hexLine.
    const int length = std::min<int>(static_cast<int>(frame.bytes.size()), wire::kBufferSize);
    std::copy_n(frame.bytes.begin(), length, buffers.RxBuf.begin());
    buffers.RxLen = length;

    std::vector<std::string> parts;
    // The state goes in before the named fields so that it leads the joined text. Requests skip
    // this, since stateField knows reply letters only: a 'C' or 'Z' means something else in each
    // direction.
    if (frame.direction == Direction::Reply) {
        if (const wire::Field *state = stateField(frame.letter))
            parts.push_back(wire::stateText(buffers.get(*state)));
    }
    const Fields fields = frame.direction == Direction::Request ? requestFields(frame.letter)
                                                                : replyFields(frame.letter);
    for (const Named &f : fields) {
        const std::int64_t value = buffers.get(f.field);
        parts.push_back(
            std::string(f.name) + '='
            + (f.hundredths ? wire::formatHundredths(value, separator) : std::to_string(value)));
    }
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i ? ", " : "") + parts[i];
    return text;
}

// The time is cut out of timeLine's text by dropping kTimeLabel and one character after it, so
// this depends on that line beginning with exactly those.
std::string frameBlock(const MonitorFrame &frame, const std::string &separator)
{
    // The time line's text without its label: "12:04:05.123".
    const std::string time = wire::timeLine(frame.timeOfDayMs)
                                 .substr(std::char_traits<char>::length(wire::kTimeLabel) + 1);
    std::string head = time + ' ' + directionWord(frame.direction);
    if (frame.direction == Direction::Noise) {
        head += std::string(" (") + wire::rejectionName(frame.reason) + ')';
        // A negative address means the noise did not begin with an STX and two address digits, so
        // there is none to print.
        if (frame.address >= 0)
            head += ' ' + wire::addressText(frame.address);
    } else {
        // The cast is needed: std::string's operator+ takes a char here, and a std::uint8_t would
        // not match it.
        head += ' ' + wire::addressText(frame.address) + ' ' + char(frame.letter);
        const std::string fields = decodedFields(frame, separator);
        if (!fields.empty())
            head += ": " + fields;
        // Zero counts as a measured time, since a reply may carry the same time stamp as the
        // request's last byte; only a negative value means that no request was matched.
        if (frame.direction == Direction::Reply)
            head += frame.replyUs >= 0 ? "; через " + wire::millisecondsText(frame.replyUs) + " ms"
                                       : std::string("; без запроса");
    }
    if (frame.joined)
        head += "; без паузы";
    std::string block = head;
    block += '\n';
    block += wire::hexLine(bytesLabel(frame.direction), frame.bytes.data(),
                           static_cast<int>(frame.bytes.size()));
    block += '\n';
    block += wire::kBlockSeparator;
    return block;
}

} // namespace monitor
