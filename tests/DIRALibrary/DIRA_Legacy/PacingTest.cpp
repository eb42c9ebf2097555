// Recorded frames are paced by the Legacy display's rules: a frame more than
// two seconds of wall time off its due time moves the reference, so does a
// step back of more than two seconds of recording, the reference is renewed
// once a minute, and a frame is handed on 50 ms early after at most one
// second's wait. There is no other rule: a frame far ahead is waited for
// within that second, however far. The steps of a play go through the
// synchronizer as the display asks it (a play request resets it, each frame
// is asked about and then shown); the waits through the shared pacer under
// the same rules. Over an injected clock, times in milliseconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "DIRALibrary/src/DIRA_Legacy/util/MediaSynchronizer.h"
#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "tests/support/FakeClock.h"

using namespace Legacy;

namespace {

// Its time passes only when set, or when a wait lets it run to its end.
using test_support::FakeClock;

struct Step {
    enum Kind { Play, Pause, Frame } kind;
    uint64_t atMs;    // the clock when the step is taken
    int64_t timeMs;   // Frame: time stamp; Play: the signed speed
    int64_t delayMs;  // Frame: how long from now the frame is due
};

Step Play(uint64_t at, int speed) { return {Step::Play, at, speed, 0}; }
Step Pause(uint64_t at) { return {Step::Pause, at, 0, 0}; }
Step Frame(uint64_t at, int64_t time, int64_t delay) { return {Step::Frame, at, time, delay}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
};

template <size_t N>
void RunCases(const Case (&cases)[N]) {
    constexpr int kBoth = MediaSynchronizer::RESET_AUDIO | MediaSynchronizer::RESET_VIDEO;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MediaSynchronizer sync(clock);
        double speed = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            clock.Set(static_cast<int64_t>(s.atMs) * 1000);
            switch (s.kind) {
                case Step::Play:
                    speed = static_cast<double>(s.timeMs);
                    sync.reset(kBoth);
                    break;
                case Step::Pause:
                    sync.reset(kBoth);
                    break;
                case Step::Frame: {
                    // Due now when late: the frame is shown at once.
                    const uint32_t tick = sync.currentTick();
                    const auto timeUs = static_cast<uint64_t>(s.timeMs) * 1000;
                    EXPECT_EQ(std::max(0, sync.videoDelay(tick, timeUs, speed)), s.delayMs) << "step " << i;
                    sync.updateVideoReference(tick, timeUs, LegacyPacing::referenceAgeMs);
                    break;
                }
            }
        }
    }
}

