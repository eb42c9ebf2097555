#pragma once

// The Pravik family's time limits, and the one way its calls count what is
// left of a limit: a deadline taken when a call starts, on an injectable
// monotonic clock.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/FamilyTiming.h"
#include "basekit/ClockTick.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

namespace Pravik {

struct PravikLimits {
    // Each answer (Open waits for two): a DVR is expected to answer at once.
    int answerLimitMs = 5000;
    // The site description as a whole, whatever the camera count: the client
    // layer asks for it inside its connect report.
    int siteDescriptionLimitMs = 10000;
    // A record day or minute query as a whole, all channels together.
    int recordQueryLimitMs = 20000;
    // The command connection's keep-alive interval, the protocol's.
    int keepAliveIntervalMs = 15000;
    // How long the command connection may bring nothing (not even a
    // keep-alive's answer) before it counts as lost: two keep-alives missed,
    // so a DVR gone silent with its sockets open is noticed.
    int silenceLimitMs = 30000;
};

// A connection takes the keep-alive limits in force when its client is made.
using PravikTiming = FamilyTiming<PravikLimits>;

// Milliseconds left of a limit that started at the tick; never below 0, and
// 0 for a limit of 0 or less.
inline int MsLeft(uint32_t startTick, int limitMs) {
    if (limitMs <= 0) {
        return 0;
    }
    const uint32_t elapsed = ClockTick::differenceFromCurrent(startTick);
    return elapsed >= static_cast<uint32_t>(limitMs) ? 0 : limitMs - static_cast<int>(elapsed);
}

// Monotonic time in microseconds, and the timed waits of the calls that are
// bounded by it.
class IPravikClock {
public:
    virtual int64_t NowUs() const = 0;
    // Waits on changed (bound to lock, which the caller holds) until it is
    // signalled or NowUs reaches endUs, never longer; may return early (the
    // caller looks again).
    virtual void WaitUntil(Mutex& lock, Condition& changed, int64_t endUs) const REQUIRES(lock) = 0;

protected:
    ~IPravikClock() = default;
};

// The clock of every Pravik deadline: the process's monotonic clock, or the
// one a test has put in (nullptr puts the monotonic clock back). A test sets
// it while no call is under way.
const IPravikClock& PravikClock();
void SetPravikClockForTest(const IPravikClock* clock);

// The one limit of a whole call, fixed when the call starts: every wait of
// the call, and of every step it makes, ends by this end and none is
// counted from a later moment, so the call returns at its limit however
// long its steps took.
class Deadline {
public:
    // limitMs from now; a negative limit is none (the deadline never passes).
    explicit Deadline(int limitMs);
    static Deadline None() { return Deadline(-1); }

    bool limited() const { return m_endUs != kNoEnd; }
    int limitMs() const { return m_limitMs; }
    // Whole milliseconds left, rounded down (so no wait of that length ends
    // past the end); 0 once passed; INT_MAX without a limit.
    int leftMs() const;
    // Less than a millisecond left: nothing more is waited for.
    bool passed() const { return leftMs() == 0; }
    // The earlier of this deadline and limitMs from now (a step's own limit
    // within the call's); limitMs < 0 adds none.
    Deadline within(int limitMs) const;
    // Waits on changed (bound to lock, which the caller holds) until it is
    // signalled or the deadline passes; false, without waiting, once it has
    // passed. The caller looks at what it waits for after every return.
    bool wait(Mutex& lock, Condition& changed) const REQUIRES(lock);

private:
    static constexpr int64_t kNoEnd = INT64_MAX;
    Deadline(int64_t endUs, int limitMs) : m_endUs(endUs), m_limitMs(limitMs) {}

    int64_t m_endUs;
    int m_limitMs;
};

}  // namespace Pravik
