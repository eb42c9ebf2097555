/*
 * Converts between the framework's terms and those of the Pravik client: a PTZ action becomes an
 * operation with an angle, a play speed becomes a request field, and DVR local time becomes UTC
 * seconds and back. The functions keep no state and can be called in any order.
 */
#include "DIRALibrary/src/DIRA_Pravik/PravikTables.h"

#include <algorithm>
#include <climits>

#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"

namespace Pravik {

// Angles run counter-clockwise from up at 0: left is 90, down 180, right 270, and the diagonals
// lie halfway, so up-right is 315. An action without a case gives PtzNone.
sPtzStep PtzStepOf(eMDSIPTZ action) {
    switch (action) {
        case MDSI_PTZ_STOP:
            return {PtzStop, 0};
        case MDSI_PTZ_UP:
            return {PtzMove, 0};
        case MDSI_PTZ_DOWN:
            return {PtzMove, 180};
        case MDSI_PTZ_LEFT:
            return {PtzMove, 90};
        case MDSI_PTZ_RIGHT:
            return {PtzMove, 270};
        case MDSI_PTZ_UP_RIGHT:
            return {PtzMove, 315};
        case MDSI_PTZ_UP_LEFT:
            return {PtzMove, 45};
        case MDSI_PTZ_DOWN_RIGHT:
            return {PtzMove, 225};
        case MDSI_PTZ_DOWN_LEFT:
            return {PtzMove, 135};
        case MDSI_PTZ_ZOOM_IN:
            return {PtzZoomIn, 0};
        case MDSI_PTZ_ZOOM_OUT:
            return {PtzZoomOut, 0};
        case MDSI_PTZ_FOCUS_IN:
            return {PtzFocusIn, 0};
        case MDSI_PTZ_FOCUS_OUT:
            return {PtzFocusOut, 0};
        case MDSI_PTZ_IRIS_CLOSE:
            return {PtzIrisClose, 0};
        case MDSI_PTZ_IRIS_OPEN:
            return {PtzIrisOpen, 0};
        default:
            return {PtzNone, 0};
    }
}

int PlaySpeedField(const PlaySpeed& speed) {
    constexpr unsigned kOffset = 50;
    constexpr unsigned kLargest = INT_MAX - kOffset;
    // Capping before the addition keeps the sum within int: 2 gives 52, and a value above INT_MAX
    // - 50 gives exactly INT_MAX.
    return static_cast<int>(std::min(speed.DiraValue(), kLargest) + kOffset);
}

uint64_t localTimeToSeconds(_DIRA_SYSTEMTIME time, const TIME_ZONE_INFORMATION& tz) {
    return SystemTimeToSeconds(LocalToUtcSystemTime(time, tz));
}

_DIRA_SYSTEMTIME secondsToLocalTime(uint64_t seconds, const TIME_ZONE_INFORMATION& tz) {
    _DIRA_SYSTEMTIME local = UtcToLocalSystemTime(SecondsToSystemTime(seconds), tz);
    // The input counts whole seconds, so the result carries no fraction.
    local.wMilliseconds = 0;
    return local;
}

}  // namespace Pravik
