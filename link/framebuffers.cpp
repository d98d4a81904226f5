#include "link/framebuffers.h"

#include <cstdlib>

namespace wire {

void FrameBuffers::collect(const std::uint8_t *bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        if (RxLen < kMaxFrameLength)
            RxBuf[RxLen++] = bytes[i];
    }
}

std::uint8_t FrameBuffers::checkByte(const std::uint8_t *frame, int length)
{
    std::uint8_t x = 0;
    for (int i = 1; i <= length - 2; ++i)
        x ^= frame[i];
    return x;
}

std::optional<Rejection> firstStageRejection(const std::uint8_t *bytes, int length)
{
    const auto isFrame = [bytes](int n) {
        return FrameBuffers::checkByte(bytes, n) == bytes[n - 1];
    };
    if (length < kMinRequestLength)
        return Rejection::Length;
    if (bytes[0] != kStx)
        return Rejection::StartByte;
    if (isFrame(length))
        return std::nullopt;
    // A frame followed by the start of another, with no silence between them to end the first.
    for (int k = kMinRequestLength; k + kMinRequestLength <= length; ++k) {
        if (bytes[k] == kStx && isFrame(k))
            return Rejection::JoinedFrames;
    }
    return Rejection::CheckByte;
}

bool FrameBuffers::checkFirstStage()
{
    if (firstStageRejection(RxBuf.data(), RxLen)) {
        RxLen = 0;
        return false;
    }
    return true;
}

std::int32_t FrameBuffers::GetNum(int First, int Last) const
{
    if (Last < First || First < 0 || Last >= kBufferSize)
        return 0;
    std::int32_t value = 0;
    for (int i = First; i <= Last; ++i) {
        const std::uint8_t b = RxBuf[i];
        if (b < '0' || b > '9')
            return 0;
        // Fields are at most nine digits wide; the wrap below only matters to callers that read
        // wider spans, and keeps the arithmetic defined for them.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 10u + (b - '0'));
    }
    return value;
}

void FrameBuffers::PutNum(std::int32_t Value, int First, int Last)
{
    if (First > Last || First < 0 || Last >= kBufferSize)
        return;
    // Fields carry no sign. A negative value (only reachable from pasted operator input) is
    // written as its magnitude rather than as bytes below '0'.
    std::uint32_t v =
        Value < 0 ? 0u - static_cast<std::uint32_t>(Value) : static_cast<std::uint32_t>(Value);
    for (int i = Last; i >= First; --i) {
        TxBuf[i] = static_cast<std::uint8_t>('0' + v % 10);
        v /= 10;
    }
}

void FrameBuffers::SetChecksum()
{
    if (TxLen < 2 || TxLen > kBufferSize)
        return;
    TxBuf[TxLen - 1] = checkByte(TxBuf.data(), TxLen);
}

void FrameBuffers::beginFrame(int address)
{
    TxLen = 0;
    TxBuf[Envelope::Stx] = kStx;
    put(Envelope::Address, address);
}

} // namespace wire
