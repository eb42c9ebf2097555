#pragma once

// The bounds of the Legacy back-end's blocking calls. Each call reads them
// when it starts and keeps one deadline for all its waits; tests shorten
// them with LegacyTiming::Set and put them back with Reset.

#include <algorithm>
#include <chrono>

#include "DIRALibrary/src/DIRAFramework/FamilyTiming.h"

namespace Legacy {

struct LegacyLimits {
    // The TCP connect of one connection: a DVR that does not accept by then
    // is taken as unreachable (close reason 108).
    int connectMs = 5000;
    // One whole blocking call: a connect with its login and the DVR's first
    // answer, a disconnect, a live query, a recording time table. A DVR that
    // goes silent mid-call must not hold the caller longer.
    int callMs = 20000;
};
using LegacyTiming = FamilyTiming<LegacyLimits>;

// One monotonic deadline for a whole call: each wait inside it takes what
// is left.
class CallDeadline {
public:
    explicit CallDeadline(int millis) : _end(std::chrono::steady_clock::now() + std::chrono::milliseconds(millis)) {}
    // The whole call's bound from now.
    static CallDeadline ofCall() { return CallDeadline(LegacyTiming::Current().callMs); }

    // Milliseconds left, 0 once the deadline has passed.
    int leftMillis() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(_end - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::max<long long>(0, left));
    }

private:
    std::chrono::steady_clock::time_point _end;
};

}  // namespace Legacy
