#pragma once

// The bounds of the buffers a Legacy DVR can fill, in bytes of memory held.
// A buffer reads them when it is made; tests lower them for the whole
// process with LegacyBuffers::Set and put them back with Reset. (The
// connections' receive buffers are bounded by the session layer, which must
// hold the largest frame a DVR may send.)

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"

namespace Legacy {

struct LegacyBufferBounds {
    // Recorded frames waiting for the display, in the bytes their records
    // take in the media queue's ring (1 MiB, so that the largest frame
    // fits): at the bound the playback connection is not read, so TCP holds
    // the DVR back.
    uint64_t mediaQueueBytes = 1048576;
};
using LegacyBuffers = FamilySettings<LegacyBufferBounds>;

}  // namespace Legacy
