#pragma once

// A date and time as the access layer takes it, for tables of play and
// search positions, and as text for comparing one.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

namespace test_support {

inline _DIRA_SYSTEMTIME DiraTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                 unsigned second, unsigned ms = 0) {
    _DIRA_SYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(year);
    t.wMonth = static_cast<uint16_t>(month);
    t.wDay = static_cast<uint16_t>(day);
    t.wHour = static_cast<uint16_t>(hour);
    t.wMinute = static_cast<uint16_t>(minute);
    t.wSecond = static_cast<uint16_t>(second);
    t.wMilliseconds = static_cast<uint16_t>(ms);
    return t;
}

// "2015-03-14 10:20:30.456": one comparison shows every field that differs.
inline std::string TimeText(const _DIRA_SYSTEMTIME& t) {
    char text[48];  // room for out-of-range fields too
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// Milliseconds since 1970 of a date and time read as UTC; for the system-time
// structs of every layer (they share their field names).
template <class SystemTime>
int64_t UtcMs(const SystemTime& t) {
    std::tm tm{};
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_hour = t.wHour;
    tm.tm_min = t.wMinute;
    tm.tm_sec = t.wSecond;
    return static_cast<int64_t>(timegm(&tm)) * 1000 + t.wMilliseconds;
}

}  // namespace test_support
