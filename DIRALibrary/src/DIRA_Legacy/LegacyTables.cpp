/*
 * Translates between the access layer's values and the Legacy protocol's: movement and preset
 * actions become protocol codes, a DateTime becomes a system time, and a recording time table
 * becomes per-minute counters. The functions keep no state and work on their arguments alone.
 */
#include "DIRALibrary/src/DIRA_Legacy/LegacyTables.h"

#include <algorithm>
#include <cstdlib>

namespace Legacy {

namespace {

// The minute of the given day at which a time falls: -1 before the day,
// kMinutesPerDay after it; rounded up when the minute has begun.
int minuteOfDay(const DateTime& t, const Date& day, bool roundUp) {
    if (t.date() < day) {
        return -1;
    }
    if (day < t.date()) {
        return kMinutesPerDay;
    }
    // 10:15:30 gives 615, or 616 when rounded up. 23:59:30 rounded up gives 1440, one past the
    // last minute.
    return t.hour() * 60 + t.minute() + (roundUp && t.second() > 0 ? 1 : 0);
}

bool validTime(const DateTime& t) {
    // Seconds up to 61 pass, which leaves room for leap seconds.
    return !(t.date() == Date::InvalidDate) && t.hour() < 24 && t.minute() < 60 && t.second() < 62;
}

}  // namespace

// The directions are numbered row by row through a 3 x 3 grid without its centre: up-left 0, up 1,
// up-right 2, left 3, right 4, then 5 to 7 for the bottom row. A stop has no code of its own and
// gives -1.
int ptzFunctionCode(int action) {
    switch (action) {
        case MDSI_PTZ_UP:
            return 1;
        case MDSI_PTZ_DOWN:
            return 6;
        case MDSI_PTZ_LEFT:
            return 3;
        case MDSI_PTZ_RIGHT:
            return 4;
        case MDSI_PTZ_UP_RIGHT:
            return 2;
        case MDSI_PTZ_UP_LEFT:
            return 0;
        case MDSI_PTZ_DOWN_RIGHT:
            return 7;
        case MDSI_PTZ_DOWN_LEFT:
            return 5;
        case MDSI_PTZ_ZOOM_IN:
            return 8;
        case MDSI_PTZ_ZOOM_OUT:
            return 9;
        case MDSI_PTZ_FOCUS_IN:
            return 10;
        case MDSI_PTZ_FOCUS_OUT:
            return 11;
        case MDSI_PTZ_IRIS_CLOSE:
            return 13;
        case MDSI_PTZ_IRIS_OPEN:
            return 12;
        default:
            return -1;
    }
}

int presetAction(int action) {
    switch (action) {
        case DIRA_PRESET_SET:
            return 1;
        case DIRA_PRESET_GOTO:
            return 2;
        default:
            return 255;
    }
}

_DIRA_SYSTEMTIME toSystemTime(const DateTime& time) {
    _DIRA_SYSTEMTIME out{};
    out.wYear = static_cast<uint16_t>(time.year());
    out.wMonth = static_cast<uint16_t>(time.month());
    out.wDay = static_cast<uint16_t>(time.day());
    out.wHour = static_cast<uint16_t>(time.hour());
    out.wMinute = static_cast<uint16_t>(time.minute());
    out.wSecond = static_cast<uint16_t>(time.second());
    return out;
}

// Counters are incremented, not set, so the caller passes channelCount x 1440 bytes that are
// already zero.
int convertTimeTableToRecordStatus(int channelCount, const TimeTable& table, const Date& day, uint8_t* minutes) {
    const BitMask32 present = table.channels();
    int most = 0;
    for (int c = 0; c < channelCount && c < 32; ++c) {
        if (!present.isSet(c)) {
            continue;
        }
        const Timeline::Sections* sections = table.timeline(c);
        if (table.mergedTimeline(c) == nullptr || sections == nullptr) {
            continue;
        }
        int n = 0;
        for (const auto& section : *sections) {
            // Counts a section even when none of its intervals falls on the asked day.
            ++n;
            for (const Interval& interval : section.second) {
                if (!validTime(interval.from()) || !validTime(interval.to())) {
                    continue;
                }
                // Clipped to the asked day: a slice may cross midnight.
                const int start = std::max(0, minuteOfDay(interval.from(), day, true));
                const int end = std::min(kMinutesPerDay, minuteOfDay(interval.to(), day, false));
                // Only minutes covered in full count: 10:15:30 to 10:18:10 runs from 616 up to 618
                // and marks 616 and 617. For channel 2, minute 616 is at index 2 * 1440 + 616 =
                // 3496.
                for (int m = start; m < end; ++m) {
                    uint8_t& count = minutes[c * kMinutesPerDay + m];
                    if (count < 255) {
                        ++count;
                    }
                }
            }
        }
        most = std::max(most, n);
    }
    return most;
}

}  // namespace Legacy
