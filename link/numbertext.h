#pragma once
// Conversions between the operator's and the parameter fields' texts and the protocol's integers.

#include <cstdint>
#include <string>

namespace wire {

// A decimal integer in the 32-bit range: an optional sign and at least one digit, nothing else.
// Throws ConvertError for anything else ("'abc' is not a valid integer value").
std::int32_t StrToInt(const std::string &text);
// The same, naming the field the text came from in the error:
// "Приращ. (sL): 'abc' is not a valid integer value".
std::int32_t StrToInt(const std::string &text, const std::string &field);

// A quantity in hundredths shown with the pattern "#.00": no leading zero, the decimal separator,
// two decimals. 1234 -> "12,34", 5 -> ",05", 0 -> ",00" (with a comma as separator).
std::string formatHundredths(std::int64_t value, const std::string &separator);

// The operator's price or dose text as hundredths, read exactly: digits with at most one decimal
// separator, digits beyond the hundredths dropped without rounding. Empty text is 0. The separator
// may be a comma, a point or the given one (the system's), whatever the system's is: the fields
// hold nothing else, so either reads the same. "2,50" and "2.50" -> 250, "0,03" -> 3,
// "1,239" -> 123. Throws ConvertError for a text that is no number.
std::int64_t decimalTextToHundredths(const std::string &text, const std::string &separator);
// The same, naming the field in the error: "Доза: '1,2,3' is not a valid floating point value".
std::int64_t decimalTextToHundredths(const std::string &text, const std::string &separator,
                                     const std::string &field);
// The length of a decimal separator (a comma, a point or the given one) at that offset of the
// text, 0 when there is none.
std::size_t decimalSeparatorAt(const std::string &text, std::size_t at,
                               const std::string &separator);

} // namespace wire
