#pragma once

// A date and time as the access layer takes it, for tables of play and
// search positions.

#include <cstdint>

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

}  // namespace test_support
