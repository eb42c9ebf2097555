/*
 * Checks the date, time and combined value types: construction ranges, ordering, arithmetic, text
 * and their byte forms in a Buffer. Constructors validate their arguments, but reading from a
 * buffer does not, so a value that was read may hold fields no constructor would accept.
 * Comparison of times ignores the UTC offset, which is why the tests check offsetUTC() separately
 * after an equality. Tests that depend on local time put a ScopedTimeZone on the stack first,
 * since the zone is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "AssertText.h"
#include "basekit/Buffer.h"
#include "basekit/Date.h"
#include "basekit/DateTime.h"
#include "basekit/FormatableBuffer.h"
#include "basekit/Time.h"

namespace {

// Sets the process time zone for one test and restores it afterwards.
class ScopedTimeZone {
public:
    // TZ is process-wide, so scopes must end in reverse order of creation, as stack objects do,
    // and must not overlap across threads. The old value is copied into a string before setenv
    // runs, because the pointer from getenv may not stay valid after it.
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) {
            old_ = old;
        }
        setenv("TZ", tz, 1);
        // tzset makes the C library take up the changed variable; functions such as localtime_r
        // are not required to reread TZ by themselves.
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Tells a TZ that was unset from one that was set to nothing, which old_ alone could not, so
    // the destructor knows whether to remove the variable.
    bool hadOld_ = false;
    std::string old_;
};

std::string text(const IStringConvertable& value) {
    FormatableBuffer<256> sink;
    return value.toString(&sink);
}

// Takes calendar numbers and stores them in struct tm form, with years counted from 1900 and
// months from 0. Nothing is range-checked or normalised, so month 13 becomes tm_mon 12 and second
// -1 stays -1, which the mktimeAsUTC cases rely on. The remaining fields are zero.
struct tm makeTm(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

}  // namespace

TEST(Date, ConstructorRanges) {
    // The day is checked against 31 without regard to the month, so February 31st is a
    // constructible value.
    EXPECT_NO_THROW(Date(2016, 2, 31));
    EXPECT_NO_THROW(Date(65535, 1, 1));
    EXPECT_NO_THROW(Date(0, 12, 31));
    struct Case {
        int y, m, d;
        const char* text;
    };
    // The year limit works out as 32767 * 2 + 1 = 65535. The comparison is on text, spacing
    // included, so respelling the condition in the constructor breaks these cases even if the
    // range stays the same.
    const Case cases[] = {
        {65536, 1, 1, "0 <= year && year <= (32767 *2 +1)"},
        {-1, 1, 1, "0 <= year && year <= (32767 *2 +1)"},
        {2016, 0, 1, "0 < month && month <= 12"},
        {2016, 13, 1, "0 < month && month <= 12"},
        {2016, 1, 0, "0 < day && day <= 31"},
        {2016, 1, 32, "0 < day && day <= 31"},
        {-1, 0, 0, "0 <= year && year <= (32767 *2 +1)"},  // checked in order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "/" << c.m << "/" << c.d);
        EXPECT_ASSERT_TEXT(Date(c.y, c.m, c.d), c.text);
    }
}

TEST(Date, InvalidValueAndOrdering) {
    Date invalid;
    EXPECT_EQ(invalid, Date::InvalidDate);
    EXPECT_EQ(invalid.year(), 65535);
    EXPECT_EQ(invalid.month(), 255);
    EXPECT_EQ(invalid.day(), 255);
    // The invalid value has all bits set in each field and therefore sorts after the last
    // constructible date. Month 255 is outside the constructor's range, so no date built from
    // numbers can equal it.
    EXPECT_GT(invalid, Date(65535, 12, 31));
    EXPECT_EQ(text(invalid), "65535/255/255");

    Date a(2016, 3, 7), b(2016, 3, 8), c(2016, 4, 1), d(2017, 1, 1);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_LE(a, a);
    EXPECT_GE(d, c);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, Date(2016, 3, 7));
    Date copy(a);
    EXPECT_EQ(copy.year(), 2016);
    copy = d;
    EXPECT_EQ(copy, d);
    EXPECT_EQ(text(a), "2016/03/07");
    // The length is that of the byte form: two bytes for the year, one for the month, one for the
    // day.
    EXPECT_EQ(a.length(), 4);
}

TEST(Date, DaysInMonth) {
    EXPECT_EQ(Date::daysInMonth(2016, 2), 29);
    // 1900 is divisible by 100 but not by 400, so it is a common year; 2000 is divisible by 400
    // and is a leap year.
    EXPECT_EQ(Date::daysInMonth(1900, 2), 28);
    EXPECT_EQ(Date::daysInMonth(2000, 2), 29);
    EXPECT_EQ(Date::daysInMonth(2015, 2), 28);
    EXPECT_EQ(Date::daysInMonth(2015, 1), 31);
    EXPECT_EQ(Date::daysInMonth(2015, 4), 30);
    EXPECT_EQ(Date::daysInMonth(2015, 12), 31);
    EXPECT_ASSERT_TEXT(Date::daysInMonth(2016, 13), "1 <= month && month <= 12");
    EXPECT_ASSERT_TEXT(Date::daysInMonth(2016, 0), "1 <= month && month <= 12");
}

TEST(Date, DayOfWeek) {
    // In this TZ notation the sign is reversed: JST-9 lies nine hours east of UTC and EST5EDT five
    // hours west. The weekday must come out the same in zones on either side, with or without
    // daylight saving.
    for (const char* tz : {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0"}) {
        SCOPED_TRACE(tz);
        ScopedTimeZone zone(tz);
        EXPECT_EQ(Date::dayOfWeek(1970, 1, 1), Thursday);
        EXPECT_EQ(Date::dayOfWeek(2016, 3, 7), Monday);
        EXPECT_EQ(Date::dayOfWeek(2016, 2, 31), Wednesday);  // normalised to March 2nd
        // The limit is by whole year, so January 1st 2038 is refused although a 32-bit time_t
        // still reaches that day.
        EXPECT_ASSERT_TEXT(Date::dayOfWeek(2038, 1, 1), "year < 2038");
    }
}

TEST(Date, DiffDays) {
    EXPECT_EQ(Date::diffDays(Date(2016, 1, 31), Date(2016, 2, 1)), 1);
    EXPECT_EQ(Date::diffDays(Date(2015, 12, 31), Date(2016, 12, 31)), 366);
    EXPECT_EQ(Date::diffDays(Date(2016, 12, 31), Date(2017, 12, 31)), 365);
    EXPECT_EQ(Date::diffDays(Date(2016, 3, 1), Date(2016, 3, 1)), 0);
    // One day to January 1st 2000 plus the 366 days of that leap year gives 367.
    EXPECT_EQ(Date::diffDays(Date(1999, 12, 31), Date(2001, 1, 1)), 367);
    EXPECT_ASSERT_TEXT(Date::diffDays(Date(2016, 2, 1), Date(2016, 1, 31)), "from <= to");
    // The invalid date is also later than the other one, so this text shows that validity is
    // checked before order.
    EXPECT_ASSERT_TEXT(Date::diffDays(Date::InvalidDate, Date(2016, 1, 31)), "from != InvalidDate");
    EXPECT_ASSERT_TEXT(Date::diffDays(Date(2016, 1, 31), Date::InvalidDate), "to != InvalidDate");
    // The member form accepts either order and returns the distance without a sign, unlike the
    // static form, which insists on from <= to.
    EXPECT_EQ(Date(2016, 2, 1).diffDays(Date(2016, 1, 31)), 1);
    EXPECT_EQ(Date(2016, 1, 31).diffDays(Date(2016, 2, 1)), 1);
}

TEST(Date, AddDays) {
    EXPECT_EQ(Date(2016, 3, 1).addDays(-1), Date(2016, 2, 29));
    // 29 days lead from January 31st to February 29th in this leap year, and the remaining 2 to
    // March 2nd.
    EXPECT_EQ(Date(2016, 1, 31).addDays(31), Date(2016, 3, 2));
    EXPECT_EQ(Date(2016, 12, 31).addDays(1), Date(2017, 1, 1));
    EXPECT_EQ(Date(1970, 1, 1).addDays(-1), Date(1969, 12, 31));
    EXPECT_EQ(Date(2016, 3, 7).addDays(0), Date(2016, 3, 7));
    EXPECT_ASSERT_TEXT(Date::InvalidDate.addDays(1), "*this != InvalidDate");
    // That many days is over five million years, so the result fails the same year range that the
    // constructor checks.
    EXPECT_ASSERT_TEXT(Date(2016, 3, 7).addDays(2147483647), "0 <= year && year <= (32767 *2 +1)");
}

TEST(Date, FromTimeAndCurrent) {
    ScopedTimeZone zone("JST-9");
    Date d(static_cast<time_t>(0));
    EXPECT_EQ(d, Date(1970, 1, 1));
    Date late(static_cast<time_t>(15 * 3600));  // 00:00 on the 2nd in Tokyo
    EXPECT_EQ(late, Date(1970, 1, 2));
    Date today = Date::current();
    EXPECT_GE(today.year(), 2016);
    EXPECT_GE(today.month(), 1);
    EXPECT_LE(today.month(), 12);
}

TEST(Time, ConstructorAndOffset) {
    Time t(10, 0, 0, 3600);
    EXPECT_EQ(t.offsetUTC(), 3600);
    EXPECT_EQ(t.hour(), 10);
    Time west(0, 0, 0, -18000);
    EXPECT_EQ(west.offsetUTC(), -18000);
    unsigned char mem[4];
    Buffer b(mem, 4);
    Time(10, 0, 0, 3600).writeToBuffer(&b, 0);
    // The offset is stored as one signed byte in units of 900 seconds: 3600 / 900 = 4, and -18000
    // / 900 = -20, which is 0xEC. This is why the constructor demands a multiple of 15 minutes.
    EXPECT_EQ(mem[0], 4);
    west.writeToBuffer(&b, 0);
    EXPECT_EQ(mem[0], 0xEC);
    // Seconds 60 and 61 are accepted, which leaves room for leap seconds; 62 is the first value
    // refused.
    EXPECT_NO_THROW(Time(23, 59, 60, 0));
    EXPECT_NO_THROW(Time(23, 59, 61, 0));
    struct Case {
        int h, m, s, off;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 0, 450, "offsetUTC % (15 * 60) == 0"}, {24, 0, 0, 0, "0 <= hour && hour < 24"},
        {-1, 0, 0, 0, "0 <= hour && hour < 24"},      {0, 60, 0, 0, "0 <= minute && minute < 60"},
        {0, 0, 62, 0, "0 <= second && second < 62"},  {0, 0, -1, 0, "0 <= second && second < 62"},
        {24, 0, 0, 1, "offsetUTC % (15 * 60) == 0"},  // checked in order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << ":" << c.m << ":" << c.s << " " << c.off);
        EXPECT_ASSERT_TEXT(Time(c.h, c.m, c.s, c.off), c.text);
    }
}

TEST(Time, ComparisonIgnoresOffset) {
    EXPECT_TRUE(Time(10, 0, 0, 0) == Time(10, 0, 0, 3600));
    EXPECT_FALSE(Time(10, 0, 0, 0) != Time(10, 0, 0, 3600));
    EXPECT_FALSE(Time(10, 0, 0, -3600) < Time(10, 0, 0, 3600));
    EXPECT_LT(Time(9, 59, 59, 3600), Time(10, 0, 0, 0));
    EXPECT_GT(Time(0, 1, 0, 0), Time(0, 0, 59, 0));
    EXPECT_GT(Time::InvalidTime, Time(23, 59, 61, 0));
    EXPECT_EQ(Time(), Time::InvalidTime);
    // All bits set in the offset byte read as -1, and -1 * 900 gives -900.
    EXPECT_EQ(Time::InvalidTime.offsetUTC(), -900);
    EXPECT_EQ(text(Time(9, 5, 3, 0)), "09:05:03");
    EXPECT_EQ(text(Time::InvalidTime), "255:255:255");
}

TEST(Time, FromTimeAndCurrent) {
    {
        ScopedTimeZone zone("JST-9");
        // The instant is 01:02:03 UTC, which nine hours further east reads 10:02:03.
        Time t(static_cast<time_t>(3600 + 2 * 60 + 3));
        EXPECT_EQ(t.hour(), 10);
        EXPECT_EQ(t.minute(), 2);
        EXPECT_EQ(t.second(), 3);
        EXPECT_EQ(t.offsetUTC(), 32400);
        Time now = Time::current();
        EXPECT_EQ(now.offsetUTC(), 32400);
    }
    {
        // An offset that is not a multiple of 900 is truncated toward zero.
        ScopedTimeZone zone("XXX-0:20");
        Time t(static_cast<time_t>(0));
        EXPECT_EQ(t.offsetUTC(), 900);
        // The minute shows the zone's real shift of 20 minutes; only the stored offset is cut,
        // 1200 / 900 giving one unit of 900.
        EXPECT_EQ(t.minute(), 20);
    }
}

TEST(DateTime, PartsOrderingAndText) {
    DateTime dt(2016, 3, 7, 9, 5, 3, 32400);
    EXPECT_EQ(dt.year(), 2016);
    EXPECT_EQ(dt.month(), 3);
    EXPECT_EQ(dt.day(), 7);
    EXPECT_EQ(dt.hour(), 9);
    EXPECT_EQ(dt.minute(), 5);
    EXPECT_EQ(dt.second(), 3);
    EXPECT_EQ(dt.offsetUTC(), 32400);
    EXPECT_EQ(dt.date(), Date(2016, 3, 7));
    EXPECT_EQ(dt.time(), Time(9, 5, 3, 0));
    EXPECT_EQ(text(dt), "2016/03/07 09:05:03");
    EXPECT_EQ(dt.length(), 8);

    EXPECT_EQ(DateTime(), DateTime::InvalidDateTime);
    EXPECT_EQ(text(DateTime::InvalidDateTime), "65535/255/255 255:255:255");
    EXPECT_GT(DateTime::InvalidDateTime, DateTime(65535, 12, 31, 23, 59, 61, 0));
    EXPECT_EQ(dt, DateTime(2016, 3, 7, 9, 5, 3, 0));  // offsets take no part
    EXPECT_LT(DateTime(2016, 3, 6, 23, 0, 0, 0), dt);
    EXPECT_LT(DateTime(2016, 3, 7, 9, 5, 2, 0), dt);
    EXPECT_GT(DateTime(2016, 3, 8, 0, 0, 0, 0), dt);
    EXPECT_LE(dt, dt);
    EXPECT_GE(dt, dt);
    EXPECT_NE(dt, DateTime(2016, 3, 7, 9, 5, 4, 0));
    // The combined constructor reports the same condition texts as Date and Time do for their own
    // parts.
    EXPECT_ASSERT_TEXT(DateTime(2016, 13, 7, 9, 5, 3, 0), "0 < month && month <= 12");
    EXPECT_ASSERT_TEXT(DateTime(2016, 3, 7, 9, 5, 3, 1), "offsetUTC % (15 * 60) == 0");

    DateTime copy(dt);
    EXPECT_EQ(copy.offsetUTC(), 32400);
    copy = DateTime::InvalidDateTime;
    EXPECT_EQ(copy, DateTime::InvalidDateTime);
}

TEST(DateTime, Rfc1123) {
    FormatableBuffer<64> sink;
    EXPECT_STREQ(DateTime(2016, 3, 7, 9, 5, 3, 32400).toRFC1123String(&sink), "Mon, 07 Mar 2016 09:05:03 GMT");
    EXPECT_STREQ(DateTime(1970, 1, 1, 0, 0, 0, 0).toRFC1123String(&sink), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_STREQ(DateTime(2015, 12, 27, 23, 59, 59, 0).toRFC1123String(&sink), "Sun, 27 Dec 2015 23:59:59 GMT");
    // The year 65535 is refused with the same text as in Date::dayOfWeek, so this format is
    // limited to years before 2038.
    EXPECT_ASSERT_TEXT(DateTime::InvalidDateTime.toRFC1123String(&sink), "year < 2038");
    // A month of 0 read from a byte form must not index the month names.
    unsigned char mem[8] = {0x07, 0xE0, 0x00, 0x07, 0x00, 0x09, 0x05, 0x03};
    // The bytes hold year 0x07E0 = 2016, month 0, day 7, offset 0 and 09:05:03. Reading them
    // accepts the month, so the refusal has to come when the text is made.
    Buffer b(mem, 8, BigEndian);
    DateTime odd;
    odd.readFromBuffer(&b);
    EXPECT_ASSERT_TEXT(odd.toRFC1123String(&sink), "1 <= month && month <= 12");
}

TEST(DateTime, MktimeAsUTC) {
    struct Case {
        struct tm in;
        time_t expected;
        int y, mo, d, h, mi, s;
    };
    // Days, hours, minutes and seconds may lie outside their ranges and are carried over. In the
    // last case day 0 is December 31st 2016, hour 24 moves on to midnight of January 1st, and -60
    // minutes lead back to 23:00. A result of -1 is a real instant here, one second before 1970,
    // not an error. The 1900 case lies below the range of a 32-bit time_t.
    const Case cases[] = {
        {makeTm(1970, 1, 1, 0, 0, 0), 0, 1970, 1, 1, 0, 0, 0},
        {makeTm(2000, 3, 1, 0, 0, 0), 951868800, 2000, 3, 1, 0, 0, 0},
        {makeTm(2000, 2, 30, 0, 0, 0), 951868800, 2000, 3, 1, 0, 0, 0},
        {makeTm(2000, 2, 29, 0, 0, 0), 951782400, 2000, 2, 29, 0, 0, 0},
        {makeTm(2016, 3, 7, 9, 5, 3), 1457341503, 2016, 3, 7, 9, 5, 3},
        {makeTm(1970, 1, 1, 0, 0, -1), -1, 1969, 12, 31, 23, 59, 59},
        {makeTm(1900, 3, 1, 0, 0, 0), -2203891200LL, 1900, 3, 1, 0, 0, 0},
        {makeTm(2016, 1, 1, 0, 0, 86400 * 366), 1483228800, 2017, 1, 1, 0, 0, 0},
        {makeTm(2017, 1, 0, 24, -60, 0), 1483228800 - 3600, 2016, 12, 31, 23, 0, 0},
    };
    for (const Case& c : cases) {
        // The call writes the normalised fields back into its argument, so each case works on a
        // copy and the checks below read that copy.
        struct tm t = c.in;
        SCOPED_TRACE(testing::Message() << c.expected);
        EXPECT_EQ(DateTime::mktimeAsUTC(&t), c.expected);
        EXPECT_EQ(t.tm_year + 1900, c.y);
        EXPECT_EQ(t.tm_mon + 1, c.mo);
        EXPECT_EQ(t.tm_mday, c.d);
        EXPECT_EQ(t.tm_hour, c.h);
        EXPECT_EQ(t.tm_min, c.mi);
        EXPECT_EQ(t.tm_sec, c.s);
        // Agrees with the C library's own UTC conversion.
        struct tm again = c.in;
        EXPECT_EQ(timegm(&again), c.expected);
    }
    // Months are not carried over like the other fields: 13 becomes tm_mon 12 and 0 becomes -1,
    // and both are refused.
    struct tm bad = makeTm(2016, 13, 1, 0, 0, 0);
    EXPECT_ASSERT_TEXT(DateTime::mktimeAsUTC(&bad), "t->tm_mon < 12");
    struct tm negative = makeTm(2016, 0, 1, 0, 0, 0);
    EXPECT_ASSERT_TEXT(DateTime::mktimeAsUTC(&negative), "t->tm_mon >= 0");
}

TEST(DateTime, AddAndDiffSeconds) {
    DateTime end(2016, 12, 31, 23, 59, 59, 32400);
    DateTime next = end.addSeconds(1);
    EXPECT_EQ(next, DateTime(2017, 1, 1, 0, 0, 0, 0));
    // The sum keeps the offset of the starting value. The equality above cannot show this, because
    // it ignores offsets.
    EXPECT_EQ(next.offsetUTC(), 32400);
    EXPECT_EQ(DateTime(2017, 1, 1, 0, 0, 5, 0).addSeconds(-10), DateTime(2016, 12, 31, 23, 59, 55, 0));
    EXPECT_EQ(DateTime(2016, 2, 28, 12, 0, 0, 0).addSeconds(86400), DateTime(2016, 2, 29, 12, 0, 0, 0));
    EXPECT_EQ(DateTime(1970, 1, 1, 0, 0, 0, 0).addSeconds(-1), DateTime(1969, 12, 31, 23, 59, 59, 0));
    // The largest int is 24855 days and 3:14:07. The result lies past 2038, so the arithmetic must
    // not pass through a 32-bit time.
    EXPECT_EQ(DateTime(2016, 3, 7, 0, 0, 0, 0).addSeconds(2147483647), DateTime(2084, 3, 25, 3, 14, 7, 0));
    EXPECT_EQ(DateTime(2016, 3, 7, 0, 0, 0, 0).addSeconds(-2147483647 - 1), DateTime(1948, 2, 17, 20, 45, 52, 0));
    EXPECT_ASSERT_TEXT(DateTime::InvalidDateTime.addSeconds(1), "*this != InvalidDateTime");

    DateTime a(2016, 3, 7, 10, 0, 0, 0), b(2016, 3, 7, 10, 0, 0, 3600);
    // The difference is taken between the clock fields as written; the two offsets, an hour apart,
    // do not enter into it.
    EXPECT_EQ(a.diffSeconds(b), 0);
    DateTime later(2016, 3, 8, 10, 0, 1, 0);
    EXPECT_EQ(later.diffSeconds(a), 86401);
    EXPECT_EQ(a.diffSeconds(later), -86401);
}

TEST(DateTime, CurrentValues) {
    ScopedTimeZone zone("JST-9");
    DateTime local = DateTime::currentAsLocal();
    DateTime utc = DateTime::currentAsUTC();
    EXPECT_EQ(local.offsetUTC(), 32400);
    EXPECT_EQ(utc.offsetUTC(), 0);
    // Since offsets are ignored, local minus UTC clock fields gives the zone's nine hours. The
    // clock is read twice, hence the five seconds of tolerance.
    int diff = local.diffSeconds(utc);
    EXPECT_GE(diff, 32400 - 5);
    EXPECT_LE(diff, 32400 + 5);
    struct tm tm {};
    EXPECT_TRUE(DateTime::gmtime(0, &tm));
    EXPECT_EQ(tm.tm_year, 70);
    EXPECT_TRUE(DateTime::localtime(0, &tm));
    EXPECT_EQ(tm.tm_hour, 9);
}

TEST(Calendar, SerialForms) {
    unsigned char mem[16];
    for (Endian endian : {BigEndian, LittleEndian}) {
        SCOPED_TRACE(endian);
        std::fill(std::begin(mem), std::end(mem), 0);
        Buffer b(mem, sizeof(mem), endian);
        DateTime dt(2016, 3, 7, 10, 20, 30, -18000);
        dt.writeToBuffer(&b);
        EXPECT_EQ(b.position(), 8);
        if (endian == BigEndian) {
            // The layout is year, month, day, offset, hour, minute, second. Only the two-byte year
            // depends on the byte order; -18000 seconds is again -20 units, or 0xEC.
            EXPECT_EQ(std::vector<unsigned char>(mem, mem + 8),
                      (std::vector<unsigned char>{0x07, 0xE0, 0x03, 0x07, 0xEC, 0x0A, 0x14, 0x1E}));
        } else {
            EXPECT_EQ(std::vector<unsigned char>(mem, mem + 8),
                      (std::vector<unsigned char>{0xE0, 0x07, 0x03, 0x07, 0xEC, 0x0A, 0x14, 0x1E}));
        }
        DateTime::InvalidDateTime.writeToBuffer(&b);
        EXPECT_EQ(std::vector<unsigned char>(mem + 8, mem + 16), std::vector<unsigned char>(8, 0xFF));

        b.seek(0);
        DateTime back;
        back.readFromBuffer(&b);
        EXPECT_EQ(back, dt);
        EXPECT_EQ(back.offsetUTC(), -18000);
        // Starts from a valid value because a default one is already invalid and would pass even
        // if the read changed nothing.
        DateTime invalid(2000, 1, 1, 0, 0, 0, 0);
        invalid.readFromBuffer(&b);
        EXPECT_EQ(invalid, DateTime::InvalidDateTime);
        EXPECT_EQ(b.position(), 16);

        // Indexed forms leave the position alone.
        b.seek(3);
        Date d(1999, 12, 31);
        // A date at 0 and a time at 4 together form exactly the bytes of a DateTime at 0, which
        // the read into dt2 below confirms.
        d.writeToBuffer(&b, 0);
        Time t(23, 59, 61, 900);
        t.writeToBuffer(&b, 4);
        EXPECT_EQ(b.position(), 3);
        Date d2;
        Time t2;
        d2.readFromBuffer(&b, 0);
        t2.readFromBuffer(&b, 4);
        EXPECT_EQ(d2, d);
        EXPECT_EQ(t2, t);
        EXPECT_EQ(t2.offsetUTC(), 900);
        DateTime dt2;
        dt2.readFromBuffer(&b, 0);
        EXPECT_EQ(dt2, DateTime(d, t));
        dt.writeToBuffer(&b, 8);
        DateTime dt3;
        dt3.readFromBuffer(&b, 8);
        EXPECT_EQ(dt3, dt);
        EXPECT_EQ(b.position(), 3);
    }
}

TEST(Calendar, SerialFormsRespectBufferBounds) {
    unsigned char mem[7] = {};
    Buffer b(mem, sizeof(mem));
    DateTime dt(2016, 3, 7, 10, 20, 30, 0);
    // The time part begins four bytes after the date, and that index would not fit an int here, so
    // the refusal must come before any wrapped index is used.
    EXPECT_ASSERT_TEXT(dt.writeToBuffer(&b, 2147483647), "index + length <= limit_");
    EXPECT_ASSERT_TEXT(dt.readFromBuffer(&b, 2147483646), "index + length <= limit_");
    // Seven bytes hold the date part but are one short for the time part.
    EXPECT_ASSERT_TEXT(dt.writeToBuffer(&b, 0), "index + length <= limit_");
    EXPECT_ASSERT_TEXT(dt.readFromBuffer(&b), "remaining() >= length");
    // Contents are packed back without range checks: month 0 and day 99.
    unsigned char odd[4] = {0x07, 0xE0, 0x00, 0x63};
    // BigEndian matches the bytes above, where 0x07 0xE0 has the high byte of 2016 first.
    Buffer ob(odd, 4, BigEndian);
    Date d;
    d.readFromBuffer(&ob);
    EXPECT_EQ(d.year(), 2016);
    EXPECT_EQ(d.month(), 0);
    EXPECT_EQ(d.day(), 99);
}
