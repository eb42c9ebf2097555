#pragma once

// The requests of the operations a caller drives on the command connection
// (PTZ, zoom, presets, relays, live channel groups), built without a socket.

#include <cstdint>
#include <optional>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"

namespace Harbex {

// The parameter byte of command 204 for a PTZ action; 0 for an unknown one.
uint8_t PTZCode(eMDSIPTZ action);
// 1 + the integer part of 6 x speed, speed taken within 0 to 1: 1 to 7.
int32_t PTZSpeedValue(float speed);

DvrPacket PTZRequest(unsigned channel, uint8_t code, float speed);
DvrPacket ZoomRequest(unsigned channel, bool zoomIn, float speed);
// Empty for an action other than store or go to.
std::optional<DvrPacket> PresetRequest(unsigned channel, eDIRAPreset action, unsigned preset);
DvrPacket RelayRequest(unsigned relay, bool on);
// The channel mask of one 32-channel group; the request owns its copy.
DvrPacket LiveMaskRequest(unsigned group, uint32_t mask);
DvrPacket KeepAliveRequest();

}  // namespace Harbex
