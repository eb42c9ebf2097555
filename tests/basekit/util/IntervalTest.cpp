/*
 * Checks a time interval that is closed at both ends and in which an invalid DateTime stands for
 * an open end. The cases build intervals from two instants, one instant, a Date or nothing, then
 * ask them about instants and about other intervals. Instants go through at(), which fixes the
 * month to March 2016, so cases differ only in day, time and offset. Comparison goes by the
 * written date and time; the UTC offset plays no part.
 */
#include <gtest/gtest.h>

#include <string>

#include "AssertText.h"
#include "basekit/FormatableBuffer.h"
#include "basekit/Interval.h"

namespace {

DateTime at(int day, int hour, int minute, int second, int offset = 0) {
    return DateTime(2016, 3, day, hour, minute, second, offset);
}

// Returns a std::string by value, so the text outlives the local buffer that toString() fills.
std::string text(const Interval& i) {
    FormatableBuffer<256> sink;
    return i.toString(&sink);
}

const DateTime kInvalid = DateTime::InvalidDateTime;

}  // namespace

TEST(Interval, TwoEndConstructorOrderRule) {
    DateTime t1 = at(7, 10, 0, 0), t2 = at(7, 11, 0, 0);
    // The order rule binds only when both ends are valid. 11:00 to 10:00 is refused, while the
    // same instants paired with an invalid end, or one instant given twice, are accepted.
    EXPECT_ASSERT_TEXT(Interval(t2, t1),
                       "from == DateTime::InvalidDateTime || to == DateTime::InvalidDateTime || from <= to");
    EXPECT_NO_THROW(Interval(kInvalid, t1));
    EXPECT_NO_THROW(Interval(t2, kInvalid));
    EXPECT_NO_THROW(Interval(t1, t1));
    Interval i(t1, t2);
    EXPECT_EQ(i.from(), t1);
    EXPECT_EQ(i.to(), t2);
    Interval point(t1);
    EXPECT_EQ(point.from(), t1);
    EXPECT_EQ(point.to(), t1);
    Interval copy(i);
    EXPECT_EQ(copy, i);
    copy = point;
    EXPECT_EQ(copy, point);
    EXPECT_NE(copy, i);
}

TEST(Interval, ContainsInstant) {
    const DateTime noon = at(7, 12, 0, 0);
    struct Case {
        const char* name;
        Interval interval;
        DateTime t;
        bool expected;
    };
    // Both ends count as inside, to the second: with an end at 12:00:00, noon is in and 12:00:01
    // is out. A day ends at 23:59:59, so the next midnight belongs to the next day. An invalid
    // instant is inside only when both ends are open.
    const Case cases[] = {
        {"unbounded, valid", Interval(), noon, true},
        {"unbounded, invalid", Interval(), kInvalid, true},
        {"open from, at to", Interval(kInvalid, noon), noon, true},
        {"open from, after to", Interval(kInvalid, noon), at(7, 12, 0, 1), false},
        {"open from, long before", Interval(kInvalid, noon), DateTime(1970, 1, 1, 0, 0, 0, 0), true},
        {"open to, at from", Interval(noon, kInvalid), noon, true},
        {"open to, much later", Interval(noon, kInvalid), DateTime(65535, 12, 31, 23, 59, 59, 0), true},
        {"open to, before from", Interval(noon, kInvalid), at(7, 11, 59, 59), false},
        {"day, first second", Interval(Date(2016, 3, 7)), at(7, 0, 0, 0), true},
        {"day, last second", Interval(Date(2016, 3, 7)), at(7, 23, 59, 59), true},
        {"day, next day", Interval(Date(2016, 3, 7)), at(8, 0, 0, 0), false},
        {"day, offset ignored", Interval(Date(2016, 3, 7)), at(7, 23, 59, 59, 32400), true},
        {"closed, inside", Interval(at(7, 10, 0, 0), noon), at(7, 11, 0, 0), true},
        {"closed, before", Interval(at(7, 10, 0, 0), noon), at(7, 9, 59, 59), false},
        {"closed, invalid instant", Interval(at(7, 10, 0, 0), noon), kInvalid, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.interval.contains(c.t), c.expected);
    }
}

