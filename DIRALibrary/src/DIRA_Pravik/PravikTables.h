#pragma once

// The Pravik back-end's tables: what a PTZ action asks of the client, a
// play's Speed, the DVR's local time under its zone, and which frames start
// afresh.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"

namespace Pravik {

// What a PTZ action asks of the client.
enum ePtzOperation {
    PtzNone,
    PtzStop,
    PtzMove,
    PtzZoomIn,
    PtzZoomOut,
    PtzFocusIn,
    PtzFocusOut,
    PtzIrisClose,
    PtzIrisOpen
};
struct sPtzStep {
    ePtzOperation operation;
    int angle;  // degrees, for PtzMove
};
sPtzStep PtzStepOf(eMDSIPTZ action);

// The Speed of a play request: the speed's play value + 50 (so 0 and 1
// differ on the wire, though both play at the recording's pace), at most
// INT_MAX.
int PlaySpeedField(const PlaySpeed& speed);

// Conversions between a DVR's local time and UTC seconds under its zone.
uint64_t localTimeToSeconds(_DIRA_SYSTEMTIME time, const TIME_ZONE_INFORMATION& tz);
_DIRA_SYSTEMTIME secondsToLocalTime(uint64_t seconds, const TIME_ZONE_INFORMATION& tz);

}  // namespace Pravik
