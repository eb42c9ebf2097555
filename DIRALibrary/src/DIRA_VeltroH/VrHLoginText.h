#pragma once

// The texts of the VeltroH login dialogue (answers to ReqBypass), as plain
// parsers: the firmware version, the model answer, the time zone, and the
// firmware rules that choose the form of the DVR information request.

#include <cstdint>
#include <optional>
#include <string>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

namespace VrH {

// True when text begins with prefix (a shorter text never does).
bool StartsWith(const std::string& text, const char* prefix);

// "DVR_INFO_VER = 1.0.1.50\n": the four numbers (0 where absent).
// requestInfo is false for a version of more than four parts: the DVR
// information is then not requested.
struct sFirmwareVersion {
    uint16_t part[4] = {0, 0, 0, 0};
    bool requestInfo = true;
};
sFirmwareVersion ParseFirmwareVersion(const std::string& text);

// "DVR_INFO_REQUEST = <model>-<n>-<capacity>": the model name (only for a
// text of more than 19 bytes holding exactly one "=") and the capacity
// (the third part; 0 when absent).
struct sModelAnswer {
    std::optional<std::string> modelName;
    uint16_t maxFrame = 0;
};
sModelAnswer ParseModelAnswer(const std::string& text);

// "B_H=9,B_M=30,DST=1,...": rebuilds the bias and the daylight and standard
// dates of tz from the items; fields no item names keep their values.
void ApplyTimeZoneText(const std::string& text, TIME_ZONE_INFORMATION& tz);

// Whether the DVR information request carries the user name enciphered
// (true) or byte-doubled (false), by the DVR's capacity, firmware and model.
bool DVRInfoEnciphered(uint16_t maxFrame, const sFirmwareVersion& version, const std::string& modelName);

}  // namespace VrH
