/*
 * Turns typed text into integers and hundredths back into text, in integer arithmetic throughout,
 * so no binary fraction can shift a hundredth. Both parsers walk the text once, digit by digit,
 * and throw ConvertError quoting the whole text. The overloads that take a field name call the
 * plain ones through inField, which puts that name before the message.
 */
#include "link/numbertext.h"

#include "link/error.h"

#include <limits>

namespace wire {

namespace {
bool isDigit(char c)
{
    // std::isdigit is undefined for a negative char, which a byte of UTF-8 text can be; these
    // comparisons are not.
    return c >= '0' && c <= '9';
}
} // namespace

std::int32_t StrToInt(const std::string &text)
{
    const auto fail = [&text]() -> ConvertError {
        return ConvertError("'" + text + "' is not a valid integer value");
    };
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Catches both the empty text and a lone sign.
    if (i == text.size())
        throw fail();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            throw fail();
        value = value * 10 + (text[i] - '0');
        // One past the maximum gets through, because "-2147483648" has that magnitude. Checking at
        // each digit also keeps value far from overflowing 64 bits.
        if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1)
            throw fail();
    }
    if (negative)
        value = -value;
    // By now this stops only an unnegated 2147483648.
    if (value > std::numeric_limits<std::int32_t>::max()
        || value < std::numeric_limits<std::int32_t>::min())
        throw fail();
    return static_cast<std::int32_t>(value);
}

std::string formatHundredths(std::int64_t value, const std::string &separator)
{
    const bool negative = value < 0;
    // Negated as unsigned, since -value would overflow for the lowest 64-bit value.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::uint64_t whole = magnitude / 100;
    const unsigned cents = static_cast<unsigned>(magnitude % 100);
    std::string text = negative ? "-" : "";
    if (whole != 0)
        text += std::to_string(whole);
    text += separator;
    text += static_cast<char>('0' + cents / 10);
    text += static_cast<char>('0' + cents % 10);
    return text;
}

std::size_t decimalSeparatorAt(const std::string &text, std::size_t at,
                               const std::string &separator)
{
    if (at < text.size() && (text[at] == ',' || text[at] == '.'))
        return 1;
    // compare() throws std::out_of_range when at lies beyond the end of the text; at equal to its
    // size is allowed.
    if (!separator.empty() && text.compare(at, separator.size(), separator) == 0)
        return separator.size();
    return 0;
}

std::int64_t decimalTextToHundredths(const std::string &text, const std::string &separator)
{
    if (text.empty())
        return 0;
    const auto fail = [&text]() -> ConvertError {
        return ConvertError("'" + text + "' is not a valid floating point value");
    };
    std::int64_t whole = 0;
    int cents = 0;
    int decimals = -1; // -1 until the separator has been seen
    bool anyDigit = false;
    for (std::size_t i = 0; i < text.size();) {
        // After the first separator no other is looked for, so the second comma of "1,2,3" fails
        // the digit check.
        if (decimals < 0) {
            if (const std::size_t n = decimalSeparatorAt(text, i, separator)) {
                decimals = 0;
                i += n;
                continue;
            }
        }
        const char c = text[i++];
        if (!isDigit(c))
            throw fail();
        anyDigit = true;
        if (decimals < 0) {
            whole = whole * 10 + (c - '0');
            // This bound keeps whole * 100 + cents well inside 64 bits.
            if (whole > std::int64_t(1) << 50)
                throw fail();
        } else {
            // Later digits are still checked and counted, but not kept: "1,239" leaves cents at
            // 23.
            if (decimals < 2)
                cents = cents * 10 + (c - '0');
            ++decimals;
        }
    }
    if (!anyDigit)
        throw fail();
    // A single decimal means tenths: "2,5" has cents 5, made 50, and returns 250.
    if (decimals == 1)
        cents *= 10;
    return whole * 100 + cents;
}

namespace {
// Runs a conversion; a text that is no number is reported with the field it came from.
template<typename Convert>
auto inField(const std::string &field, Convert convert)
{
    try {
        return convert();
    } catch (const ConvertError &e) {
        throw ConvertError(field + ": " + e.what());
    }
}
} // namespace

std::int32_t StrToInt(const std::string &text, const std::string &field)
{
    return inField(field, [&] { return StrToInt(text); });
}

std::int64_t decimalTextToHundredths(const std::string &text, const std::string &separator,
                                     const std::string &field)
{
    return inField(field, [&] { return decimalTextToHundredths(text, separator); });
}

} // namespace wire
