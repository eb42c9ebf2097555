/*
 * Packs operator actions into packets. Channel requests carry the channel in the category byte and
 * the action code or preset in the parameter byte, while a speed or mask travels as a four-byte
 * body. Zoom is a PTZ request with its own code.
 */
#include "DIRALibrary/src/DIRA_Harbex/HarbexRequests.h"

namespace Harbex {

namespace {

// Channel numbers travel as channel + 1 in one byte.
uint8_t ChannelCategory(unsigned channel) { return static_cast<uint8_t>(channel + 1); }

}  // namespace

uint8_t PTZCode(eMDSIPTZ action) {
    // Indexed by the action's numeric value, so the table must follow the enum's order: value 5
    // gives 23 and value 9 gives 5.
    static const uint8_t kCodes[] = {0, 1, 2, 3, 4, 23, 24, 25, 26, 5, 6, 7, 8, 20, 21, 22};
    const int index = static_cast<int>(action);
    if (index < 0 || index >= static_cast<int>(sizeof(kCodes))) {
        return 0;
    }
    return kCodes[index];
}

int32_t PTZSpeedValue(float speed) {
    // NaN and values outside 0..1 are taken to the nearest end before the cast.
    if (!(speed >= 0.0f)) speed = 0.0f;
    if (speed > 1.0f) speed = 1.0f;
    // The fraction is cut off: 0.5 gives 4, 0.99 gives 6, and only full speed gives 7.
    return static_cast<int32_t>(6.0 * static_cast<double>(speed)) + 1;
}

DvrPacket PTZRequest(unsigned channel, uint8_t code, float speed) {
    return DvrPacket(kCmdPTZ, ChannelCategory(channel), code, Word32Body(static_cast<uint32_t>(PTZSpeedValue(speed))));
}

DvrPacket ZoomRequest(unsigned channel, bool zoomIn, float speed) {
    return PTZRequest(channel, PTZCode(zoomIn ? MDSI_PTZ_ZOOM_IN : MDSI_PTZ_ZOOM_OUT), speed);
}

std::optional<DvrPacket> PresetRequest(unsigned channel, eDIRAPreset action, unsigned preset) {
    uint16_t command = 0;
    if (action == DIRA_PRESET_GOTO) {
        command = kCmdPresetGoto;
    } else if (action == DIRA_PRESET_SET) {
        command = kCmdPresetSet;
    } else {
        return std::nullopt;
    }
    // The preset travels as given, without the 1 added to channels and relays.
    return DvrPacket(command, ChannelCategory(channel), static_cast<uint8_t>(preset));
}

DvrPacket RelayRequest(unsigned relay, bool on) {
    // Relay 0 travels as 1; the command alone tells on from off, so no body is needed.
    return DvrPacket(on ? kCmdRelayOn : kCmdRelayOff, kCategoryPlain, static_cast<uint8_t>(relay + 1));
}

DvrPacket LiveMaskRequest(unsigned group, uint32_t mask) {
    return DvrPacket(kCmdLiveMask, kCategoryStream, static_cast<uint8_t>(group), Word32Body(mask));
}

DvrPacket KeepAliveRequest() { return DvrPacket(kCmdKeepAlive, kCategoryStream, 0); }

}  // namespace Harbex
