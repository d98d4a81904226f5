#pragma once
// Conversions between the operator's and the parameter fields' texts and the protocol's integers.

#include <cstdint>
#include <string>

namespace wire {

// A decimal integer in the 32-bit range: an optional sign and at least one digit, nothing else.
// Throws ConvertError for anything else ("'abc' is not a valid integer value").
std::int32_t StrToInt(const std::string &text);

// A quantity in hundredths shown with the pattern "#.00": no leading zero, the decimal separator,
// two decimals. 1234 -> "12,34", 5 -> ",05", 0 -> ",00" (with a comma as separator).
std::string formatHundredths(std::int64_t value, const std::string &separator);

// The operator's price or dose text as hundredths, read exactly: digits with at most one decimal
// separator (the given one), digits beyond the hundredths dropped without rounding. Empty text is
// 0. "2,50" -> 250, "0,03" -> 3, "1,239" -> 123. Throws ConvertError for a text that is no number.
std::int64_t decimalTextToHundredths(const std::string &text, const std::string &separator);

} // namespace wire
