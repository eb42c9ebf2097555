#include <gtest/gtest.h>

#include "basekit/util/HeldBytes.h"

TEST(HeldBytesTest, RefusesWhatWouldPassTheBoundAndKeepsThePeak) {
    HeldBytes held(100);
    EXPECT_TRUE(held.tryAdd(60));
    EXPECT_FALSE(held.tryAdd(41));  // 101 would pass it
    EXPECT_TRUE(held.fits(40));
    EXPECT_TRUE(held.tryAdd(40));
    EXPECT_FALSE(held.tryAdd(1));
    EXPECT_FALSE(held.tryAdd(UINT64_MAX));  // no wrap-around
    held.remove(70);
    EXPECT_EQ(held.held(), 30u);
    EXPECT_EQ(held.peak(), 100u);
    // What must be kept anyway is counted past the bound, and then nothing fits.
    held.add(200);
    EXPECT_EQ(held.held(), 230u);
    EXPECT_FALSE(held.fits(0));
    EXPECT_FALSE(held.tryAdd(0));
    // Removing more than counted leaves 0, not a huge count.
    held.remove(1000);
    EXPECT_EQ(held.held(), 0u);
    held.setBound(10);
    EXPECT_FALSE(held.tryAdd(11));
}

TEST(HeldBytesTest, ADropIsNewsOnceUntilTheBufferHasRoomAgain) {
    HeldBytes held(1);
    EXPECT_TRUE(held.startDropping());
    EXPECT_FALSE(held.startDropping());
    EXPECT_TRUE(held.dropping());
    held.stopDropping();
    EXPECT_TRUE(held.startDropping());
}

TEST(HeldBytesTest, TheProcessCountAddsEveryCounterAndForgetsOnesGone) {
    const uint64_t before = HeldBytes::ProcessHeld();
    HeldBytes::ResetProcessPeak();
    {
        HeldBytes a(1000), b(1000);
        ASSERT_TRUE(a.tryAdd(300));
        b.add(200);
        EXPECT_EQ(HeldBytes::ProcessHeld(), before + 500);
        a.remove(300);
        EXPECT_EQ(HeldBytes::ProcessHeld(), before + 200);
        EXPECT_GE(HeldBytes::ProcessPeak(), before + 500);
    }  // b goes away still holding 200
    EXPECT_EQ(HeldBytes::ProcessHeld(), before);
    HeldBytes::ResetProcessPeak();
    EXPECT_EQ(HeldBytes::ProcessPeak(), before);
}

// A full buffer has room again only once it is down to its low mark, half
// its bound, which follows a lowered bound.
TEST(HeldBytesTest, TheLowMarkIsHalfTheBound) {
    const struct {
        uint64_t bound, held;
        bool down;
    } cases[] = {{100, 0, true}, {100, 50, true}, {100, 51, false}, {101, 50, true}, {101, 51, false}, {0, 0, true}};
    for (const auto& c : cases) {
        HeldBytes held(c.bound);
        held.add(c.held);
        EXPECT_EQ(held.lowMark(), c.bound / 2);
        EXPECT_EQ(held.downToLowMark(), c.down) << c.held << " of " << c.bound;
    }
    HeldBytes held(1000);
    held.add(400);
    EXPECT_TRUE(held.downToLowMark());
    held.setBound(600);
    EXPECT_EQ(held.lowMark(), 300u);
    EXPECT_FALSE(held.downToLowMark());
}

// A counter over several buffers: each child counts into it, takes only what
// fits both bounds, and hands its bytes back there too, also when it goes
// away holding some. The process count has every byte once.
TEST(HeldBytesTest, AParentCountsItsChildrenWithinItsOwnBound) {
    const uint64_t before = HeldBytes::ProcessHeld();
    HeldBytes all(100);
    {
        HeldBytes a(60), b(60);
        a.countInto(&all);
        b.countInto(&all);
        EXPECT_EQ(a.parent(), &all);
        ASSERT_TRUE(a.tryAdd(50));
        EXPECT_FALSE(a.tryAdd(11)) << "past the child's own bound";
        EXPECT_TRUE(b.fits(50));
        EXPECT_FALSE(b.fits(51)) << "past the parent's";
        EXPECT_FALSE(b.tryAdd(51));
        EXPECT_EQ(b.held(), 0u) << "a refusal counts nothing";
        EXPECT_EQ(b.peak(), 0u);
        ASSERT_TRUE(b.tryAdd(50));
        EXPECT_EQ(all.held(), 100u);
        EXPECT_EQ(all.peak(), 100u);
        EXPECT_EQ(HeldBytes::ProcessHeld(), before + 100) << "children's bytes counted once";

        a.remove(20);
        EXPECT_EQ(all.held(), 80u);
        EXPECT_FALSE(a.downToLowMark()) << "down to its own low mark, but the parent is above its";
        a.remove(30);
        EXPECT_TRUE(a.downToLowMark());
        EXPECT_FALSE(b.downToLowMark()) << "the parent is down to its low mark, the child is above its own";

        b.add(100);  // kept whatever the bounds
        EXPECT_EQ(all.held(), 150u);
        b.remove(1000);
        EXPECT_EQ(all.held(), 0u) << "only what the child held is handed back";
        a.add(30);
    }  // a goes away holding 30
    EXPECT_EQ(all.held(), 0u);
    EXPECT_EQ(HeldBytes::ProcessHeld(), before);
}
