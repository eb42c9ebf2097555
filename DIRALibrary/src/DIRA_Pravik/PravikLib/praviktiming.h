#pragma once

// The Pravik family's time limits. A call counts what is left of a limit by
// a Deadline taken when it starts.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"
#include "basekit/thread/Deadline.h"

namespace Pravik {

struct PravikLimits {
    // Each answer (Open waits for two): a DVR is expected to answer at once.
    uint32_t answerLimitMs = 5000;
    // The site description as a whole, whatever the camera count: the client
    // layer asks for it inside its connect report.
    uint32_t siteDescriptionLimitMs = 10000;
    // A record day or minute query as a whole, all channels together.
    uint32_t recordQueryLimitMs = 20000;
    // The command connection's keep-alive interval, the protocol's.
    uint32_t keepAliveIntervalMs = 15000;
    // How long the command connection may bring nothing (not even a
    // keep-alive's answer) before it counts as lost: two keep-alives missed,
    // so a DVR gone silent with its sockets open is noticed.
    uint32_t silenceLimitMs = 30000;
};

// A connection takes the keep-alive limits in force when its client is made.
using PravikTiming = FamilySettings<PravikLimits>;

}  // namespace Pravik
