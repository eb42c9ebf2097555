/*
 * Converts between seconds since 1970 and calendar records by counting days, and moves either form
 * between UTC and local time. The record forms go through seconds: SystemTimeToSeconds, a shift by
 * the biases, then SecondsToSystemTime, so milliseconds come back as 0. A bias is the minutes
 * local time lags UTC, hence subtracted towards local and added towards UTC. No state is shared
 * between calls; the zone record is passed by value.
 */
#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"

namespace {

constexpr uint64_t kSecondsPerDay = 86400;

// Days of the year before month m+1, m = 0..12; common and leap years.
constexpr uint16_t kCumulativeDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// A month or day of 0 would wrap into the previous year or day; such a date
// from a DVR is refused rather than misread.
bool HasZeroDate(const SYSTEMTIME& t) { return t.wMonth == 0 || t.wDay == 0; }

// Widened before the multiplication, so a large minute count cannot overflow 32 bits.
int64_t BiasSeconds(int32_t minutes) { return static_cast<int64_t>(minutes) * 60; }

// Unsigned 64-bit seconds moved by a signed amount, modulo 2^64.
uint64_t Shift(uint64_t seconds, int64_t delta) { return seconds + static_cast<uint64_t>(delta); }

}  // namespace

bool IsLeapYear(uint16_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The given year is counted too, so callers pass the year before the one they want: 1969 gives
// 719162, the days before 1 January 1970.
int32_t DaysBeforeYear(uint16_t year) {
    int32_t y = year;
    return 365 * y + y / 4 - y / 100 + y / 400;
}

uint16_t DaysBeforeMonth(uint16_t year, uint16_t monthIndex) {
    // A larger index would read past the 13 columns of the table.
    if (monthIndex > 12) {
        monthIndex = 12;
    }
    return kCumulativeDays[IsLeapYear(year) ? 1 : 0][monthIndex];
}

SYSTEMTIME SecondsToSystemTime(uint64_t seconds) {
    const uint64_t days = seconds / kSecondsPerDay;
    // Dividing by 365 ignores leap days, so the guess can be too late but not too early, and the
    // loop steps back from it. The extra 1 is undone by the first decrement. Day 1095 (31 December
    // 1972) gives n = 3, whose year starts on day 1096, so the loop settles on n = 2 with start
    // 730.
    uint16_t n = static_cast<uint16_t>(days / 365 + 1);
    int64_t start = 0;
    do {
        n = static_cast<uint16_t>(n - 1);
        start = static_cast<int64_t>(DaysBeforeYear(static_cast<uint16_t>(n + 1969))) - DaysBeforeYear(1969);
    } while (n != 0 && start > 0 && static_cast<uint64_t>(start) > days);

    SYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(n + 1970);
    const uint64_t dayOfYear = days - static_cast<uint64_t>(start);
    const uint16_t* row = kCumulativeDays[IsLeapYear(t.wYear) ? 1 : 0];
    unsigned m = 1;
    uint64_t previous = 0;
    // For day 365 of 1972 the scan passes row[11] = 335 and stops at row[12] = 366: month 12, day
    // 365 - 335 + 1 = 31.
    while (m < 13 && row[m] <= dayOfYear) {
        previous = row[m];
        ++m;
    }
    t.wMonth = static_cast<uint16_t>(m);
    t.wDay = static_cast<uint16_t>(dayOfYear - previous + 1);
    // Day 0 was a Thursday, which is 4 when Sunday is 0.
    t.wDayOfWeek = static_cast<uint16_t>((days + 4) % 7);
    const uint64_t r = seconds % kSecondsPerDay;
    t.wHour = static_cast<uint16_t>(r / 3600);
    t.wMinute = static_cast<uint16_t>((r % 3600) / 60);
    t.wSecond = static_cast<uint16_t>(seconds % 60);
    t.wMilliseconds = 0;
    return t;
}

uint64_t SystemTimeToSeconds(SYSTEMTIME t) {
    if (t.wYear < 1970 || HasZeroDate(t)) {
        return 0;
    }
    // 1 March 1972 is 730 days for 1970 and 1971, 60 for January and February, then 1 - 1: day
    // 790.
    const int64_t days = static_cast<int64_t>(DaysBeforeYear(static_cast<uint16_t>(t.wYear - 1))) -
                         DaysBeforeYear(1969) + DaysBeforeMonth(t.wYear, static_cast<uint16_t>(t.wMonth - 1)) + t.wDay -
                         1;
    return static_cast<uint64_t>(days) * kSecondsPerDay + static_cast<uint64_t>(t.wHour) * 3600 +
           static_cast<uint64_t>(t.wMinute) * 60 + t.wSecond;
}

bool IsInDaylightTime(uint64_t seconds, TIME_ZONE_INFORMATION tz) {
    if (tz.DaylightDate.wMonth == tz.StandardDate.wMonth && tz.DaylightDate.wDay == tz.StandardDate.wDay &&
        tz.DaylightDate.wHour == tz.StandardDate.wHour) {
        return false;
    }
    if (HasZeroDate(tz.DaylightDate) || HasZeroDate(tz.StandardDate)) {
        return false;
    }
    const uint16_t year = SecondsToSystemTime(seconds).wYear;
    // The rule dates take the year of the tested moment, whatever year the zone record carried.
    tz.DaylightDate.wYear = year;
    tz.StandardDate.wYear = year;
    const uint64_t start = SystemTimeToSeconds(tz.DaylightDate);
    const uint64_t end = SystemTimeToSeconds(tz.StandardDate);
    return start <= seconds && seconds <= end;
}

bool IsSystemTimeInDaylight(SYSTEMTIME t, TIME_ZONE_INFORMATION tz) {
    auto key = [](const SYSTEMTIME& s) {
        // Month sits above day and day above hour, so one comparison orders the dates. Minutes are
        // left out: with an end hour of 2, 02:59 still counts as daylight time.
        return (static_cast<uint64_t>(s.wMonth) << 32) | (static_cast<uint64_t>(s.wDay) << 16) | s.wHour;
    };
    const uint64_t k = key(t);
    if (k < key(tz.DaylightDate)) {
        return false;
    }
    if (k > key(tz.StandardDate)) {
        return false;
    }
    return true;
}

uint64_t UtcToLocalSeconds(uint64_t utcSeconds, TIME_ZONE_INFORMATION tz) {
    // With a Bias of -60, UTC second 1000 becomes 4600. The daylight test then sees local time
    // before DaylightBias is applied.
    uint64_t s = Shift(utcSeconds, -BiasSeconds(tz.Bias));
    if (IsInDaylightTime(s, tz)) {
        s = Shift(s, -BiasSeconds(tz.DaylightBias));
    }
    return s;
}

uint64_t LocalToUtcSeconds(uint64_t localSeconds, TIME_ZONE_INFORMATION tz) {
    uint64_t u = Shift(localSeconds, BiasSeconds(tz.Bias));
    if (IsInDaylightTime(localSeconds, tz)) {
        u = Shift(u, BiasSeconds(tz.DaylightBias));
    }
    return u;
}

SYSTEMTIME UtcToLocalSystemTime(SYSTEMTIME utc, TIME_ZONE_INFORMATION tz) {
    // Without this test the 0 from SystemTimeToSeconds would be converted as if it were 1 January
    // 1970.
    if (HasZeroDate(utc)) {
        return SYSTEMTIME{};
    }
    return SecondsToSystemTime(UtcToLocalSeconds(SystemTimeToSeconds(utc), tz));
}

SYSTEMTIME LocalToUtcSystemTime(SYSTEMTIME local, TIME_ZONE_INFORMATION tz) {
    if (HasZeroDate(local)) {
        return SYSTEMTIME{};
    }
    return SecondsToSystemTime(LocalToUtcSeconds(SystemTimeToSeconds(local), tz));
}
