/*
 * Moves a receive event's bytes from the port into the frame buffers.
 */
#include "link/portreader.h"

#include "link/protocol.h"

namespace wire {

void receiveWaiting(SerialPort &port, int count, FrameBuffers &buffers)
{
    std::uint8_t chunk[kChunkSize];
    while (count > 0) {
        const int k = port.read(chunk, count < kChunkSize ? count : kChunkSize);
        // Otherwise count would not fall and the loop could spin.
        if (k <= 0)
            break;
        buffers.collect(chunk, k);
        count -= k;
    }
}

} // namespace wire
