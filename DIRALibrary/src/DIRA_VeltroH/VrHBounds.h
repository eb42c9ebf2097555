#pragma once

// The bounds, in bytes held, of the buffers a VeltroH DVR can fill that a
// test may lower, with the protocol's own values as defaults. A buffer reads
// them when it is made. Tests lower the bounds for the whole process with
// Set (as the time limits) and put them back with Reset. (An answer's body
// is bounded by the protocol's largest, CVeltroHConnection::kMaxBody.)

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"

namespace VrH {

struct VeltroHBufferBounds {
    // Recorded frames waiting for delivery, in the memory their pool blocks
    // and records take: the bound asked for against a flooding DVR, far
    // above the few frames a channel buffers while the DVR heeds the pause
    // requests.
    uint64_t searchFrameBytes = CSearchFrameBuffering::kDefaultBoundBytes;
};

using VeltroHBuffers = FamilySettings<VeltroHBufferBounds>;

}  // namespace VrH