TEST(LegacyPacing, WhenEachFrameIsDue) {
    const Case cases[] = {
        {"the first frame after a reset is due at once", {Play(1000, 1), Frame(1000, 0, 0)}},
        {"speed 2", {Play(1000, 2), Frame(1000, 0, 0), Frame(1500, 2000, 500)}},
        {"speed -1", {Play(1000, -1), Frame(1000, 10000, 0), Frame(1000, 9000, 1000)}},
        {"due 2.5 s ahead: waited for, and the next frame anchors anew",
         {Play(1000, 1), Frame(1000, 0, 0), Frame(1000, 2500, 2500), Frame(1000, 2540, 0), Frame(1000, 2580, 40)}},
        {"a frame 3 s before the last one shown moves the reference and is paced from there",
         {Play(0, 1), Frame(0, 19000, 0), Frame(1000, 20000, 0), Frame(1000, 17000, 0), Frame(1000, 17040, 40),
          Frame(1000, 17080, 80)}},
        {"backward, a frame 3 s after the last one shown likewise",
         {Play(0, -1), Frame(0, 20000, 0), Frame(1000, 19000, 0), Frame(1000, 22000, 0), Frame(1000, 21960, 40)}},
        {"late by 1.5 s: caught up; by more than 2 s: goes on from there",
         {Play(0, 1), Frame(0, 0, 0), Frame(1500, 40, 0), Frame(1500, 1560, 60), Frame(4000, 1600, 0),
          Frame(4000, 1640, 40)}},
        {"the reference is renewed after a minute: a late frame then moves it",
         [] {
             std::vector<Step> steps{Play(0, 1)};
             for (uint64_t t = 0; t < 60000; t += 500) steps.push_back(Frame(t, static_cast<int64_t>(t), 0));
             steps.push_back(Frame(61000, 60000, 0));
             steps.push_back(Frame(61000, 60040, 40));
             return steps;
         }()},
        {"speeds 2 to 64 divide the media time",
         {Play(0, 1),  Frame(0, 0, 0), Frame(0, 1280, 1280), Play(0, 2),  Frame(0, 0, 0), Frame(0, 1280, 640),
          Play(0, 4),  Frame(0, 0, 0), Frame(0, 1280, 320),  Play(0, 8),  Frame(0, 0, 0), Frame(0, 1280, 160),
          Play(0, 16), Frame(0, 0, 0), Frame(0, 1280, 80),   Play(0, 32), Frame(0, 0, 0), Frame(0, 1280, 40),
          Play(0, 64), Frame(0, 0, 0), Frame(0, 1280, 20)}},
        {"no play (speed 0) resets: the next play anchors anew",
         {Play(0, 1), Frame(0, 0, 0), Frame(0, 1000, 1000), Pause(0), Play(0, 1), Frame(0, 1500, 0),
          Frame(0, 1540, 40)}},
    };
    RunCases(cases);
}

