#pragma once
// The receive and transmit buffers of one program, with the field codec that reads requests and
// replies at their fixed offsets. A plain value: what fills RxBuf from the port is the receive
// path's business (link/portreader.h), and what sends TxBuf is the caller's.

#include "link/layout.h"
#include "link/protocol.h"

#include <array>
#include <cstdint>
#include <optional>

namespace wire {

// Why a frame was thrown away, in the order the checks run.
enum class Rejection {
    Length, // too short to be a frame (or, at the console, a reply)
    StartByte, // no STX at offset 0
    CheckByte, // the check byte does not match
    JoinedFrames, // two frames with no silence between them: the check byte fails over both
    Address, // a frame for another dispenser, or a reply from one
};
inline constexpr int kRejectionKinds = 5;

// The first validation stage, shared by both programs, for the collected bytes: nothing when they
// hold a frame (at least 5 bytes, STX at offset 0, the right check byte), else why not.
std::optional<Rejection> firstStageRejection(const std::uint8_t *bytes, int length);

struct FrameBuffers
{
    // The frame being collected. Emptying sets RxLen to 0 and leaves the bytes: a field read
    // beyond RxLen sees what an earlier frame left at that offset.
    std::array<std::uint8_t, kBufferSize> RxBuf{};
    std::int32_t RxLen = 0;
    // The frame being sent, built in place.
    std::array<std::uint8_t, kBufferSize> TxBuf{};
    std::int32_t TxLen = 0;

    // Appends received bytes, dropping those that would take RxLen past the longest frame.
    void collect(const std::uint8_t *bytes, int count);

    // First validation stage, shared by both programs: at least 5 bytes, STX at offset 0 and the
    // right check byte. A frame that fails is dropped (RxLen := 0).
    bool checkFirstStage();

    // The unsigned decimal number at offsets First..Last of RxBuf; 0 when Last < First or any of
    // those bytes is not a digit.
    std::int32_t GetNum(int First, int Last) const;

    // Writes Value right-aligned and zero-padded into TxBuf at First..Last; digits that do not fit
    // are dropped.
    void PutNum(std::int32_t Value, int First, int Last);

    // Sets the last of the TxLen bytes of TxBuf to the XOR of the bytes at 1..TxLen-2.
    void SetChecksum();

    // The same, by a field of a layout. put() writes the value modulo the field's width, the
    // digits the wire can carry.
    std::int32_t get(Field field) const { return GetNum(field.first, field.last); }
    void put(Field field, std::int64_t value)
    {
        PutNum(static_cast<std::int32_t>(value % field.modulus()), field.first, field.last);
    }

    // The command letter of the frame collected in RxBuf, or '?' for one too short to have one:
    // what the statistics count it under.
    std::uint8_t receivedLetter() const
    {
        return RxLen > Envelope::Letter ? RxBuf[Envelope::Letter] : '?';
    }

    // Starts a frame: TxLen := 0, STX, the address in two digits.
    void beginFrame(int address);

    // XOR of buf[1..length-2]: what the check byte of a frame of that length must be.
    static std::uint8_t checkByte(const std::uint8_t *frame, int length);
};

} // namespace wire
