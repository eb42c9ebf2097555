/*
 * Supplies the process's clock from two replaceable slots, one for all readers and one for pacing,
 * with the system clock behind them. Both slots start empty.
 */
#include "basekit/thread/MonotonicClock.h"

#include <atomic>
#include <ctime>

namespace {

class SystemClock final : public MonotonicClock {
public:
    int64_t NowUs() const override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }
    // The mutex goes unused because the condition is already bound to one.
    void WaitUntil(Mutex&, Condition& changed, int64_t endUs) const override { changed.waitUntil(endUs); }
};

const SystemClock g_system;
std::atomic<const MonotonicClock*> g_forAll{nullptr};
std::atomic<const MonotonicClock*> g_forPacing{nullptr};

std::atomic<const MonotonicClock*>& Slot(MonotonicClock::Reach reach) {
    return reach == MonotonicClock::Reach::Pacing ? g_forPacing : g_forAll;
}

}  // namespace

const MonotonicClock& MonotonicClock::System() { return g_system; }

const MonotonicClock& MonotonicClock::Process(Reach reach) {
    // Pacing readers try their own slot first, then share the path of all others.
    if (reach == Reach::Pacing) {
        const MonotonicClock* pacing = g_forPacing.load(std::memory_order_acquire);
        if (pacing != nullptr) {
            return *pacing;
        }
    }
    const MonotonicClock* all = g_forAll.load(std::memory_order_acquire);
    return all != nullptr ? *all : g_system;
}

// Returns what the slot itself held, nullptr if it was empty, and not the fallback Process() would
// give, so putting it back restores the slot exactly.
const MonotonicClock* MonotonicClock::SetForTest(const MonotonicClock* clock, Reach reach) {
    return Slot(reach).exchange(clock, std::memory_order_acq_rel);
}
