#include "basekit/thread/MonotonicClock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "basekit/ClockTick.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Deadline.h"
#include "basekit/thread/Mutex.h"
#include "tests/support/FakeClock.h"

namespace {

using test_support::FakeClock;
using test_support::ScopedClock;
using Reach = MonotonicClock::Reach;

// A wait nobody signals ends at its moment, not before it and without
// spinning through the last millisecond; a moment already past is not
// waited for.
TEST(MonotonicClockTest, TheSystemClockWaitsToItsMoment) {
    const MonotonicClock& clock = MonotonicClock::System();
    Mutex mutex;
    Condition changed(&mutex);
    LocalMutex lock(mutex);
    for (const int64_t spanUs : {0, 1500, 20000}) {
        SCOPED_TRACE(spanUs);
        const int64_t end = clock.NowUs() + spanUs;
        int waits = 0;
        while (clock.NowUs() < end) {
            ASSERT_LT(++waits, 10) << "the wait keeps ending before its moment";
            clock.WaitUntil(mutex, changed, end);
        }
    }
}

// The clock a test puts in serves its reach until it is taken out: one put
// in for all serves the pacing too, one for the pacing serves it alone and
// comes before one for all. Each guard puts back what it replaced.
TEST(MonotonicClockTest, TheProcessClockIsTheOneATestPutIn) {
    const MonotonicClock* const system = &MonotonicClock::System();
    FakeClock forAll;
    FakeClock forPacing;
    ASSERT_EQ(&MonotonicClock::Process(), system);
    ASSERT_EQ(&MonotonicClock::Process(Reach::Pacing), system);
    {
        const ScopedClock all(forAll);
        EXPECT_EQ(&MonotonicClock::Process(), &forAll);
        EXPECT_EQ(&MonotonicClock::Process(Reach::Pacing), &forAll);
        {
            const ScopedClock pacing(forPacing, Reach::Pacing);
            EXPECT_EQ(&MonotonicClock::Process(), &forAll);
            EXPECT_EQ(&MonotonicClock::Process(Reach::Pacing), &forPacing);
            {
                const ScopedClock inner(forPacing);
                EXPECT_EQ(&MonotonicClock::Process(), &forPacing);
            }
            EXPECT_EQ(&MonotonicClock::Process(), &forAll) << "the inner guard put back the outer's";
        }
        EXPECT_EQ(&MonotonicClock::Process(Reach::Pacing), &forAll);
    }
    EXPECT_EQ(&MonotonicClock::Process(), system);
    EXPECT_EQ(&MonotonicClock::Process(Reach::Pacing), system);
    EXPECT_EQ(MonotonicClock::SetForTest(nullptr), nullptr);
}

// ClockTick is the process's clock in whole milliseconds, cut to 32 bits:
// a tick and a deadline read the same time, a test's included.
TEST(MonotonicClockTest, ClockTickReadsTheProcessClock) {
    constexpr int64_t kWrapMs = int64_t{1} << 32;
    FakeClock clock((kWrapMs + 5005) * 1000 + 999, FakeClock::Stand);
    const ScopedClock use(clock);
    const uint32_t start = ClockTick::current();
    EXPECT_EQ(start, 5005u);
    const Deadline limit(100);
    clock.Advance(99001);
    EXPECT_EQ(ClockTick::differenceFromCurrent(start), 100u);
    EXPECT_TRUE(limit.Passed());
    clock.Advance(kWrapMs * 1000);
    EXPECT_EQ(ClockTick::current(), 5105u) << "wraps at 2^32 milliseconds";
}

}  // namespace
