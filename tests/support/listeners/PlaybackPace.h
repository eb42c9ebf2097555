#pragma once

// The pace of a play as a viewer sees it: recorded frames are noted with
// their arrival (feed them from a listener's hook), and the play is measured
// as recording time covered against the wall time taken. Both are taken
// between marks: the frames that open a new second of the recording in the
// play's direction (most DVRs stamp frames in whole seconds, so no other
// frame tells where in its second it lies). Safe to call from several
// threads at once.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

namespace test_support {

// Seconds since 1970 of a calendar time, as it reads (no zone applied).
int64_t CalendarSeconds(const _DIRA_SYSTEMTIME& time);

class PlaybackPace {
public:
    using Clock = std::chrono::steady_clock;

    struct Measure {
        double recordedSeconds = 0;
        double wallSeconds = 0;
        size_t marks = 0;
        // Recording time covered per wall second: 1 at the recording's pace.
        double Ratio() const { return wallSeconds > 0 ? recordedSeconds / wallSeconds : 0; }
    };

    // A recorded frame has arrived now.
    void Frame(const _DIRA_SYSTEMTIME& time);
    void Clear();
    size_t Frames() const;

    // Waits until the play has covered at least seconds of recording from its
    // first mark; false when the time ran out first.
    bool WaitForCovered(bool forward, int64_t seconds, std::chrono::milliseconds timeout) const;
    // From the first mark to the last.
    Measure Measured(bool forward) const;
    // Waits (bounded) until the play has covered wallSeconds x factor seconds
    // of recording, then checks that this took wallSeconds of wall time within
    // a tenth: the pace of factor times the recording's.
    ::testing::AssertionResult KeepsPace(bool forward, double factor, int64_t wallSeconds) const;

private:
    Measure MeasuredLocked(bool forward) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<std::pair<Clock::time_point, int64_t>> m_frames;  // arrival, recording second
};

}  // namespace test_support
