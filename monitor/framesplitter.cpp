#include "monitor/framesplitter.h"

#include "link/layout.h"

namespace monitor {

namespace {

bool isDigit(std::uint8_t b)
{
    return b >= '0' && b <= '9';
}

// Whether an STX stands between a frame's own STX and its check byte. No field holds one, and three
// frames run together check out as one (the first's bytes after its STX XOR to 0, the second's
// whole to STX, the third's to its check byte): at a reply's length for the first one's letter,
// three requests that a busy line joined would be taken for one reply.
bool holdsStx(const std::uint8_t *bytes, int length)
{
    for (int i = 1; i < length - 1; ++i) {
        if (bytes[i] == wire::kStx)
            return true;
    }
    return false;
}

// The CommandCode whose request carries this letter, or CmdNone.
std::int32_t codeOfLetter(std::uint8_t letter)
{
    for (std::int32_t code = wire::CmdStatus; code <= wire::CmdReadParameter; ++code) {
        if (wire::commandLetter(code) == letter)
            return code;
    }
    return wire::CmdNone;
}

} // namespace

int frameLength(Direction direction, std::uint8_t letter)
{
    switch (direction) {
    case Direction::Request: return wire::requestLength(codeOfLetter(letter));
    case Direction::Reply: return wire::replyLength(letter);
    case Direction::Noise: break;
    }
    return 0;
}

std::optional<Piece> frameAt(const std::uint8_t *bytes, int available, Hearing hearing)
{
    using wire::Envelope;
    if (available < wire::kMinRequestLength || bytes[Envelope::Stx] != wire::kStx
        || !isDigit(bytes[Envelope::Address.first]) || !isDigit(bytes[Envelope::Address.last]))
        return std::nullopt;
    const std::uint8_t letter = bytes[Envelope::Letter];
    // The longer shape first: a reply could in principle begin with a request's bytes, never the
    // other way round. No letter's request and reply check out on the same bytes in practice.
    Piece best;
    for (const Direction d : {Direction::Reply, Direction::Request}) {
        if ((d == Direction::Reply && hearing == Hearing::Requests)
            || (d == Direction::Request && hearing == Hearing::Replies))
            continue;
        const int length = frameLength(d, letter);
        if (length == 0 || length > available || holdsStx(bytes, length))
            continue;
        if (wire::FrameBuffers::checkByte(bytes, length) == bytes[length - 1]
            && length > best.length)
            best = {0, length, d};
    }
    if (best.length == 0)
        return std::nullopt;
    return best;
}

std::vector<Piece> splitBlock(const std::uint8_t *bytes, int length, Hearing hearing)
{
    std::vector<Piece> pieces;
    int noiseStart = -1;
    const auto endNoise = [&](int at) {
        if (noiseStart >= 0)
            pieces.push_back({noiseStart, at - noiseStart, Direction::Noise});
        noiseStart = -1;
    };
    for (int i = 0; i < length;) {
        if (const auto frame = frameAt(bytes + i, length - i, hearing)) {
            endNoise(i);
            pieces.push_back({i, frame->length, frame->direction});
            i += frame->length;
            continue;
        }
        if (noiseStart < 0)
            noiseStart = i;
        ++i;
    }
    endNoise(length);
    return pieces;
}

wire::Rejection noiseReason(const std::uint8_t *bytes, int length)
{
    return wire::firstStageRejection(bytes, length).value_or(wire::Rejection::Length);
}

} // namespace monitor
