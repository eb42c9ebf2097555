#pragma once

// The bounds, in bytes held, of the buffers each Harbex connection reads a
// DVR's messages into, with the protocol's own limits as defaults. A session
// reads Current() when it starts. Tests lower the bounds for the whole process
// with Set (as the time limits) and put them back with Reset.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLive.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexSearch.h"

namespace Harbex {

struct HarbexBufferBounds {
    // The live frame buffer: one live message, the largest the protocol allows.
    uint64_t liveBytes = kLiveBufferBound;
    // The search frame buffers: one recorded frame and the key frame fetched for it.
    uint64_t searchBytes = kSearchBufferBound;
};

using HarbexBuffers = FamilySettings<HarbexBufferBounds>;

}  // namespace Harbex
