#pragma once
// The wire format shared by the console and the dispenser.
//
// Every frame, in both directions: STX, two address digits, a command letter, the command's
// fixed-width fields, and a check byte that is the XOR of everything after STX. There is no
// terminator and no escaping: the dispenser ends a frame on 25 ms of silence, the console on its
// next poll tick.

#include <cstdint>
#include <string>

namespace wire {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kSeparator = ';';
// Offset 5 of the L, R and T replies: a fixed byte that no receiver reads.
inline constexpr std::uint8_t kReplyMarker = 'a';

inline constexpr int kBufferSize = 32; // RxBuf and TxBuf
inline constexpr int kMaxFrameLength = 27; // the T reply; RxLen never exceeds it
inline constexpr int kChunkSize = 101; // bytes one receive event may read
inline constexpr int kMinRequestLength = 5; // first validation stage (both programs)
inline constexpr int kMinReplyLength = 7; // the console's second stage

inline constexpr int kEndOfFrameSilenceMs = 25;

// The totals counter that the emulated dispenser always reports, in centilitres.
inline constexpr std::int32_t kTotalsCounter = 123456789;

// CommandCode: what the console sends next and last, and the kind of reply the dispenser builds.
enum CommandCode : std::int32_t {
    CmdNone = 0,
    CmdStatus = 1, // S
    CmdPresetVolume = 2, // V
    CmdPresetAmount = 3, // M
    CmdResume = 4, // G
    CmdVolume = 5, // L
    CmdAmount = 6, // R
    CmdTransaction = 7, // T
    CmdTotals = 8, // C
    CmdEndTransaction = 9, // N
    CmdBreak = 10, // B
    CmdWriteParameter = 11, // W
    CmdReadParameter = 12, // Z
};

// DispenserState: the state digit on the wire is '0' + code. 0 exists only in the console, before
// the dispenser has reported anything since the port opened.
enum DispenserState : std::int32_t {
    StateNone = 0,
    StateIdle = 1,
    StateCalling = 2,
    StateAuthorised = 3,
    StateStarted = 4,
    StateSuspendStarted = 5,
    StateFuelling = 6,
    StateSuspendFueling = 7,
    StateStop = 8,
    StateEnd = 9,
};

// The command letter of a CommandCode, or 0 for a code outside 1..12.
constexpr std::uint8_t commandLetter(std::int32_t code)
{
    constexpr char letters[] = "?SVMGLRTCNBWZ";
    return code >= 1 && code <= 12 ? static_cast<std::uint8_t>(letters[code]) : 0;
}

// Parameter numbers of W and Z: the four the dispenser stores.
inline constexpr int kParameterCount = 4;

// The address of the dispenser, in every frame as two decimal digits ("01"). Two digits could say
// 0 to 99; the protocol's dispensers are numbered 1 to 13, and a console polls no others.
inline constexpr int kAddressDigits = 2;
inline constexpr int kFirstAddress = 1;
inline constexpr int kLastAddress = 13;

// "01" for 1: the address as the frames carry it.
inline std::string addressText(int address)
{
    static_assert(kAddressDigits == 2);
    return {char('0' + address / 10 % 10), char('0' + address % 10)};
}

} // namespace wire
