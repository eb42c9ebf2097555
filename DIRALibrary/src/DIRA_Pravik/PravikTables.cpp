#include "DIRALibrary/src/DIRA_Pravik/PravikTables.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"

namespace Pravik {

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

int PlaySpeedField(unsigned playValue) {
    constexpr unsigned kOffset = 50;
    constexpr unsigned kLargest = INT_MAX - kOffset;
    return static_cast<int>(std::min(playValue, kLargest) + kOffset);
}

uint64_t localTimeToSeconds(_DIRA_SYSTEMTIME time, const TIME_ZONE_INFORMATION& tz) {
    return SystemTimeToSeconds(LocalToUtcSystemTime(time, tz));
}

_DIRA_SYSTEMTIME secondsToLocalTime(uint64_t seconds, const TIME_ZONE_INFORMATION& tz) {
    _DIRA_SYSTEMTIME local = UtcToLocalSystemTime(SecondsToSystemTime(seconds), tz);
    local.wMilliseconds = 0;
    return local;
}

}  // namespace Pravik

namespace Pravik {

namespace {

// Calls unit(code, at) for each byte that follows a 00 00 01 start code,
// until it returns a decision.
template <typename Unit>
std::optional<bool> eachStartCode(const uint8_t* p, uint32_t size, Unit unit) {
    for (uint32_t i = 0; i + 3 < size; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (const std::optional<bool> decided = unit(p[i + 3], i + 3)) {
                return decided;
            }
            i += 2;
        }
    }
    return std::nullopt;
}

bool isH264Key(const uint8_t* p, uint32_t size) {
    constexpr uint8_t kIdrSlice = 5, kSequenceParameters = 7;
    auto decide = [](uint8_t header) -> std::optional<bool> {
        const uint8_t type = header & 0x1F;
        if (type == kIdrSlice || type == kSequenceParameters) return true;
        if (type >= 1 && type <= 4) return false;  // a slice that needs the frames before
        return std::nullopt;
    };
    if (const auto decided = eachStartCode(p, size, [&](uint8_t header, uint32_t) { return decide(header); })) {
        return *decided;
    }
    // A single unit without a start code.
    return size > 0 && decide(p[0]).value_or(false);
}

bool isMpeg4Key(const uint8_t* p, uint32_t size) {
    constexpr uint8_t kSequence = 0xB0, kGroup = 0xB3, kVop = 0xB6;
    const auto decided = eachStartCode(p, size, [&](uint8_t code, uint32_t at) -> std::optional<bool> {
        if (code == kSequence || code == kGroup || (code >= 0x20 && code <= 0x2F)) return true;
        if (code == kVop) return at + 1 < size && (p[at + 1] >> 6) == 0;  // coding type 0: intra
        return std::nullopt;
    });
    return decided.value_or(false);
}

}  // namespace

bool IsKeyFrame(eDIRACodecID codec, const uint8_t* payload, uint32_t size) {
    if (payload == nullptr) {
        return false;
    }
    switch (codec) {
        case DIRA_CODEC_H264:
            return isH264Key(payload, size);
        case DIRA_CODEC_MPEG4:
            return isMpeg4Key(payload, size);
        default:
            return true;
    }
}

}  // namespace Pravik
