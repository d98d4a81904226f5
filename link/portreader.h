#pragma once
// Taking what a receive event reports off the serial port and into the frame being collected.
// Both programs receive this way: the dispenser's line and the console.

#include "link/framebuffers.h"
#include "link/interfaces.h"

namespace wire {

// One receive event with `count` bytes waiting: reads them from the port in chunks of at most
// 101 bytes and collects each chunk into `buffers`. Bytes beyond the first chunk are read too
// (and dropped by the collection's cap), so that the tail of an over-long burst cannot sit in the
// port and spoil the next frame. A read that brings nothing ends the event; a count of 0 or less
// reads nothing.
void receiveWaiting(SerialPort &port, int count, FrameBuffers &buffers);

} // namespace wire
