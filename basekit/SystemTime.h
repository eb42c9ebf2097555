#pragma once

#include <cstddef>
#include <cstdint>

// Date-time of eight unsigned 16-bit fields, in the DVR's local time.
struct _DIRA_SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
// Records and callers copy it byte for byte: the layout is fixed.
static_assert(sizeof(_DIRA_SYSTEMTIME) == 16);
static_assert(offsetof(_DIRA_SYSTEMTIME, wYear) == 0);
static_assert(offsetof(_DIRA_SYSTEMTIME, wMonth) == 2);
static_assert(offsetof(_DIRA_SYSTEMTIME, wDayOfWeek) == 4);
static_assert(offsetof(_DIRA_SYSTEMTIME, wDay) == 6);
static_assert(offsetof(_DIRA_SYSTEMTIME, wHour) == 8);
static_assert(offsetof(_DIRA_SYSTEMTIME, wMinute) == 10);
static_assert(offsetof(_DIRA_SYSTEMTIME, wSecond) == 12);
static_assert(offsetof(_DIRA_SYSTEMTIME, wMilliseconds) == 14);
