#pragma once
// What a program says about its line beyond the bytes, for a record of the line (the capture):
// where a received frame ends and whether it was taken, and what a fault did to a reply about to
// be written. The bytes themselves the record sees at the port; these are the program's verdicts
// on them, which only the program knows. Without a listener the cores say nothing.

#include "link/framebuffers.h"

#include <optional>
#include <string>

namespace wire {

class LineNotes
{
public:
    virtual ~LineNotes() = default;
    // The bytes received since the last frame ended make a frame, judged now: taken (no reason)
    // or thrown away for `why`. Said also when nothing was received.
    virtual void frameEnded(std::optional<Rejection> why) = 0;
    // The next write is a reply that the fault plan changed: "fault: delay 40 ms".
    virtual void nextWriteNote(const std::string &note) = 0;
};

// Why a frame was thrown away, in words for a reader of the record, with what the bytes showed:
// "rejected: check byte 0x41, should be 0x43", "rejected: 3 bytes, a frame has at least 5".
std::string rejectionNote(Rejection why, const std::uint8_t *bytes, int length);

} // namespace wire
