/*
 * Checks calendar arithmetic, conversion between seconds since 1970 and SYSTEMTIME, time zone
 * shifts and a shared settings holder. Small helpers build dates and zone records, which the tests
 * send through a conversion and, in several cases, back again to recover the input. A bias is in
 * minutes and is subtracted from UTC to reach local time.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"
#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"
#include "tests/support/DiraTime.h"

namespace {

// Rule dates pass year 0, because their month, day and time apply in whichever year is being
// tested.
SYSTEMTIME Make(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
                uint16_t dow = 0) {
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wDayOfWeek = dow;
    return t;
}

void ExpectDate(const SYSTEMTIME& t, uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
    EXPECT_EQ(test_support::TimeText(t), test_support::TimeText(test_support::DiraTime(y, mo, d, h, mi, s)));
}

// While the daylight rule applies, daylightBias is added to bias, so -60 puts local time one more
// hour ahead. Fields not passed in stay zero.
TIME_ZONE_INFORMATION Zone(int32_t bias, SYSTEMTIME daylightStart, SYSTEMTIME standardStart, int32_t daylightBias) {
    TIME_ZONE_INFORMATION tz;
    std::memset(&tz, 0, sizeof(tz));
    tz.Bias = bias;
    tz.DaylightDate = daylightStart;
    tz.StandardDate = standardStart;
    tz.DaylightBias = daylightBias;
    return tz;
}

// Daylight from 25 March 02:00:00 to 28 October 03:00:00, one hour ahead.
TIME_ZONE_INFORMATION EuropeLike() { return Zone(0, Make(0, 3, 25, 2), Make(0, 10, 28, 3), -60); }

}  // namespace

TEST(CalendarArithmetic, LeapYearsAndDayCounts) {
    EXPECT_TRUE(IsLeapYear(2000));
    // 2100 divides by 100 but not by 400, so it is a common year, unlike 2000.
    EXPECT_FALSE(IsLeapYear(2100));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(2023));
    EXPECT_EQ(DaysBeforeYear(1), 365);
    EXPECT_EQ(DaysBeforeYear(4), 4 * 365 + 1);
    // The index counts completed months: 2 covers January and February, 31 + 28 = 59, or 60 in a
    // leap year.
    EXPECT_EQ(DaysBeforeMonth(2023, 2), 59);
    EXPECT_EQ(DaysBeforeMonth(2024, 2), 60);
    EXPECT_EQ(DaysBeforeMonth(2024, 12), 366);
    EXPECT_EQ(DaysBeforeMonth(2023, 40), 365) << "an index above 12 gives the whole year";
}

TEST(SecondsAndCalendar, KnownInstants) {
    struct Case {
        uint64_t seconds;
        // Days of the week count from Sunday as 0, so Thursday, 1 January 1970, is 4.
        uint16_t y, mo, d, h, mi, s, dow;
    };
    // 2147483648 is 2^31, one more than a signed 32-bit count of seconds can hold.
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4},
        {951825600, 2000, 2, 29, 12, 0, 0, 2},
        {2147483648ULL, 2038, 1, 19, 3, 14, 8, 2},
        {4107542400ULL, 2100, 3, 1, 0, 0, 0, 1},  // 2100 has no 29 February
        {1704067199ULL, 2023, 12, 31, 23, 59, 59, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const SYSTEMTIME t = SecondsToSystemTime(c.seconds);
        ExpectDate(t, c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(t.wDayOfWeek, c.dow);
        // Back again, whatever the day of week and milliseconds hold.
        SYSTEMTIME noisy = t;
        noisy.wDayOfWeek = 6;
        noisy.wMilliseconds = 999;
        EXPECT_EQ(SystemTimeToSeconds(noisy), c.seconds);
    }
}

TEST(SecondsAndCalendar, RoundTripAcrossDecades) {
    // The stride is 97 days, 1 hour, 1 minute and 11 seconds, so about 500 samples fall on varied
    // dates and times of day, up to 2103.
    for (uint64_t s = 0; s < 4200000000ULL; s += 86400ULL * 97 + 3671) {
        ASSERT_EQ(SystemTimeToSeconds(SecondsToSystemTime(s)), s);
    }
}

TEST(SecondsAndCalendar, YearsBefore1970AndZeroDatesGiveZero) {
    // The result is unsigned and cannot go below zero, so a date before 1970 gives the same 0 as
    // the epoch itself.
    EXPECT_EQ(SystemTimeToSeconds(Make(1969, 12, 31, 23, 59, 59)), 0u);
    EXPECT_EQ(SystemTimeToSeconds(Make(1970, 1, 1)), 0u);
    // A month or day of 0 is refused rather than wrapped into the year or day before.
    EXPECT_EQ(SystemTimeToSeconds(Make(2020, 0, 10, 5)), 0u);
    EXPECT_EQ(SystemTimeToSeconds(Make(2020, 5, 0, 5)), 0u);
}

TEST(TimeZones, FixedBiasWithoutDaylight) {
    // Two equal rule dates: no daylight time.
    const TIME_ZONE_INFORMATION tz = Zone(-540, Make(0, 1, 1), Make(0, 1, 1), -60);
    // A bias of -540 moves midnight UTC to 09:00. The daylight bias must stay out of it, or the
    // result would be 10:00.
    const SYSTEMTIME local = UtcToLocalSystemTime(Make(2020, 6, 1, 0, 0, 0), tz);
    ExpectDate(local, 2020, 6, 1, 9, 0, 0);
    ExpectDate(LocalToUtcSystemTime(local, tz), 2020, 6, 1, 0, 0, 0);
}

TEST(TimeZones, AllZeroRecordIsUtc) {
    TIME_ZONE_INFORMATION tz;
    std::memset(&tz, 0, sizeof(tz));
    const uint64_t s = 1600000000ULL;
    EXPECT_EQ(UtcToLocalSeconds(s, tz), s);
    EXPECT_EQ(LocalToUtcSeconds(s, tz), s);
    EXPECT_FALSE(IsInDaylightTime(s, tz));
}

TEST(TimeZones, DaylightRule) {
    const TIME_ZONE_INFORMATION tz = EuropeLike();
    ExpectDate(UtcToLocalSystemTime(Make(2021, 7, 1, 12), tz), 2021, 7, 1, 13, 0, 0);
    ExpectDate(LocalToUtcSystemTime(Make(2021, 7, 1, 13), tz), 2021, 7, 1, 12, 0, 0);
    ExpectDate(UtcToLocalSystemTime(Make(2021, 1, 15, 12), tz), 2021, 1, 15, 12, 0, 0);

    // Both ends of the interval are inside, in any year.
    for (uint16_t year : {1999, 2020, 2037}) {
        SCOPED_TRACE(year);
        const uint64_t start = SystemTimeToSeconds(Make(year, 3, 25, 2));
        const uint64_t end = SystemTimeToSeconds(Make(year, 10, 28, 3));
        EXPECT_TRUE(IsInDaylightTime(start, tz));
        EXPECT_TRUE(IsInDaylightTime(end, tz));
        EXPECT_FALSE(IsInDaylightTime(start - 1, tz));
        // The end is exact to the second: 03:00:00 on 28 October is inside, 03:00:01 is not.
        EXPECT_FALSE(IsInDaylightTime(end + 1, tz));
    }
}

TEST(TimeZones, RuleWithStandardBeforeDaylightNeverApplies) {
    // The interval does not wrap over New Year: with a start in October and an end in March, no
    // month lies inside.
    const TIME_ZONE_INFORMATION tz = Zone(0, Make(0, 10, 1, 2), Make(0, 3, 1, 3), -60);
    for (uint16_t month = 1; month <= 12; ++month) {
        EXPECT_FALSE(IsInDaylightTime(SystemTimeToSeconds(Make(2022, month, 15, 12)), tz)) << month;
    }
}

TEST(TimeZones, RuleWithZeroDateHasNoDaylight) {
    // One rule date with month 0 is enough to switch daylight off, even though the other date is
    // valid.
    const TIME_ZONE_INFORMATION tz = Zone(0, Make(0, 0, 25, 2), Make(0, 10, 28, 3), -60);
    EXPECT_FALSE(IsInDaylightTime(SystemTimeToSeconds(Make(2021, 7, 1, 12)), tz));
}

TEST(TimeZones, RecordConversionsRefuseZeroDates) {
    const TIME_ZONE_INFORMATION tz = EuropeLike();
    const SYSTEMTIME zero{};
    for (const SYSTEMTIME& bad : {Make(2021, 0, 1, 12), Make(2021, 7, 0, 12)}) {
        // A refused date comes back as an all-zero record; comparing bytes covers every field, day
        // of week and milliseconds included.
        const SYSTEMTIME a = UtcToLocalSystemTime(bad, tz);
        const SYSTEMTIME b = LocalToUtcSystemTime(bad, tz);
        EXPECT_EQ(std::memcmp(&a, &zero, sizeof(zero)), 0);
        EXPECT_EQ(std::memcmp(&b, &zero, sizeof(zero)), 0);
    }
}

TEST(TimeZones, ExtremeBiasDoesNotOverflow) {
    const TIME_ZONE_INFORMATION tz = Zone(INT32_MIN, Make(0, 1, 1), Make(0, 1, 1), 0);
    const uint64_t s = 1000;
    // INT32_MIN has no positive 32-bit counterpart, so the negation and the product need 64 bits:
    // 2147483648 * 60 = 128849018880 seconds are added.
    EXPECT_EQ(UtcToLocalSeconds(s, tz), s + static_cast<uint64_t>(-static_cast<int64_t>(INT32_MIN) * 60));
}

TEST(TimeZones, CalendarDaylightTest) {
    const TIME_ZONE_INFORMATION tz = EuropeLike();
    EXPECT_FALSE(IsSystemTimeInDaylight(Make(2021, 3, 25, 1), tz));
    EXPECT_TRUE(IsSystemTimeInDaylight(Make(2021, 3, 25, 2), tz));
    // Unlike IsInDaylightTime, this check works by whole hours: the end hour 3 counts in full, so
    // 03:59 is inside and 04:00 is outside.
    EXPECT_TRUE(IsSystemTimeInDaylight(Make(2021, 10, 28, 3, 59), tz));
    EXPECT_FALSE(IsSystemTimeInDaylight(Make(2021, 10, 28, 4), tz));
}

TEST(TimeRecords, FieldByFieldCopies) {
    // The day of week stands between month and day: 29 February 2024 was a Thursday, hence 4
    // before 29.
    _DIRA_SYSTEMTIME d{2024, 2, 4, 29, 23, 58, 57, 999};
    const SYSTEMTIME s = DIRATimeToSystemTime(d);
    // Equal bytes require both structs to have the same field order and sizes.
    EXPECT_EQ(std::memcmp(&s, &d, sizeof(d)), 0);
    const _DIRA_SYSTEMTIME back = SystemTimeToDIRATime(s);
    EXPECT_EQ(std::memcmp(&back, &d, sizeof(d)), 0);
}

namespace {

struct ExampleLimits {
    int answerMs = 5000;
    int silenceMs = 30000;
};
using ExampleTiming = FamilySettings<ExampleLimits>;

// Tests shorten a family's limits for the whole process and put them back;
// what a test leaves out keeps the protocol's value.
TEST(FamilySettingsTest, SetKeepsWhatItLeavesOutAndResetRestores) {
    // The member initialiser fills silenceMs with 30000 before Set is called, so Set receives a
    // complete record.
    ExampleTiming::Set({.answerMs = 50});
    EXPECT_EQ(50, ExampleTiming::Current().answerMs);
    EXPECT_EQ(30000, ExampleTiming::Current().silenceMs);
    ExampleTiming::Reset();
    EXPECT_EQ(5000, ExampleTiming::Current().answerMs);
}

}  // namespace
