#include "basekit/thread/Deadline.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/FakeClock.h"

namespace {

constexpr int64_t kStartUs = 5000000;

// On a clock the test moves by hand, whose waits pass no time.
class DeadlineOnHandClock : public ::testing::Test {
protected:
    test_support::FakeClock clock{kStartUs, test_support::FakeClock::Stand};
    const test_support::ScopedClock use{clock};
};

// What is left of a deadline is rounded down to whole milliseconds, so that
// no wait of that length, begun at any later moment, ends past it; under a
// millisecond left counts as passed.
TEST_F(DeadlineOnHandClock, WhatIsLeftRoundsDown) {
    const Deadline call(100);
    struct Case {
        int64_t elapsedUs;
        int leftMs;
    };
    const Case cases[] = {{0, 100}, {400, 99}, {98999, 1}, {99001, 0}, {99999, 0}, {100000, 0}, {250000, 0}};
    for (const Case& c : cases) {
        clock.Set(kStartUs + c.elapsedUs);
        EXPECT_EQ(call.LeftMs(), c.leftMs) << c.elapsedUs;
        EXPECT_EQ(call.Passed(), c.leftMs == 0) << c.elapsedUs;
    }
    EXPECT_EQ(call.LimitMs(), 100u);
    EXPECT_TRUE(Deadline(0).Passed());
}

// A step's own limit within a call's deadline, and a limit counted from an
// earlier moment, end at whichever comes first.
TEST_F(DeadlineOnHandClock, TheEarlierEndWins) {
    const Deadline call(100);
    clock.Advance(30000);
    EXPECT_EQ(call.Within(50).LeftMs(), 50) << "the step's own limit comes first";
    EXPECT_EQ(call.Within(500).LeftMs(), 70) << "the call's deadline comes first";
    EXPECT_EQ(Deadline::Earliest(call, Deadline(20)).LeftMs(), 20);
    EXPECT_EQ(Deadline::Earliest(Deadline::None(), call).LeftMs(), 70);
    EXPECT_EQ(Deadline::None().Within(500).LeftMs(), 500);
    // Counted from a moment 30 ms ago, as from the call's start.
    EXPECT_EQ(Deadline::After(kStartUs, 100).LeftMs(), 70);
    // A moment stamped on another thread after this one read the clock.
    EXPECT_EQ(Deadline::After(kStartUs + 35000, 100).LeftMs(), 105);
}

// Without a limit nothing passes; limits near the clock's reach neither wrap
// nor overflow what is left.
TEST_F(DeadlineOnHandClock, NoLimitAndTheLargestLimits) {
    EXPECT_FALSE(Deadline::None().Limited());
    EXPECT_FALSE(Deadline::None().Passed());
    EXPECT_EQ(Deadline::None().LeftMs(), INT_MAX);
    const Deadline longest(UINT32_MAX);
    EXPECT_TRUE(longest.Limited());
    EXPECT_EQ(longest.LeftMs(), INT_MAX - 1);
    const Deadline farOff = Deadline::After(INT64_MAX - 5, UINT32_MAX);
    EXPECT_TRUE(farOff.Limited());
    EXPECT_FALSE(farOff.Passed());
}

// A passed deadline is not waited for; one still ahead waits through the
// clock, and the caller looks again.
TEST_F(DeadlineOnHandClock, WaitGoesThroughTheClockUntilPassed) {
    Mutex mutex;
    Condition changed(&mutex);
    const Deadline deadline(10);
    LocalMutex lock(mutex);
    EXPECT_TRUE(deadline.Wait(mutex, changed));
    EXPECT_EQ(clock.WaitEnds(), std::vector<int64_t>{kStartUs + 10000}) << "waited to the deadline's very end";
    clock.Advance(10000);
    EXPECT_FALSE(deadline.Wait(mutex, changed));
    EXPECT_EQ(clock.WaitEnds().size(), 1u);
}

// On the monotonic clock a wait nobody signals ends by its deadline, and a
// signal ends it at once.
TEST(DeadlineOnMonotonicClock, AWaitEndsByItsDeadlineOrASignal) {
    Mutex mutex;
    Condition changed(&mutex);
    {
        const Deadline deadline(30);
        LocalMutex lock(mutex);
        int waits = 0;
        while (deadline.Wait(mutex, changed)) {
            ++waits;
            ASSERT_LT(waits, 1000) << "the wait did not end at its deadline";
        }
        EXPECT_TRUE(deadline.Passed());
    }
    bool signalled = false;
    std::thread signaller([&] {
        LocalMutex lock(mutex);
        signalled = true;
        changed.signal();
    });
    {
        const Deadline deadline(60000);
        LocalMutex lock(mutex);
        while (!signalled) {
            ASSERT_TRUE(deadline.Wait(mutex, changed));
        }
        EXPECT_FALSE(deadline.Passed());
    }
    signaller.join();
}

}  // namespace
