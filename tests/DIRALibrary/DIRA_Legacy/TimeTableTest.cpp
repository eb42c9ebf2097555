/*
 * Checks how a TimeTable turns slices, each with a section, an interval and a channel mask, into
 * timelines per channel: one merged over all sections and one for each section. It then asks which
 * sections cover a moment. Each call of setTimeSlices replaces what the table held before, and the
 * order of the slices given does not affect the result.
 */
#include <gtest/gtest.h>

#include <list>
#include <set>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/playback/TimeTable.h"

using namespace Legacy;

namespace {

// All times fall on one fixed day, so the cases differ only in the time of day.
DateTime at(int hour, int minute, int second = 0) { return DateTime(2024, 3, 1, hour, minute, second, 0); }

struct Span {
    int h1, m1, s1, h2, m2, s2;
};

Interval span(const Span& s) { return Interval(at(s.h1, s.m1, s.s1), at(s.h2, s.m2, s.s2)); }

// A missing timeline becomes an empty list, which keeps a failing comparison from reading through
// null. Tests that care about the difference check for nullptr themselves.
std::vector<Interval> list(const Timeline::Intervals* intervals) {
    return intervals == nullptr ? std::vector<Interval>() : std::vector<Interval>(intervals->begin(), intervals->end());
}

// Ends are inclusive to the second, so 10:04:59 and 10:05:00 leave no gap and join, while a start
// at 10:05:01 leaves one second uncovered and stays apart. Most cases turn on a slice that arrives
// late and has to join neighbours on one or both sides.
TEST(TimeTableTest, MergeInsertion) {
    struct Case {
        const char* name;
        std::vector<Span> slices;  // all of section 1, channel 0
        std::vector<Span> merged;
    };
    const std::vector<Case> cases = {
        {"adjacent seconds join", {{10, 0, 0, 10, 4, 59}, {10, 5, 0, 10, 9, 59}}, {{10, 0, 0, 10, 9, 59}}},
        {"one second apart join, the later given first",
         {{10, 5, 0, 10, 9, 59}, {10, 0, 0, 10, 4, 59}},
         {{10, 0, 0, 10, 9, 59}}},
        {"two seconds apart stay",
         {{10, 0, 0, 10, 4, 59}, {10, 5, 1, 10, 9, 59}},
         {{10, 0, 0, 10, 4, 59}, {10, 5, 1, 10, 9, 59}}},
        {"two seconds apart stay, the later given first",
         {{10, 5, 1, 10, 9, 59}, {10, 0, 0, 10, 4, 59}},
         {{10, 0, 0, 10, 4, 59}, {10, 5, 1, 10, 9, 59}}},
        {"sorted by start", {{12, 0, 0, 12, 30, 0}, {8, 0, 0, 9, 0, 0}}, {{8, 0, 0, 9, 0, 0}, {12, 0, 0, 12, 30, 0}}},
        {"a bridge joins three",
         {{10, 0, 0, 10, 10, 0}, {10, 20, 0, 10, 30, 0}, {10, 10, 1, 10, 19, 59}},
         {{10, 0, 0, 10, 30, 0}}},
        {"contained adds nothing", {{10, 0, 0, 11, 0, 0}, {10, 10, 0, 10, 20, 0}}, {{10, 0, 0, 11, 0, 0}}},
        {"covering swallows several",
         {{10, 0, 0, 10, 5, 0}, {10, 10, 0, 10, 15, 0}, {9, 0, 0, 12, 0, 0}},
         {{9, 0, 0, 12, 0, 0}}},
    };
    for (const Case& c : cases) {
        std::list<TimeSlice> slices;
        for (const Span& s : c.slices) {
            slices.emplace_back(1, span(s), BitMask32(1));
        }
        TimeTable table;
        table.setTimeSlices(slices);
        std::vector<Interval> expected;
        for (const Span& s : c.merged) {
            expected.push_back(span(s));
        }
        EXPECT_EQ(list(table.mergedTimeline(0)), expected) << c.name;
        ASSERT_NE(table.timeline(0), nullptr) << c.name;
        // With a single section, its own timeline must equal the merged one.
        EXPECT_EQ(list(&table.timeline(0)->at(1)), expected) << c.name;
    }
}

TEST(TimeTableTest, SectionsAndChannels) {
    TimeTable table;
    // Mask 0x5 has bits 0 and 2 set, so section 5 lies on channels 0 and 2 while section 3 is on
    // channel 0 only. The union of the masks is 5, and channel 1 has no timeline at all.
    table.setTimeSlices({TimeSlice(3, span({10, 0, 0, 10, 10, 0}), BitMask32(0x1)),
                         TimeSlice(5, span({10, 5, 0, 10, 20, 0}), BitMask32(0x5))});
    EXPECT_EQ(table.channels().asUint32(), 5u);
    EXPECT_EQ(table.mergedTimeline(1), nullptr);
    EXPECT_EQ(table.timeline(1), nullptr);
    // The sections overlap from 10:05 to 10:10: merged they give one interval, but each section
    // keeps its own bounds below.
    EXPECT_EQ(list(table.mergedTimeline(0)), std::vector<Interval>{span({10, 0, 0, 10, 20, 0})});
    EXPECT_EQ(list(&table.timeline(0)->at(3)), std::vector<Interval>{span({10, 0, 0, 10, 10, 0})});
    EXPECT_EQ(list(&table.timeline(0)->at(5)), std::vector<Interval>{span({10, 5, 0, 10, 20, 0})});
    EXPECT_EQ(list(table.mergedTimeline(2)), std::vector<Interval>{span({10, 5, 0, 10, 20, 0})});

    const struct {
        uint32_t channels;
        DateTime moment;
        std::set<uint32_t> sections;
    } queries[] = {{0x1, at(10, 7), {3, 5}}, {0x1, at(10, 15), {5}}, {0x1, at(11, 0), {}},
                   {0x4, at(10, 7), {5}},    {0x2, at(10, 7), {}},   {0xFFFFFFFF, at(10, 0), {3}}};
    for (const auto& q : queries) {
        // The 99 must vanish even when nothing matches, which shows that the query replaces the
        // set's content instead of adding to it.
        std::set<uint32_t> sections = {99};
        table.sectionsInInterval(BitMask32(q.channels), Interval(q.moment), sections);
        EXPECT_EQ(sections, q.sections) << q.channels;
    }
}

TEST(TimeTableTest, EmptyAndDamagedSlices) {
    TimeTable table;
    table.setTimeSlices({TimeSlice(1, span({10, 0, 0, 11, 0, 0}), BitMask32(0x1))});
    // An empty list clears the table, so channel 0 goes back to null.
    table.setTimeSlices({});
    EXPECT_EQ(table.channels().asUint32(), 0u);
    EXPECT_EQ(table.mergedTimeline(0), nullptr);

    // A slice with an open end is skipped (the message reader already
    // refuses a start after the end); the rest is kept.
    table.setTimeSlices({TimeSlice(1, Interval(at(10, 0), DateTime::InvalidDateTime), BitMask32(0x1)),
                         TimeSlice(1, Interval(DateTime::InvalidDateTime, at(10, 0)), BitMask32(0x1)),
                         TimeSlice(1, span({8, 0, 0, 9, 0, 0}), BitMask32(0x4)),
                         TimeSlice(1, span({8, 0, 0, 9, 0, 0}), BitMask32(0))});
    // Only bit 2 remains: the skipped slices do not mark channel 0 as present, and a slice with
    // mask 0 belongs to no channel.
    EXPECT_EQ(table.channels().asUint32(), 4u);
    EXPECT_EQ(list(table.mergedTimeline(2)), std::vector<Interval>{span({8, 0, 0, 9, 0, 0})});
}

}  // namespace
