#pragma once

// Conversions between seconds since 1970 and calendar records, and between
// UTC and a DVR's local time under its own time-zone record. Proleptic
// Gregorian calendar only: no operating-system zone data, no locale.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

bool IsLeapYear(uint16_t year);
// Days in the years 1 to year.
int32_t DaysBeforeYear(uint16_t year);
// Days of the year before month index+1 (index 0 = January); an index above
// 12 gives the whole year.
uint16_t DaysBeforeMonth(uint16_t year, uint16_t monthIndex);

SYSTEMTIME SecondsToSystemTime(uint64_t seconds);
// 0 for a year before 1970 and for a record whose month or day is 0.
uint64_t SystemTimeToSeconds(SYSTEMTIME time);

// True inside the record's daylight interval of that calendar year, both ends
// included. A record without daylight time, or with a rule date whose month
// or day is 0, never yields daylight time.
bool IsInDaylightTime(uint64_t seconds, TIME_ZONE_INFORMATION tz);
bool IsSystemTimeInDaylight(SYSTEMTIME time, TIME_ZONE_INFORMATION tz);

// The record-taking forms answer an all-zero record for an input whose month
// or day is 0.
SYSTEMTIME UtcToLocalSystemTime(SYSTEMTIME utc, TIME_ZONE_INFORMATION tz);
uint64_t UtcToLocalSeconds(uint64_t utcSeconds, TIME_ZONE_INFORMATION tz);
SYSTEMTIME LocalToUtcSystemTime(SYSTEMTIME local, TIME_ZONE_INFORMATION tz);
uint64_t LocalToUtcSeconds(uint64_t localSeconds, TIME_ZONE_INFORMATION tz);

// SYSTEMTIME and _DIRA_SYSTEMTIME name one record; these stay for callers
// written against the two names.
inline SYSTEMTIME DIRATimeToSystemTime(_DIRA_SYSTEMTIME time) { return time; }
inline _DIRA_SYSTEMTIME SystemTimeToDIRATime(SYSTEMTIME time) { return time; }
