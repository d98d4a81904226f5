#pragma once
// The monitor's log block for one frame, three lines:
//
//   12:04:05.123 ответ 01 T: Режим-9 "End", пост=1, сумма=4,00, объём=2,80, цена=2,50; через 25.41
//   ms Ответ: 02 30 31 54 ...
//   ---------------------------------
//
// The first line: the local time of day of the first byte to the millisecond (as the emulators'
// "Время:" lines), the direction, the address and letter, the fields decoded through the frame's
// layout with the state named, and for a reply its reply time (or "без запроса" when it answers no
// request heard). Quantities (doses, prices, volumes, amounts, totals), in hundredths on the wire,
// are shown as the emulators show them, with the decimal separator given. Noise names why a
// receiver drops it. The second line: the bytes, labelled by direction.

#include "monitor/monitorframe.h"

#include <string>

namespace monitor {

inline constexpr const char *kRequestLabel = "Запрос:";
inline constexpr const char *kReplyLabel = "Ответ:";
inline constexpr const char *kNoiseLabel = "Шум:";

// "запрос", "ответ", "шум".
const char *directionWord(Direction direction);
const char *bytesLabel(Direction direction);

// The decoded fields of a request or reply: "пост=1, доза=10,00, цена=2,50"; for a reply with a
// state, the state first ("Режим-6 \"Fuelling\", пост=1, объём=1,25").
std::string decodedFields(const MonitorFrame &frame, const std::string &separator);

// The block, its lines joined by '\n' without a trailing newline.
std::string frameBlock(const MonitorFrame &frame, const std::string &separator);

} // namespace monitor