// Each limit from both sides, at 1X and at 64X (where a second of wall time
// is 64 of recording, and the step back is still counted in recording time).
TEST(LegacyPacing, EachLimitFromBothSides) {
    constexpr int64_t x = 64;  // recording per wall time at 64X
    const Case cases[] = {
        {"due 1.9 s ahead: waited for, the reference kept",
         {Play(0, 1), Frame(0, 0, 0), Frame(0, 1900, 1900), Frame(0, 1940, 1940)}},
        {"due 2.1 s ahead: waited for, the next frame anchors anew",
         {Play(0, 1), Frame(0, 0, 0), Frame(0, 2100, 2100), Frame(0, 2140, 0), Frame(0, 2180, 40)}},
        {"64X, due 1.9 s ahead: the reference kept",
         {Play(0, 64), Frame(0, 0, 0), Frame(0, 1900 * x, 1900), Frame(0, 1940 * x, 1940)}},
        {"64X, due 2.1 s ahead: the next frame anchors anew",
         {Play(0, 64), Frame(0, 0, 0), Frame(0, 2100 * x, 2100), Frame(0, 2140 * x, 0), Frame(0, 2180 * x, 40)}},
        {"late by 1.9 s: caught up", {Play(0, 1), Frame(0, 0, 0), Frame(1940, 40, 0), Frame(1940, 2000, 60)}},
        {"late by 2.1 s: goes on from there", {Play(0, 1), Frame(0, 0, 0), Frame(2140, 40, 0), Frame(2140, 80, 40)}},
        {"64X, late by 1.9 s: caught up",
         {Play(0, 64), Frame(0, 0, 0), Frame(1940, 40 * x, 0), Frame(1940, 2000 * x, 60)}},
        {"64X, late by 2.1 s: goes on from there",
         {Play(0, 64), Frame(0, 0, 0), Frame(2140, 40 * x, 0), Frame(2140, 80 * x, 40)}},
        {"1.9 s back: the reference kept, the frames up to the last one shown are due at once",
         {Play(0, 1), Frame(0, 19000, 0), Frame(1000, 20000, 0), Frame(1000, 18100, 0), Frame(1000, 19100, 0)}},
        {"2.1 s back: the reference moves, what follows is paced",
         {Play(0, 1), Frame(0, 19000, 0), Frame(1000, 20000, 0), Frame(1000, 17900, 0), Frame(1000, 18900, 1000)}},
        {"backward, 1.9 s forward: the reference kept",
         {Play(0, -1), Frame(0, 20000, 0), Frame(1000, 19000, 0), Frame(1000, 20900, 0), Frame(1000, 19900, 0)}},
        {"backward, 2.1 s forward: the reference moves",
         {Play(0, -1), Frame(0, 20000, 0), Frame(1000, 19000, 0), Frame(1000, 21100, 0), Frame(1000, 20100, 1000)}},
        {"64X, 1.9 s of recording back: the reference kept",
         {Play(0, 64), Frame(0, 0, 0), Frame(1000, 1000 * x, 0), Frame(1000, 1000 * x - 1900, 0),
          Frame(1000, 1000 * x - 1900 + 1280, 0)}},
        {"64X, 2.1 s of recording back: the reference moves",
         {Play(0, 64), Frame(0, 0, 0), Frame(1000, 1000 * x, 0), Frame(1000, 1000 * x - 2100, 0),
          Frame(1000, 1000 * x - 2100 + 1280, 20)}},
        // A frame 1.5 s late moves the reference only when it is renewed.
        {"late at 59 s: not renewed, the lateness is caught up",
         {Play(0, 1), Frame(0, 0, 0), Frame(59000, 57500, 0), Frame(59000, 58500, 0)}},
        {"late at 61 s: renewed, the lateness is kept",
         {Play(0, 1), Frame(0, 0, 0), Frame(61000, 59500, 0), Frame(61000, 60500, 1000)}},
        {"64X, late at 59 s: not renewed",
         {Play(0, 64), Frame(0, 0, 0), Frame(59000, 57500 * x, 0), Frame(59000, 58500 * x, 0)}},
        {"64X, late at 61 s: renewed",
         {Play(0, 64), Frame(0, 0, 0), Frame(61000, 59500 * x, 0), Frame(61000, 60500 * x, 1000)}},
        // No jump rule: a frame 5 s or more ahead is off its due time like
        // any other, and the next one anchors the play.
        {"5.1 s ahead", {Play(0, 1), Frame(0, 0, 0), Frame(0, 5100, 5100), Frame(0, 5140, 0), Frame(0, 5180, 40)}},
        {"10 s ahead", {Play(0, 1), Frame(0, 0, 0), Frame(0, 10000, 10000), Frame(0, 10040, 0)}},
        {"30 s ahead", {Play(0, 1), Frame(0, 0, 0), Frame(0, 30000, 30000), Frame(0, 30040, 0)}},
        {"backward, 10 s ahead", {Play(0, -1), Frame(0, 40000, 0), Frame(0, 30000, 10000), Frame(0, 29960, 0)}},
        {"64X, key frames 6 s apart are paced, not anchored afresh",
         {Play(0, 64), Frame(0, 0, 0), Frame(0, 6400, 100), Frame(100, 12800, 100), Frame(200, 19200, 100)}},
        {"64X, 10 min ahead: 9.4 s off due, and the next frame anchors anew",
         {Play(0, 64), Frame(0, 0, 0), Frame(0, 600000, 9375), Frame(0, 600040, 0)}},
    };
    RunCases(cases);
}

// A frame is handed on 50 ms before it is due, after no more than a second:
// at 1X a frame however far ahead, at 64X a frame that far ahead in wall
// time (its recording time 64 times that).
TEST(LegacyPacing, AFrameIsHandedOnEarlyAfterOneSecondAtMost) {
    const struct {
        unsigned factor;
        int64_t dueMs, waitMs;
    } cases[] = {{1, 3000, 1000},  {1, 30, 0},       {1, 50, 0},        {1, 500, 450},   {1, 1050, 1000},
                 {1, 1051, 1000},  {1, 0, 0},        {1, 4900, 1000},   {1, 5100, 1000}, {1, 6000, 1000},
                 {1, 10000, 1000}, {1, 30000, 1000}, {1, 600000, 1000}, {64, 94, 44},    {64, 3000, 1000},
                 {64, 5100, 1000}, {64, 9375, 1000}};
    for (const auto& c : cases) {
        FakeClock clock;
        CPlaybackPacer pacer(1, clock, LegacyPacing::Rules());
        pacer.Play(PlaySpeed::Forward(c.factor));
        ASSERT_TRUE(pacer.WaitUntilDue(0, 0));
        ASSERT_TRUE(pacer.WaitUntilDue(0, c.dueMs * c.factor * 1000));
        EXPECT_EQ(clock.NowUs(), c.waitMs * 1000) << "due in " << c.dueMs << " at " << c.factor << "X";
    }
}

