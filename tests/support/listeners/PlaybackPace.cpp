/*
 * Turns calendar times into seconds, drives a test clock from the pictures shown, and measures how
 * fast a play covers its recording. Shown and Wait work as a pair: a pacer's wait is held until a
 * picture has been shown near enough to the current time, and then moves the clock. Arrivals noted
 * by FrameAt feed the measurements, which share one scan for marks.
 */
#include "tests/support/listeners/PlaybackPace.h"

#include <algorithm>

namespace test_support {

// 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is day
// 0.
int64_t CalendarSeconds(const _DIRA_SYSTEMTIME& time) {
    // Days from the civil date (proleptic Gregorian), then the time of day.
    const int64_t y = static_cast<int64_t>(time.wYear) - (time.wMonth <= 2 ? 1 : 0);
    // Rounds down for negative years too: y = -1 gives era -1 and yoe 399, keeping yoe within 0 to
    // 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t m = time.wMonth;
    // Years are counted from March, which puts the leap day last: March 1 is day 0, April 1 day
    // 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + time.wDay - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
}

bool ViewerPacingClock::Wait(Condition& changed, int64_t endUs) {
    {
        std::lock_guard<std::mutex> mine(m_mutex);
        const int64_t now = m_clock.NowUs();
        if (now >= endUs) return false;
        const auto wall = std::chrono::steady_clock::now();
        // Going past the lead is allowed when a picture was shown at exactly this time; otherwise
        // a frame interval above kLeadUs could move on only by the hold-back running out.
        if (m_shownAt == now || endUs <= m_shownAt + kLeadUs || (m_heldSince && wall - *m_heldSince >= kHoldBack)) {
            m_clock.Set(endUs);
            m_heldSince.reset();
            return false;
        }
        // Kept across repeated waits, so the hold-back adds up over slices instead of starting
        // afresh with each.
        if (!m_heldSince) m_heldSince = wall;
        m_waiter = &changed;
    }
    // Shown wakes the wait; one that slips in before it costs a slice.
    changed.wait(5);
    std::lock_guard<std::mutex> mine(m_mutex);
    // Another pacer may have taken the slot meanwhile; its entry must stay.
    if (m_waiter == &changed) m_waiter = nullptr;
    return false;
}

uint64_t ViewerPacingClock::Shown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shownAt = m_clock.NowUs();
    // Broadcast under m_mutex: the waiter needs that lock to leave Wait, so its condition is still
    // there.
    if (m_waiter != nullptr) m_waiter->broadcast();
    return static_cast<uint64_t>(m_shownAt);
}

void PlaybackPace::FrameAt(const _DIRA_SYSTEMTIME& time, uint64_t atUs) { m_frames.add({atUs, CalendarSeconds(time)}); }

PlaybackPace::Gaps PlaybackPace::LargestGaps(bool forward) const {
    return m_frames.read([forward](const std::vector<Arrival>& frames) {
        Gaps out;
        for (size_t i = 1; i < frames.size(); ++i) {
            const auto& [before, from] = frames[i - 1];
            const auto& [at, to] = frames[i];
            out.seconds = std::max(out.seconds, static_cast<double>(at - before) / 1e6);
            // A step against the play's direction is negative and loses to the 0 that out starts
            // with.
            out.recordedSeconds = std::max(out.recordedSeconds, static_cast<double>(forward ? to - from : from - to));
        }
        return out;
    });
}

void PlaybackPace::Clear() { m_frames.clear(); }

size_t PlaybackPace::Frames() const { return m_frames.size(); }

bool PlaybackPace::WaitForCovered(bool forward, int64_t seconds, std::chrono::milliseconds timeout) const {
    return m_frames.waitFor(
        [&](const std::vector<Arrival>& frames) {
            return MeasureOf(frames, forward).recordedSeconds >= static_cast<double>(seconds);
        },
        timeout);
}

PlaybackPace::Measure PlaybackPace::Measured(bool forward) const {
    return m_frames.read([forward](const std::vector<Arrival>& frames) { return MeasureOf(frames, forward); });
}

::testing::AssertionResult PlaybackPace::KeepsPace(bool forward, double factor, int64_t seconds) const {
    // With factor 2 and seconds 5, 10 s must be covered within 25 s of wall time, and a ratio from
    // 1.8 to 2.2 passes.
    const auto covered = static_cast<int64_t>(static_cast<double>(seconds) * factor);
    if (!WaitForCovered(forward, covered, std::chrono::seconds(3 * seconds + 10))) {
        return ::testing::AssertionFailure() << "the play did not cover " << covered << " s of recording";
    }
    const Measure measure = Measured(forward);
    const double ratio = measure.Ratio();
    if (ratio < 0.9 * factor || ratio > 1.1 * factor) {
        return ::testing::AssertionFailure() << measure.recordedSeconds << " s of recording in " << measure.clockSeconds
                                             << " s, not " << factor << " times the pace";
    }
    return ::testing::AssertionSuccess();
}

PlaybackPace::Measure PlaybackPace::MeasureOf(const std::vector<Arrival>& frames, bool forward) {
    Measure out;
    if (frames.empty()) {
        return out;
    }
    const auto& first = frames.front();
    const auto* last = &first;
    int64_t furthest = first.second;
    out.marks = 1;
    for (const auto& frame : frames) {
        // Strict, so repeats of a second and steps back are no marks: seconds 10, 10, 11, 11, 12
        // played forward give 3 marks and 2 s covered.
        if (forward ? frame.second > furthest : frame.second < furthest) {
            furthest = frame.second;
            last = &frame;
            ++out.marks;
        }
    }
    out.recordedSeconds = static_cast<double>(forward ? last->second - first.second : first.second - last->second);
    out.clockSeconds = static_cast<double>(last->first - first.first) / 1e6;
    return out;
}

}  // namespace test_support
