/*
 * Checks millisecond tick differences on unsigned 32-bit values, first with fixed pairs and then
 * against a real sleep.
 */
#include <gtest/gtest.h>

#include "basekit/ClockTick.h"
#include "basekit/thread/Thread.h"

TEST(ClockTickTest, DifferenceAcrossWrap) {
    // From 0xFFFFFF00 to 0x100 is 256 ticks up to the wrap and 256 after it, so 512.
    const struct {
        uint32_t from, to, expected;
    } cases[] = {
        {0xFFFFFF00u, 0x00000100u, 512u}, {100u, 100u, 0u},      {5u, 3u, 4294967294u},
        {0u, 0xFFFFFFFFu, 0xFFFFFFFFu},   {0xFFFFFFFFu, 0u, 1u}, {1000u, 2500u, 1500u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClockTick::difference(c.from, c.to), c.expected) << c.from << " -> " << c.to;
    }
}

TEST(ClockTickTest, CurrentAdvancesInMilliseconds) {
    uint32_t before = ClockTick::current();
    Thread::sleep(30);
    uint32_t spent = ClockTick::differenceFromCurrent(before);
    EXPECT_GE(spent, 30u);
    EXPECT_LT(spent, 60000u);
}
