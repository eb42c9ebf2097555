#pragma once

// The tests' fake clock, and the guard that puts a clock in for the process.
//
// FakeClock is a MonotonicClock whose time stands but where the test sets it
// (Set, Advance), where each read on one thread takes a step
// (StepReadsOnThisThread), or where a wait runs it on. What a wait does is
// the test's choice (the Waits given when it is made): let the time run on
// to the wait's end at once, return at once and leave the time to the test,
// wait for real, or anything a test builds from these. It counts its reads
// and keeps where each wait was to end. A pacer may be given it; ScopedClock
// puts it in for the deadlines, the pacers made without a clock and
// ClockTick. Any thread may call it; its lock is never held while a wait
// waits.
//
//     test_support::FakeClock clock(5'000'000, test_support::FakeClock::Stand);
//     const test_support::ScopedClock use(clock);
//     const Deadline call(100);
//     clock.Advance(30'000);  // call.LeftMs() == 70

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "basekit/thread/Condition.h"
#include "basekit/thread/MonotonicClock.h"
#include "basekit/thread/Mutex.h"
#include "tests/support/Recorder.h"

namespace test_support {

class FakeClock final : public MonotonicClock {
public:
    // How a wait goes: given the condition it waits on (whose mutex the
    // waiter holds), the time when it began and where it is to end, it may
    // wait for real; it answers whether the time then runs on to the end.
    using Waits = std::function<bool(Condition& changed, int64_t nowUs, int64_t endUs)>;

    // No real time passes: the time runs on to the wait's end at once.
    static bool PassAtOnce(Condition&, int64_t, int64_t) { return true; }
    // The wait returns at once and the time stands: the test moves it.
    static bool Stand(Condition&, int64_t, int64_t) { return false; }
    // The wait lasts, unless it is signalled, as long on the real clock as
    // the time left to its end (whole milliseconds, rounded up); the time
    // stands.
    static bool WaitTheSpan(Condition& changed, int64_t nowUs, int64_t endUs) {
        const int64_t ms = (endUs - nowUs + 999) / 1000;
        if (ms > 0) changed.wait(static_cast<int>(ms < INT32_MAX ? ms : INT32_MAX));
        return false;
    }

    explicit FakeClock(int64_t startUs = 0, Waits waits = PassAtOnce) : m_waits(std::move(waits)) {
        m_state.update([startUs](State& s) { s.nowUs = startUs; });
    }

    int64_t NowUs() const override {
        return m_state.update([](State& s) {
            ++s.reads;
            const int64_t now = s.nowUs;
            if (s.stepper && *s.stepper == std::this_thread::get_id()) {
                if (!s.firstStep) s.firstStep = now;
                s.nowUs += s.stepUs;
            }
            return now;
        });
    }

    void WaitUntil(Mutex&, Condition& changed, int64_t endUs) const override {
        const int64_t now = m_state.update([endUs](State& s) {
            s.waitEnds.push_back(endUs);
            return s.nowUs;
        });
        if (m_waits(changed, now, endUs)) {
            m_state.update([endUs](State& s) { s.nowUs = std::max(s.nowUs, endUs); });
        }
    }

    void Set(int64_t us) {
        m_state.update([us](State& s) { s.nowUs = us; });
    }
    void Advance(int64_t us) {
        m_state.update([us](State& s) { s.nowUs += us; });
    }

    // From now on each read on the calling thread moves the time on by
    // stepUs after it has read it: every step of a call takes its time.
    void StepReadsOnThisThread(int64_t stepUs) {
        m_state.update([stepUs](State& s) {
            s.stepper = std::this_thread::get_id();
            s.stepUs = stepUs;
        });
    }
    // The time the first read that took a step read.
    std::optional<int64_t> FirstStep() const {
        return m_state.read([](const State& s) { return s.firstStep; });
    }

    unsigned Reads() const {
        return m_state.read([](const State& s) { return s.reads; });
    }
    // True as soon as the clock has been read n times in all.
    bool WaitForReads(unsigned n) const {
        return m_state.waitFor([n](const State& s) { return s.reads >= n; });
    }
    // Where each wait was to end, in order.
    std::vector<int64_t> WaitEnds() const {
        return m_state.read([](const State& s) { return s.waitEnds; });
    }

private:
    struct State {
        int64_t nowUs = 0;
        unsigned reads = 0;
        std::optional<std::thread::id> stepper;
        int64_t stepUs = 0;
        std::optional<int64_t> firstStep;
        std::vector<int64_t> waitEnds;
    };

    const Waits m_waits;
    mutable Watched<State> m_state;
};

// Puts a clock in for the process, for the reach, until the guard goes, and
// then puts back the one it replaced, however the scope ends. The clock
// outlives the guard, and whatever reads it in the scope.
class [[nodiscard]] ScopedClock {
public:
    explicit ScopedClock(const MonotonicClock& clock, MonotonicClock::Reach reach = MonotonicClock::Reach::All)
        : m_reach(reach), m_saved(MonotonicClock::SetForTest(&clock, reach)) {}
    ~ScopedClock() { MonotonicClock::SetForTest(m_saved, m_reach); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const MonotonicClock::Reach m_reach;
    const MonotonicClock* const m_saved;
};

}  // namespace test_support
