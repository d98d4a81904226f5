#pragma once
// Requests spoilt on purpose, for the framing cases: what a dispenser must drop without a word.
//
// The bytes come from the link layer's builders, which the console's request faults use as well;
// only the overlong frame, which no fault sends, is built here.

#include "check/line.h"

namespace check {

enum class Spoil {
    BadCheck, // the check byte changed: no longer the XOR of offsets 1 to n-2
    BadStart, // a byte other than STX at offset 0 ('X'), the rest intact
    ForeignAddress, // a whole, valid frame for the next dispenser
    Short, // the first four bytes: shorter than the shortest frame
    Overlong, // 30 bytes whose check byte fits all 30: a receiver keeps 27 and their check fails
};

// `request` is a whole, valid request; the result is that request spoilt the given way.
// `address` is the unit's own (1 to 13): a foreign frame goes to the next address after it.
Bytes spoiltRequest(const Bytes &request, Spoil how, int address);

// Two whole frames as one burst, with no silence between them.
Bytes joined(const Bytes &first, const Bytes &second);

} // namespace check
