/*
 * Turns a limit in milliseconds into a fixed end in microseconds, so repeated waits share one
 * limit and do not restart it. Time is read through DeadlineClock(), which a test can replace for
 * the whole process.
 */
#include "DIRALibrary/src/DIRAFramework/Deadline.h"

#include <atomic>
#include <ctime>

namespace {

// CLOCK_MONOTONIC, the clock the condition's own timed wait runs on.
class MonotonicClock final : public IDeadlineClock {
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
std::atomic<const IDeadlineClock*> g_testClock{nullptr};

// An end past every clock's reach counts as none.
int64_t EndAfter(int64_t startUs, uint32_t limitMs) {
    // Widened before multiplying, as the product can exceed 32 bits: 5000000 ms is 5000000000 us.
    const int64_t span = int64_t{limitMs} * 1000;
    // The test subtracts from the maximum because adding first could overflow a signed value.
    return startUs > INT64_MAX - 1 - span ? INT64_MAX - 1 : startUs + span;
}

}  // namespace

const IDeadlineClock& DeadlineClock() {
    // The acquire pairs with the release in SetDeadlineClockForTest, so a clock's set-up is
    // visible before its use. Only the pointer is stored: the clock must outlive its use.
    const IDeadlineClock* clock = g_testClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : g_monotonic;
}

void SetDeadlineClockForTest(const IDeadlineClock* clock) { g_testClock.store(clock, std::memory_order_release); }

Deadline::Deadline(uint32_t limitMs) : m_endUs(EndAfter(NowUs(), limitMs)), m_limitMs(limitMs) {}

Deadline Deadline::After(int64_t momentUs, uint32_t limitMs) { return Deadline(EndAfter(momentUs, limitMs), limitMs); }

int Deadline::LeftMs() const {
    if (!Limited()) {
        return INT_MAX;
    }
    const int64_t now = NowUs();
    // Part of a millisecond counts as nothing: 2500 us left gives 2, 999 us gives 0.
    if (now >= m_endUs || m_endUs - now < 1000) {
        return 0;
    }
    const int64_t ms = (m_endUs - now) / 1000;
    // INT_MAX is reserved for no limit, so a limited deadline stops one below it.
    return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX - 1;
}

bool Deadline::Wait(Mutex& lock, Condition& changed) const {
    if (!Limited()) {
        changed.wait();
        return true;
    }
    if (Passed()) {
        return false;
    }
    // The result is true even if this wait ran out, so the caller must test its own condition
    // again and call once more.
    DeadlineClock().WaitUntil(lock, changed, m_endUs);
    return true;
}
