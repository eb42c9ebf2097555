#pragma once

// The Pravik back-end's tables: what a PTZ action asks of the client, and the
// DVR's local time under its zone.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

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

// Conversions between a DVR's local time and UTC seconds under its zone.
uint64_t localTimeToSeconds(_DIRA_SYSTEMTIME time, const TIME_ZONE_INFORMATION& tz);
_DIRA_SYSTEMTIME secondsToLocalTime(uint64_t seconds, const TIME_ZONE_INFORMATION& tz);

}  // namespace Pravik