TEST(Interval, ContainsAndIntersectsIntervals) {
    Interval tenToNoon(at(7, 10, 0, 0), at(7, 12, 0, 0));
    EXPECT_TRUE(tenToNoon.contains(tenToNoon));
    EXPECT_TRUE(tenToNoon.contains(Interval(at(7, 10, 30, 0), at(7, 11, 0, 0))));
    EXPECT_FALSE(tenToNoon.contains(Interval(at(7, 9, 59, 59), at(7, 11, 0, 0))));
    EXPECT_FALSE(tenToNoon.contains(Interval(at(7, 11, 0, 0), at(7, 12, 0, 1))));

    Interval openTo(at(7, 10, 0, 0), kInvalid);
    EXPECT_TRUE(openTo.contains(Interval(at(7, 10, 0, 0), at(9, 0, 0, 0))));
    // An open end holds another open end, as long as the start is not earlier.
    EXPECT_TRUE(openTo.contains(Interval(at(8, 10, 0, 0), kInvalid)));
    EXPECT_FALSE(openTo.contains(Interval(at(7, 9, 0, 0), at(7, 11, 0, 0))));
    // An invalid from is not below any valid from.
    Interval openFrom(kInvalid, at(7, 12, 0, 0));
    // The two forms of contains() differ here. For an instant, an open start lets in anything up
    // to the end, but for an interval the starts are compared as they stand, so 10:00 to 11:00 is
    // not contained.
    EXPECT_FALSE(openFrom.contains(Interval(at(7, 10, 0, 0), at(7, 11, 0, 0))));

    Interval tenToEleven(at(7, 10, 0, 0), at(7, 11, 0, 0));
    // Sharing the single second 11:00:00 is enough to intersect; a start at 11:00:01 leaves a gap.
    // Each pair is asked both ways round, since the answer must not depend on which interval is
    // asked.
    EXPECT_TRUE(tenToEleven.intersects(Interval(at(7, 11, 0, 0), at(7, 12, 0, 0))));
    EXPECT_TRUE(Interval(at(7, 11, 0, 0), at(7, 12, 0, 0)).intersects(tenToEleven));
    EXPECT_FALSE(tenToEleven.intersects(Interval(at(7, 11, 0, 1), at(7, 12, 0, 0))));
    EXPECT_FALSE(Interval(at(7, 11, 0, 1), at(7, 12, 0, 0)).intersects(tenToEleven));
    EXPECT_TRUE(tenToEleven.intersects(Interval(at(7, 10, 15, 0), at(7, 10, 45, 0))));
    EXPECT_TRUE(tenToEleven.intersects(openTo));
}

TEST(Interval, EqualityIgnoresOffsets) {
    // The offsets are an hour ahead and 15 minutes behind, so these are different moments in UTC,
    // yet they compare equal because the written times match.
    EXPECT_EQ(Interval(at(7, 10, 0, 0, 0), at(7, 11, 0, 0, 0)), Interval(at(7, 10, 0, 0, 3600), at(7, 11, 0, 0, -900)));
    EXPECT_NE(Interval(at(7, 10, 0, 0), at(7, 11, 0, 0)), Interval(at(7, 10, 0, 0), at(7, 11, 0, 1)));
    EXPECT_EQ(Interval(), Interval(kInvalid, kInvalid));
}

TEST(Interval, Text) {
    EXPECT_EQ(text(Interval(Date(2016, 3, 7))), "[2016/03/07 00:00:00, 2016/03/07 23:59:59]");
    // An open end is printed with the raw fields of the invalid DateTime, not as a special word,
    // so a reader of the text has to know this pattern.
    EXPECT_EQ(text(Interval()), "[65535/255/255 255:255:255, 65535/255/255 255:255:255]");
    EXPECT_EQ(Interval(Date(2016, 3, 7)).from().offsetUTC(), 0);
    EXPECT_EQ(Interval(Date(2016, 3, 7)).to().offsetUTC(), 0);
}
