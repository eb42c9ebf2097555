#pragma once

// The VeltroH family's time limits and the bounds, in bytes held, of the
// buffers a VeltroH DVR can fill that a test may lower, with the protocol's
// own values as defaults. A call reads VeltroHTiming::Current() when it
// starts, a buffer reads VeltroHBuffers::Current() when it is made; tests
// shorten or lower them for the whole process with Set and put them back with
// Reset. (An answer's body is bounded by the protocol's largest,
// CVeltroHConnection::kBodyBoundBytes.)

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"

namespace VrH {

// The protocol's time limits, in milliseconds.
struct VeltroHLimits {
    // A keep-alive request goes out this often, so the DVR keeps the
    // connection.
    uint32_t keepAliveIntervalMs = 10000;
    // Supervision ends after this long without a keep-alive answer; a
    // connection on which nothing at all arrived for as long is judged lost.
    uint32_t keepAliveTimeoutMs = 30000;
    // A session's connect and login dialogue as a whole, whatever the DVR
    // sends meanwhile (a DVR may drip its answers a byte at a time).
    uint32_t loginLimitMs = 30000;
};

using VeltroHTiming = FamilySettings<VeltroHLimits>;

// The bounds of the buffers a DVR can fill, in bytes held.
struct VeltroHBufferBounds {
    // Recorded frames waiting for delivery, in the memory their pool blocks
    // and records take: the bound asked for against a flooding DVR, far
    // above the few frames a channel buffers while the DVR heeds the pause
    // requests.
    uint64_t searchFrameBytes = CSearchFrameBuffering::kSearchFrameBoundBytes;
};

using VeltroHBuffers = FamilySettings<VeltroHBufferBounds>;

}  // namespace VrH
