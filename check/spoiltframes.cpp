#include "check/spoiltframes.h"

#include "link/framebuffers.h"
#include "link/layout.h"
#include "link/protocol.h"

namespace check {

namespace {

void setCheck(Bytes &frame)
{
    frame.back() = wire::FrameBuffers::checkByte(frame.data(), int(frame.size()));
}

} // namespace

Bytes spoiltRequest(const Bytes &request, Spoil how, int address)
{
    Bytes frame = request;
    switch (how) {
    case Spoil::BadCheck: frame.back() ^= 0x01; break;
    case Spoil::BadStart: frame.front() = 0x03; break;
    case Spoil::ForeignAddress: {
        const std::string other = wire::addressText(address % wire::kLastAddress + 1);
        frame[wire::Envelope::Address.first] = std::uint8_t(other[0]);
        frame[wire::Envelope::Address.last] = std::uint8_t(other[1]);
        setCheck(frame);
        break;
    }
    case Spoil::Short: frame.resize(wire::kMinRequestLength - 1); break;
    case Spoil::Overlong: {
        // Digits after the letter up to 30 bytes, then a check byte over all of them.
        frame.pop_back();
        while (frame.size() < std::size_t(wire::kMaxFrameLength + 2))
            frame.push_back('0');
        frame.push_back(0);
        setCheck(frame);
        break;
    }
    }
    return frame;
}

Bytes joined(const Bytes &first, const Bytes &second)
{
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

} // namespace check
