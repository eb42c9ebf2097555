#pragma once

// The Pravik family's time limits, and the one way its calls count what is
// left of a limit.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/FamilyTiming.h"
#include "basekit/ClockTick.h"

namespace Pravik {

struct PravikLimits {
    // Each answer (Open waits for two): a DVR is expected to answer at once.
    int answerLimitMs = 5000;
    // The site description as a whole, whatever the camera count: the client
    // layer asks for it inside its connect report.
    int siteDescriptionLimitMs = 10000;
    // A record day or minute query as a whole, all channels together.
    int recordQueryLimitMs = 20000;
    // The command connection's keep-alive interval, the protocol's.
    int keepAliveIntervalMs = 15000;
    // How long the command connection may bring nothing (not even a
    // keep-alive's answer) before it counts as lost: two keep-alives missed,
    // so a DVR gone silent with its sockets open is noticed.
    int silenceLimitMs = 30000;
};

// A connection takes the keep-alive limits in force when its client is made.
using PravikTiming = FamilyTiming<PravikLimits>;

// Milliseconds left of a limit that started at the tick; never below 0, and
// 0 for a limit of 0 or less.
inline int MsLeft(uint32_t startTick, int limitMs) {
    if (limitMs <= 0) {
        return 0;
    }
    const uint32_t elapsed = ClockTick::differenceFromCurrent(startTick);
    return elapsed >= static_cast<uint32_t>(limitMs) ? 0 : limitMs - static_cast<int>(elapsed);
}

// A limit that runs from the moment it is made.
class Deadline {
public:
    explicit Deadline(int limitMs) : m_start(ClockTick::current()), m_limitMs(limitMs) {}
    int leftMs() const { return MsLeft(m_start, m_limitMs); }
    int limitMs() const { return m_limitMs; }

private:
    const uint32_t m_start;
    const int m_limitMs;
};

}  // namespace Pravik
