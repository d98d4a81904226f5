/*
 * Puts the verdict on a thrown-away frame into words, quoting the bytes that show it only as far
 * as the frame reaches, since a rejected frame may end before them.
 */
#include "link/linenotes.h"

#include "link/protocol.h"

#include <cstdio>

namespace wire {

namespace {

std::string hexByte(std::uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

} // namespace

std::string rejectionNote(Rejection why, const std::uint8_t *bytes, int length)
{
    std::string note = "rejected: ";
    switch (why) {
    case Rejection::Length:
        return note + "too short, " + std::to_string(length) + (length == 1 ? " byte" : " bytes");
    case Rejection::StartByte:
        return note + "no STX at the start"
            + (length > 0 ? " (" + hexByte(bytes[0]) + ")" : std::string());
    case Rejection::CheckByte:
        // With length 0 the index length - 1 would lie before the buffer, and a single byte leaves
        // no check byte to compare.
        if (length < 2)
            return note + "check byte";
        return note + "check byte " + hexByte(bytes[length - 1]) + ", should be "
            + hexByte(FrameBuffers::checkByte(bytes, length));
    case Rejection::JoinedFrames: return note + "two frames with no silence between them";
    case Rejection::Address: {
        std::string address;
        // Stops at the frame's end: a frame of 2 bytes shows one address digit.
        for (int i = Envelope::Address.first; i <= Envelope::Address.last && i < length; ++i)
            address += static_cast<char>(bytes[i]);
        return note + "address " + address + " is another dispenser's";
    }
    }
    return note;
}

} // namespace wire
