#pragma once
// The monitor's log block for one frame, three lines:
//
//   1234.56 ms ответ 01 S: Режим-1 "Idle", пост=0; через 25.41 ms
//   Ответ: 02 30 31 53 31 30 53
//   ---------------------------------
//
// The first line: the time since monitoring began, the direction, the address and letter, the
// fields decoded through the frame's layout with the state named, and for a reply its reply time
// (or "без запроса" when it answers no request heard). Noise names why a receiver drops it. The
// second line: the bytes, labelled by direction.

#include "monitor/monitorframe.h"

#include <string>

namespace monitor {

inline constexpr const char *kRequestLabel = "Запрос:";
inline constexpr const char *kReplyLabel = "Ответ:";
inline constexpr const char *kNoiseLabel = "Шум:";

// "запрос", "ответ", "шум".
const char *directionWord(Direction direction);
const char *bytesLabel(Direction direction);

// The decoded fields of a request or reply: "пост=1, доза=1000, цена=250"; for a reply with a
// state, the state first ("Режим-6 \"Fuelling\", пост=1, объём=125").
std::string decodedFields(const MonitorFrame &frame);

// The block, its lines joined by '\n' without a trailing newline. originUs: the time monitoring
// began, from which the block's time is counted.
std::string frameBlock(const MonitorFrame &frame, std::int64_t originUs);

} // namespace monitor
