#pragma once
// Cutting what one port heard between two silences into frames and noise.
//
// Without a terminator, a frame is known by its shape only: STX, two address digits, a letter,
// and exactly the length that letter has in one direction (link/layout.h), with no other STX
// before its check byte, ended by the right check byte. Whatever lies between such frames is
// noise; the search for the next frame starts at every STX, so a frame after garbage is found
// again (resynchronisation).

#include "monitor/monitorframe.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace monitor {

// The directions a port can hear: both on a shared line, one on each port of a split one.
enum class Hearing { Both, Requests, Replies };

// A piece of a silence-bounded block: its place in the block and what it is.
struct Piece
{
    int offset = 0;
    int length = 0;
    Direction direction = Direction::Noise;
};

// The length of a frame with this letter in this direction (0: none).
int frameLength(Direction direction, std::uint8_t letter);

// Whether the `available` bytes at `bytes` start with a whole frame in one of the directions
// heard: its direction and length.
std::optional<Piece> frameAt(const std::uint8_t *bytes, int available, Hearing hearing);

// The block cut into frames and noise, in order; adjacent noise is one piece.
std::vector<Piece> splitBlock(const std::uint8_t *bytes, int length, Hearing hearing);

// Why a receiver throws noise away: the first validation stage's reason, or, for bytes that pass
// it but have no frame's letter and length, Length.
wire::Rejection noiseReason(const std::uint8_t *bytes, int length);

} // namespace monitor
