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
