#pragma once

// The one way a wait is bounded: a deadline fixed when a call (or a step, or
// a silence) starts, from a limit in milliseconds. Every wait of the call,
// and of every step it makes, ends by it and none is counted from a later
// moment, so the call returns at its limit however long its steps took. A
// limit that counts from an event (the last answer, the last keep-alive
// sent) is a deadline After the moment the event was stamped with NowUs.
//
// Deadlines run on the process's clock (MonotonicClock::Process), so a test
// that puts in a clock of its own steps them by hand. A deadline is a value:
// any thread may read it; Wait is called with the condition's mutex held.

#include <climits>
#include <cstdint>

#include "basekit/thread/Condition.h"
#include "basekit/thread/MonotonicClock.h"
#include "basekit/thread/Mutex.h"

class Deadline {
public:
    // limitMs from now.
    explicit Deadline(uint32_t limitMs);
    // No limit: the deadline never passes.
    static Deadline None() { return Deadline(kNoEnd, 0); }
    // limitMs after a moment taken with NowUs.
    static Deadline After(int64_t momentUs, uint32_t limitMs);
    // Now on the deadlines' clock, to stamp an event with.
    static int64_t NowUs() { return MonotonicClock::Process().NowUs(); }
    // Whichever of the two ends first.
    static Deadline Earliest(const Deadline& a, const Deadline& b) { return b.m_endUs < a.m_endUs ? b : a; }

    bool Limited() const { return m_endUs != kNoEnd; }
    // The limit it was made with (0 without one), for traces.
    uint32_t LimitMs() const { return m_limitMs; }
    // Whole milliseconds left, rounded down (so no wait of that length, begun
    // at any later moment, ends past the deadline); 0 once passed; INT_MAX
    // without a limit.
    int LeftMs() const;
    // Less than a millisecond left: nothing more is waited for.
    bool Passed() const { return LeftMs() == 0; }
    // The earlier of this deadline and limitMs from now: a step's own limit
    // within the call's.
    Deadline Within(uint32_t limitMs) const { return Earliest(*this, Deadline(limitMs)); }
    // Waits on changed (bound to lock, which the caller holds) until it is
    // signalled or the deadline passes; false, without waiting, once it has
    // passed. The caller looks at what it waits for after every return.
    bool Wait(Mutex& lock, Condition& changed) const REQUIRES(lock);

private:
    static constexpr int64_t kNoEnd = INT64_MAX;
    Deadline(int64_t endUs, uint32_t limitMs) : m_endUs(endUs), m_limitMs(limitMs) {}

    int64_t m_endUs;
    uint32_t m_limitMs;
};