// Key frames far apart in the recording, at the speeds that make them near
// in wall time, either way: each is handed on its due time after the one
// before, within a tenth (once the lead is used up: the first frames due
// within it go at once).
TEST(LegacyPacing, SparseKeyFramesArePacedAtHighSpeeds) {
    constexpr double kLeadMs = LegacyPacing::leadMs;
    const struct {
        unsigned factor;
        int64_t apartMs;
    } cases[] = {{16, 2000},  {16, 6000}, {16, 10000}, {32, 2000}, {32, 6000},
                 {32, 10000}, {64, 2000}, {64, 6000},  {64, 10000}};
    for (const auto& c : cases) {
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::to_string(c.apartMs) + " ms apart at " + std::to_string(c.factor) +
                         (forward ? "X forward" : "X backward"));
            FakeClock clock;
            CPlaybackPacer pacer(1, clock, LegacyPacing::Rules());
            pacer.Play(PlaySpeed::Of(forward, c.factor));
            const double dueMs = static_cast<double>(c.apartMs) / c.factor;
            double last = 0;
            for (int64_t k = 0; k < 20; ++k) {
                const int64_t t = 3600000 + (forward ? k : -k) * c.apartMs;
                ASSERT_TRUE(pacer.WaitUntilDue(0, t * 1000)) << k;
                const double now = static_cast<double>(clock.NowUs()) / 1000;
                EXPECT_NEAR(now, std::max(0.0, static_cast<double>(k) * dueMs - kLeadMs), 0.01) << "frame " << k;
                if (static_cast<double>(k - 1) * dueMs >= kLeadMs) {
                    EXPECT_NEAR(now - last, dueMs, dueMs / 10) << "frame " << k;
                }
                last = now;
            }
        }
    }
}

// Frames 40 ms apart with a 3 s gap in the recording, played at 1X: the gap
// costs one longest wait, and the frames after it are paced as before.
TEST(LegacyPacing, AGapInTheRecordingCostsAtMostASecond) {
    FakeClock clock;
    CPlaybackPacer pacer(1, clock, LegacyPacing::Rules());
    pacer.Play(PlaySpeed::Forward());
    std::vector<int64_t> times;
    for (int64_t t = 0; t <= 1000; t += 40) times.push_back(t);
    for (int64_t t = 4000; t <= 5000; t += 40) times.push_back(t);
    std::vector<int64_t> handedOn;
    for (int64_t t : times) {
        ASSERT_TRUE(pacer.WaitUntilDue(0, t * 1000)) << t;
        handedOn.push_back(clock.NowUs() / 1000);
    }
    const size_t afterGap = static_cast<size_t>(std::find(times.begin(), times.end(), 4000) - times.begin());
    EXPECT_LE(handedOn[afterGap] - handedOn[afterGap - 1], 1000);
    // The frame after it anchors the play anew; from there on each is handed
    // on 50 ms before it is due.
    for (size_t i = afterGap + 2; i < times.size(); ++i) {
        EXPECT_LE(handedOn[i] - handedOn[i - 1], 40) << times[i];
    }
    EXPECT_EQ(handedOn.back() - handedOn[afterGap + 1], 5000 - 4040 - 50);
}

}  // namespace
