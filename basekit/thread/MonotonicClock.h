#pragma once

// The one clock of the process: monotonic time in microseconds, and a timed
// wait on a Condition until a moment of that time. Deadlines
// (basekit/thread/Deadline.h), the pacers of recorded frames and ClockTick
// all read it, so a test that puts in a clock of its own (SetForTest) moves
// every one of them.
//
// Process() is the system's monotonic clock unless a test has put in its
// own. A test does so while nothing it does not own reads the clock, and
// takes it out again before the clock goes; any thread may read it.

#include <cstdint>

#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

class MonotonicClock {
public:
    // What a clock put in for a test serves. Every reader, or only the waits
    // that pace timed media to the moments a schedule sets: a test may run
    // such a timeline on a clock whose time jumps ahead when a pacer waits,
    // while every limit a deadline bounds stays on the real clock (a jump
    // would end those at once).
    enum class Reach { All, Pacing };

    // Microseconds from an arbitrary start; never goes back.
    virtual int64_t NowUs() const = 0;
    // Waits on changed (bound to lock, which the caller holds) until it is
    // signalled or NowUs reaches endUs; may return early (a spurious wake-up):
    // the caller looks again at what it waits for and at the time.
    virtual void WaitUntil(Mutex& lock, Condition& changed, int64_t endUs) const REQUIRES(lock) = 0;

    // CLOCK_MONOTONIC, the clock Condition's timed waits run on.
    static const MonotonicClock& System();
    // The clock of the readers of the reach: the one a test has put in for
    // it, else the one put in for all, else System.
    static const MonotonicClock& Process(Reach reach = Reach::All);
    // Puts a test's clock in for the reach (nullptr takes it out) and answers
    // the one it replaces, for the test to put back.
    static const MonotonicClock* SetForTest(const MonotonicClock* clock, Reach reach = Reach::All);

protected:
    ~MonotonicClock() = default;
};
