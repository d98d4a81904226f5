#include "check/spoiltframes.h"

#include "link/faultplan.h"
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
    // The console's request faults spoil a frame with the same builders, so that a case here and
    // a fault set in the console window send the same bytes.
    switch (how) {
    case Spoil::BadCheck: return wire::withBadCheck(request);
    case Spoil::BadStart: return wire::withBadStx(request);
    case Spoil::ForeignAddress: return wire::withAddress(request, address % wire::kLastAddress + 1);
    case Spoil::Short:
        return wire::withoutLast(request, int(request.size()) - (wire::kMinRequestLength - 1));
    case Spoil::Overlong: {
        // Digits after the letter up to 30 bytes, then a check byte over all of them.
        Bytes frame = request;
        frame.pop_back();
        while (frame.size() < std::size_t(wire::kMaxFrameLength + 2))
            frame.push_back('0');
        frame.push_back(0);
        setCheck(frame);
        return frame;
    }
    }
    return request;
}

Bytes joined(const Bytes &first, const Bytes &second)
{
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

} // namespace check
