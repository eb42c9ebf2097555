/*
 * Tests StaticHashTable, which keeps a fixed number of entries and resolves collisions by moving
 * to another slot, and ChannelHandleMap, which translates between channels and handles both ways.
 * Exact slot counts and hash values are pinned, so the collisions below are deliberate.
 */
#include <gtest/gtest.h>

#include "tests/basekit/util/AssertText.h"
#include "networkkit/session/StaticHashTable.h"

namespace {

TEST(StaticHashTable, SlotCountsFollowTheNextPrime) {
    const struct {
        int entries;
        int slots;
    } cases[] = {{1, 11}, {2, 11}, {3, 15}, {4, 23}, {8, 47}, {16, 71}, {32, 151}, {64, 271}};
    for (const auto& c : cases) {
        StaticHashTable table(c.entries);
        EXPECT_EQ(table.tableSize(), c.slots) << c.entries;
    }
}

TEST(StaticHashTable, CollisionsWrapAndSurviveRemoval) {
    StaticHashTable table(2);
    // Both keys hash to 10, the last of the 11 slots, so the second one wraps to slot 0.
    ASSERT_EQ(table.hashFunc(1000), 10);
    ASSERT_EQ(table.hashFunc(1011), 10);
    table.add(1000, 0);
    table.add(1011, 1);
    EXPECT_EQ(table.indexOf(1011), 0);
    // This empties the slot where the search for 1011 starts; the search must not take that gap
    // for its end.
    table.remove(1000);
    int value = -1;
    EXPECT_TRUE(table.find(1011, &value));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(table.find(1000, &value));
}

TEST(StaticHashTable, MissVisitsEverySlotOnce) {
    StaticHashTable table(1);
    table.add(1000, 3);
    int value = 0;
    EXPECT_FALSE(table.find(1001, &value));
    // A miss does not stop at an empty slot: one entry still costs 11 probes.
    EXPECT_EQ(table.lastProbeCount(), table.tableSize());
}

TEST(StaticHashTable, Preconditions) {
    EXPECT_ASSERT_TEXT(StaticHashTable table(0), "num > 0");
    StaticHashTable table(1);
    table.add(1000, 0);
    EXPECT_ASSERT_TEXT(table.add(1001, 1), "_nodeCount < _maxNodes");
    EXPECT_ASSERT_TEXT(table.remove(1002), "i >= 0");
}

TEST(ChannelHandleMap, BothDirections) {
    ChannelHandleMap map(2);
    map.add(1, 1000);
    EXPECT_EQ(map.findHandle(1), 1000);
    EXPECT_EQ(map.findChannel(1000), 1);
    // Channel 0 is in range but unused, which gives -1, while channel 2 below is out of range and
    // asserts.
    EXPECT_EQ(map.findHandle(0), -1);
    EXPECT_ASSERT_TEXT(map.add(1, 1001), "_handles[channel] == INVALID_HANDLE");
    map.remove(1);
    EXPECT_EQ(map.findHandle(1), -1);
    EXPECT_EQ(map.findChannel(1000), -1);
    EXPECT_ASSERT_TEXT(map.findHandle(2), "0 <= channel && channel < _maxCount");
    EXPECT_ASSERT_TEXT(map.remove(0), "_handles[channel] != INVALID_HANDLE");
    EXPECT_ASSERT_TEXT(ChannelHandleMap bad(0), "num > 0");
}

}  // namespace
