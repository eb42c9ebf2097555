/*
 * Turns a time limit into a fixed end on a monotonic microsecond clock, so successive waits share
 * one budget instead of restarting it. Deadlines read time and sleep through PravikClock(), which
 * prefers a test clock when one is set. A negative limit means no end, and waiting on it bypasses
 * that clock.
 */
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/praviktiming.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace Pravik {

namespace {

// CLOCK_MONOTONIC, the clock the condition's own timed wait runs on.
class MonotonicClock final : public IPravikClock {
public:
    int64_t NowUs() const override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }
    void WaitUntil(Mutex&, Condition& changed, int64_t endUs) const override {
        // Rounded down: a wait of whole milliseconds from any later moment
        // ends by endUs.
        const int64_t ms = (endUs - NowUs()) / 1000;
        if (ms > 0) {
            changed.wait(static_cast<int>(ms < INT_MAX ? ms : INT_MAX));
        }
    }
};

const MonotonicClock g_monotonic;
std::atomic<const IPravikClock*> g_testClock{nullptr};

}  // namespace

const IPravikClock& PravikClock() {
    const IPravikClock* clock = g_testClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : g_monotonic;
}

// The clock is not owned and must outlive its use here; null brings back the monotonic one.
void SetPravikClockForTest(const IPravikClock* clock) { g_testClock.store(clock, std::memory_order_release); }

Deadline::Deadline(int limitMs)
    : m_endUs(limitMs < 0 ? kNoEnd : PravikClock().NowUs() + int64_t{limitMs} * 1000), m_limitMs(limitMs) {}

int Deadline::leftMs() const {
    if (!limited()) {
        return INT_MAX;
    }
    const int64_t leftUs = m_endUs - PravikClock().NowUs();
    // Rounds down: 2999 us left gives 2 ms, 999 us gives 0.
    if (leftUs < 1000) {
        return 0;
    }
    const int64_t ms = leftUs / 1000;
    // INT_MAX is kept for a deadline without end.
    return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX - 1;
}

Deadline Deadline::within(int limitMs) const {
    if (limitMs < 0) {
        return *this;
    }
    const Deadline step(limitMs);
    return step.m_endUs < m_endUs ? step : *this;
}

bool Deadline::wait(Mutex& lock, Condition& changed) const {
    if (!limited()) {
        changed.wait();
        return true;
    }
    if (passed()) {
        return false;
    }
    PravikClock().WaitUntil(lock, changed, m_endUs);
    // True even if the time ran out meanwhile, so the caller rechecks its condition.
    return true;
}

}  // namespace Pravik
