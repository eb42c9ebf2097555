#pragma once

// The Legacy back-end's tables and conversions between the access layer's
// values and the Legacy protocol's.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/TimeTable.h"
#include "basekit/Date.h"
#include "basekit/DateTime.h"

namespace Legacy {

constexpr int kMinutesPerDay = 1440;

// The Legacy PTZ function code of an eMDSIPTZ action; -1 for none.
int ptzFunctionCode(int action);
// The Legacy preset action of an eDIRAPreset: 1 set, 2 go to, else 255.
int presetAction(int action);
// Fills channelCount x kMinutesPerDay counters (saturating at 255) with the
// intervals of the given day; returns the most sections of a channel.
int convertTimeTableToRecordStatus(int channelCount, const TimeTable& table, const Date& day, uint8_t* minutes);
_DIRA_SYSTEMTIME toSystemTime(const DateTime& time);

}  // namespace Legacy
