#pragma once

// Readers of the values the client takes from the DVR's answers. Each looks
// at one direct child element of the answer's root; an absent element (or
// one without text) gives the reader's default.

#include <string>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/imspcommand.h"

namespace Pravik {

// Login
std::string parseSessionID(IMSPResponse* response);
// NDeviceInfo
int parseCameraCapacity(IMSPResponse* response);
int parseAudioCapacity(IMSPResponse* response);
int parseSensorCapacity(IMSPResponse* response);
int parseRelayCapacity(IMSPResponse* response);
void parseTimeZone(IMSPResponse* response, TIME_ZONE_INFORMATION* out);
// LoginSession of the playback session
std::string parseStreamSessionID(IMSPResponse* response);
// NCameraInfo
bool parseCameraAssigned(IMSPResponse* response);
bool parseSupportPTZ(IMSPResponse* response);
bool parseSupportDualStream(IMSPResponse* response);
std::string parseCameraName(IMSPResponse* response);
// NCameraStatus
bool parseCameraNotAssigned(IMSPResponse* response);
bool parseSignalLost(IMSPResponse* response);

}  // namespace Pravik
