#pragma once
// Where every field of every frame sits: the one place that knows an offset.
//
// Offsets are 0-based from STX. A numeric field holds unsigned decimal digits, right-aligned and
// padded with "0"; a value wider than its field keeps only its low digits. Single digits (nozzle,
// state) are numeric fields one byte wide. Separators are plain ';' bytes at fixed offsets that
// no receiver tests: every field is read at its offset whatever the frame's length.
//
// Both cores write and read frames through these layouts, the console's operator checks ask them
// what fits, and the fuzz targets check against them.

#include "link/protocol.h"

#include <cstdint>

namespace wire {

// One numeric field: its first and last offset, inclusive.
struct Field
{
    int first;
    int last;

    constexpr int width() const { return last - first + 1; }
    // 10 to the power of the width: a value travels modulo this.
    constexpr std::int64_t modulus() const
    {
        std::int64_t m = 1;
        for (int i = 0; i < width(); ++i)
            m *= 10;
        return m;
    }
    // The largest value the field carries (9999 for four digits).
    constexpr std::int64_t largest() const { return modulus() - 1; }
};

// The envelope common to every frame: STX, the address, the letter, then the command's fields,
// then the check byte (XOR of offsets 1 to length-2) as the last byte.
struct Envelope
{
    static constexpr int Stx = 0;
    static constexpr Field Address{1, 2};
    static constexpr int Letter = 3;
    static constexpr int FirstField = 4;
};

// ---- Requests, console to dispenser ----

// S, G, L, R, T, N and B carry no fields.
struct PlainRequest
{
    static constexpr int Length = 5;
};

// V (limit in centilitres) and M (limit in hundredths of the currency unit).
struct PresetRequest
{
    static constexpr Field Nozzle{4, 4};
    static constexpr int Separator1 = 5;
    static constexpr Field Limit{6, 11};
    static constexpr int Separator2 = 12;
    static constexpr Field Price{13, 16}; // hundredths per litre
    static constexpr int Length = 18;
};

// C: the totals of one nozzle.
struct TotalsRequest
{
    static constexpr Field Nozzle{4, 4};
    static constexpr int Length = 6;
};

// W: no separator between the parameter number and the value.
struct WriteParameterRequest
{
    static constexpr Field Number{4, 5};
    static constexpr Field Value{6, 9};
    static constexpr int Length = 11;
};

// Z
struct ReadParameterRequest
{
    static constexpr Field Number{4, 5};
    static constexpr int Length = 7;
};

// ---- Replies, dispenser to console ----

// S: the state first, then the nozzle digit ("0" while the nozzle hangs).
struct StatusReply
{
    static constexpr Field State{4, 4};
    static constexpr Field Nozzle{5, 5};
    static constexpr int Length = 7;
};

// L (volume, centilitres) and R (amount, hundredths): the nozzle first, then a marker byte that
// no receiver reads, then the state.
struct QuantityReply
{
    static constexpr Field Nozzle{4, 4};
    static constexpr int Marker = 5;
    static constexpr Field State{6, 6};
    static constexpr int Separator = 7;
    static constexpr Field Quantity{8, 13};
    static constexpr int Length = 15;
};

// T: amount before volume.
struct TransactionReply
{
    static constexpr Field Nozzle{4, 4};
    static constexpr int Marker = 5;
    static constexpr Field State{6, 6};
    static constexpr int Separator1 = 7;
    static constexpr Field Amount{8, 13};
    static constexpr int Separator2 = 14;
    static constexpr Field Volume{15, 20};
    static constexpr int Separator3 = 21;
    static constexpr Field Price{22, 25};
    static constexpr int Length = 27;
};

// C: the nozzle's totals counter in centilitres.
struct TotalsReply
{
    static constexpr Field Nozzle{4, 4};
    static constexpr int Separator = 5;
    static constexpr Field Counter{6, 14};
    static constexpr int Length = 16;
};

// Z, the answer to both W and Z: the request's two number bytes copied unchanged, then the value.
struct ParameterReply
{
    static constexpr Field Number{4, 5};
    static constexpr Field Value{6, 9};
    static constexpr int Length = 11;
};

// Length of the request for a CommandCode; 0 for a code outside 1..12.
constexpr int requestLength(std::int32_t code)
{
    switch (code) {
    case CmdPresetVolume:
    case CmdPresetAmount: return PresetRequest::Length;
    case CmdTotals: return TotalsRequest::Length;
    case CmdWriteParameter: return WriteParameterRequest::Length;
    case CmdReadParameter: return ReadParameterRequest::Length;
    case CmdStatus:
    case CmdResume:
    case CmdVolume:
    case CmdAmount:
    case CmdTransaction:
    case CmdEndTransaction:
    case CmdBreak: return PlainRequest::Length;
    default: return 0;
    }
}

// Length of the dispenser's reply with this letter; 0 for a letter no reply has.
constexpr int replyLength(std::uint8_t letter)
{
    switch (letter) {
    case 'S': return StatusReply::Length;
    case 'L':
    case 'R': return QuantityReply::Length;
    case 'T': return TransactionReply::Length;
    case 'C': return TotalsReply::Length;
    case 'Z': return ParameterReply::Length;
    default: return 0;
    }
}

// Each layout ends with its check byte right after its last field, and the longest frame is what
// the receive buffers are sized for.
static_assert(PresetRequest::Price.last + 2 == PresetRequest::Length);
static_assert(TotalsRequest::Nozzle.last + 2 == TotalsRequest::Length);
static_assert(WriteParameterRequest::Value.last + 2 == WriteParameterRequest::Length);
static_assert(ReadParameterRequest::Number.last + 2 == ReadParameterRequest::Length);
static_assert(Envelope::Letter + 2 == PlainRequest::Length);
static_assert(StatusReply::Nozzle.last + 2 == StatusReply::Length);
static_assert(QuantityReply::Quantity.last + 2 == QuantityReply::Length);
static_assert(TransactionReply::Price.last + 2 == TransactionReply::Length);
static_assert(TotalsReply::Counter.last + 2 == TotalsReply::Length);
static_assert(ParameterReply::Value.last + 2 == ParameterReply::Length);
static_assert(TransactionReply::Length == kMaxFrameLength);
static_assert(PlainRequest::Length == kMinRequestLength);
static_assert(StatusReply::Length == kMinReplyLength);
// GetNum returns 32 bits: no field may be wider than nine digits.
static_assert(TotalsReply::Counter.width() == 9);

} // namespace wire
