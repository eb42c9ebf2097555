#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Signal.h"
#include "basekit/ClockTick.h"
#include "basekit/Exception.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/MonotonicClock.h"
#include "basekit/thread/Mutex.h"
#include "tests/support/Eventually.h"

namespace {

// Counts the locks taken through the virtual slot.
class CountingMutex : public Mutex {
public:
    void lock() override {
        ++locks;
        Mutex::lock();
    }
    std::atomic<int> locks{0};
};

}  // namespace

TEST(ConditionTest, TimedWaitWithoutSignalTimesOut) {
    // A signal given while nobody waits is lost, so it must not end a later wait.
    for (int timeout : {0, 100}) {
        SCOPED_TRACE(timeout);
        Mutex mutex;
        Condition condition(&mutex);
        condition.signal();
        LocalMutex lock(mutex);
        uint32_t start = ClockTick::current();
        EXPECT_FALSE(condition.wait(timeout));
        EXPECT_GE(ClockTick::differenceFromCurrent(start), static_cast<uint32_t>(timeout));
    }
}

// A wait until a moment of the monotonic clock nobody signals ends at it,
// not before; one already past (or before the clock's start) at once.
TEST(ConditionTest, AWaitUntilAMomentEndsAtIt) {
    Mutex mutex;
    Condition condition(&mutex);
    condition.signal();
    LocalMutex lock(mutex);
    const MonotonicClock& clock = MonotonicClock::System();
    for (const int64_t end : {int64_t{-5}, clock.NowUs() - 1000, clock.NowUs() + 30000}) {
        SCOPED_TRACE(end);
        bool result = true;
        // Predicate loop: only a spurious wake-up can end a wait early.
        for (int i = 0; i < 10 && result; ++i) result = condition.waitUntil(end);
        EXPECT_FALSE(result);
        EXPECT_GE(clock.NowUs(), end);
    }
}

TEST(ConditionTest, SignalEndsTimedAndUntimedWait) {
    enum class Kind { Timed, Untimed, UntilAMoment };
    for (const Kind kind : {Kind::Timed, Kind::Untimed, Kind::UntilAMoment}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Mutex mutex;
        Condition condition(&mutex);
        bool waiting = false;
        bool signalled = false;
        std::thread signaller([&] {
            // The waiter owns the mutex until it is inside wait(), so once we
            // hold it and see `waiting`, the waiter is waiting.
            for (;;) {
                LocalMutex lock(mutex);
                if (waiting) {
                    signalled = true;
                    condition.signal();
                    return;
                }
            }
        });
        {
            LocalMutex lock(mutex);
            waiting = true;
            if (kind != Kind::Untimed) {
                // Predicate loop: only a spurious wake-up can end a wait early.
                const int64_t end = MonotonicClock::System().NowUs() + 5000000;
                bool result = true;
                while (!signalled && result) {
                    result = kind == Kind::Timed ? condition.wait(5000) : condition.waitUntil(end);
                }
                EXPECT_TRUE(result);
            } else {
                while (!signalled) {
                    condition.wait();
                }
            }
            EXPECT_TRUE(signalled);
        }
        signaller.join();
    }
}

TEST(ConditionTest, OneSignalWakesOneOfTwoWaiters) {
    Mutex mutex;
    Condition condition(&mutex);
    int waiting = 0;
    std::atomic<int> woken{0};
    std::atomic<int> timedOut{0};
    auto waiter = [&] {
        LocalMutex lock(mutex);
        ++waiting;
        if (condition.wait(1500)) {
            ++woken;
        } else {
            ++timedOut;
        }
    };
    std::thread first(waiter);
    std::thread second(waiter);
    for (;;) {
        LocalMutex lock(mutex);
        if (waiting == 2) {
            condition.signal();
            break;
        }
    }
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_EQ(timedOut.load(), 1);
}

TEST(ConditionTest, NegativeTimeoutIsRefused) {
    Mutex mutex;
    Condition condition(&mutex);
    LocalMutex lock(mutex);
    try {
        condition.wait(-1);
        FAIL() << "no exception";
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ(e.message(), "timeoutInMillis >= 0");
        EXPECT_NE(std::strstr(e.file(), "basekit/thread/Condition"), nullptr);
        EXPECT_NE(std::strstr(e.function(), "Condition::wait(int)"), nullptr);
    }
}

TEST(ConditionTest, LongTimeoutDoesNotOverflowDeadline) {
    // Beyond the signed 32-bit microsecond range; must wait, not return at once.
    Mutex mutex;
    Condition condition(&mutex);
    std::atomic<bool> inWait{false};
    bool signalled = false;
    std::thread signaller([&] {
        (void)test_support::Eventually([&] { return inWait.load(); });
        LocalMutex lock(mutex);
        signalled = true;
        condition.signal();
    });
    {
        LocalMutex lock(mutex);
        inWait = true;
        bool result = true;
        while (!signalled && result) {
            result = condition.wait(2147483647);
        }
        EXPECT_TRUE(result);
        EXPECT_TRUE(signalled);
    }
    signaller.join();
}

TEST(LocalMutexTest, LocksThroughVirtualSlotAndUnlocksOnException) {
    CountingMutex mutex;
    try {
        LocalMutex lock(mutex);
        throw std::runtime_error("leave the block");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(mutex.locks.load(), 1);

    // Another thread can take the mutex now.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        LocalMutex lock(mutex);
        taken = true;
    });
    bool ok = test_support::Eventually([&] { return taken.load(); });
    if (!ok) {
        other.detach();
        FAIL() << "the mutex stayed locked";
    }
    other.join();
    EXPECT_EQ(mutex.locks.load(), 2);
}
