#pragma once

// The pace of a play as a viewer sees it: recorded frames are noted with
// their arrival (feed them from a listener's hook), and the play is measured
// as recording time covered against the time taken on the clock the arrivals
// were read from. Both are taken
// between marks: the frames that open a new second of the recording in the
// play's direction (most DVRs stamp frames in whole seconds, so no other
// frame tells where in its second it lies). Safe to call from several
// threads at once.
//
// ViewerPacingClock is a clock for the pacers of plays measured on it rather
// than on the wall (a FakeClock, put in for the pacing alone): its time
// passes only when a pacer waits, at once to the wait's end, so a play of any
// speed runs as fast as the client goes. Deadlines stay on the real clock: a
// wait of theirs would jump this time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/MonotonicClock.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Recorder.h"

namespace test_support {

// Seconds since 1970 of a calendar time, as it reads (no zone applied).
int64_t CalendarSeconds(const _DIRA_SYSTEMTIME& time);

// A pacer's wait moves the time on only as far as kLeadUs past the last
// picture the viewer has been shown (Shown), or to the next wait's end once
// the viewer has been shown a picture at the current time: each picture is
// read within kLeadUs of the time its pacer let it go, however far the pacer
// could otherwise run ahead of the decoding. A picture that never comes
// holds the time back for at most kHoldBack of wall time: a wait for a
// channel not watched may have moved the time on, and the watched one's next
// wait is then held though its picture came. Well short of the time a
// client's own buffers wait for a stalled display before they drop frames.
class ViewerPacingClock {
public:
    static constexpr int64_t kLeadUs = 40000;
    static constexpr std::chrono::milliseconds kHoldBack{1000};

    // The clock to put in (ScopedClock, MonotonicClock::Reach::Pacing).
    const MonotonicClock& Clock() const { return m_clock; }
    // A picture reached the viewer: its time on this clock.
    uint64_t Shown();

private:
    static constexpr int64_t kStartUs = 1'000'000'000;

    // A pacer's wait on the clock; its time moves here only, under m_mutex.
    bool Wait(Condition& changed, int64_t endUs);

    std::mutex m_mutex;
    int64_t m_shownAt = kStartUs;                                      // under m_mutex
    std::optional<std::chrono::steady_clock::time_point> m_heldSince;  // under m_mutex
    Condition* m_waiter = nullptr;                                     // under m_mutex: the pacer held back
    FakeClock m_clock{kStartUs, [this](Condition& changed, int64_t, int64_t endUs) { return Wait(changed, endUs); }};
};

class PlaybackPace {
public:
    struct Measure {
        double recordedSeconds = 0;
        double clockSeconds = 0;
        size_t marks = 0;
        // Recording time covered per second of the clock: 1 at the recording's pace.
        double Ratio() const { return clockSeconds > 0 ? recordedSeconds / clockSeconds : 0; }
    };

    // A recorded frame arrived at atUs of the clock the play is measured on;
    // one pace keeps to one clock.
    void FrameAt(const _DIRA_SYSTEMTIME& time, uint64_t atUs);
    void Clear();
    size_t Frames() const;

    // Waits until the play has covered at least seconds of recording from its
    // first mark; false when the time ran out first.
    bool WaitForCovered(bool forward, int64_t seconds, std::chrono::milliseconds timeout) const;
    // From the first mark to the last.
    Measure Measured(bool forward) const;
    // The longest time between two frames one after the other, and the most
    // recording time between them in the play's direction.
    struct Gaps {
        double seconds = 0;
        double recordedSeconds = 0;
    };
    Gaps LargestGaps(bool forward) const;
    // Waits (bounded on the wall clock) until the play has covered seconds x
    // factor seconds of recording, then checks that this took seconds of the
    // arrivals' clock within a tenth: the pace of factor times the recording's.
    ::testing::AssertionResult KeepsPace(bool forward, double factor, int64_t seconds) const;

private:
    using Arrival = std::pair<uint64_t, int64_t>;  // arrival (microseconds), recording second
    static Measure MeasureOf(const std::vector<Arrival>& frames, bool forward);

    Recorder<Arrival> m_frames;
};

}  // namespace test_support
