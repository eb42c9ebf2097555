// Recorded frames are paced by the Legacy display's rules: a frame more than
// two seconds off its due time moves the reference, so does a step back of
// more than two seconds, the reference is renewed once a minute, and a frame
// is handed on 50 ms early after at most one second's wait. Over an injected
// clock, times in milliseconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/util/TimeLimits.h"
#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"

using namespace Legacy;

namespace {

// Its time passes only when set, or when a wait lets it run to its deadline.
class InjectedClock final : public IPacingClock {
public:
    uint64_t NowUs() const override { return m_nowUs.load(); }
    void WaitUntil(Mutex&, Condition&, uint64_t deadlineUs) const override {
        m_nowUs.store(std::max(m_nowUs.load(), deadlineUs));
    }
    void Set(uint64_t us) { m_nowUs.store(us); }

private:
    mutable std::atomic<uint64_t> m_nowUs{0};
};

struct Step {
    enum Kind { Play, Pause, Frame } kind;
    uint64_t atMs;    // the clock when the step is taken
    int64_t timeMs;   // Frame: time stamp; Play: the signed speed
    int64_t delayMs;  // Frame: how long from now the frame is due
};

Step Play(uint64_t at, int speed) { return {Step::Play, at, speed, 0}; }
Step Pause(uint64_t at) { return {Step::Pause, at, 0, 0}; }
Step Frame(uint64_t at, int64_t time, int64_t delay) { return {Step::Frame, at, time, delay}; }

TEST(LegacyPacing, WhenEachFrameIsDue) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InjectedClock clock;
        CPlaybackPacer pacer(1, clock, LegacyPacing::Rules());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            clock.Set(s.atMs * 1000);
            switch (s.kind) {
                case Step::Play:
                    pacer.Play(PlaySpeed::Of(s.timeMs > 0, static_cast<unsigned>(std::abs(s.timeMs))));
                    break;
                case Step::Pause:
                    pacer.Pause();
                    break;
                case Step::Frame:
                    EXPECT_EQ(pacer.Schedule(0, s.timeMs * 1000), std::optional<uint64_t>(s.delayMs * 1000))
                        << "step " << i;
                    break;
            }
        }
    }
}

// A frame is handed on 50 ms before it is due, after no more than a second.
TEST(LegacyPacing, AFrameIsHandedOnEarlyAfterOneSecondAtMost) {
    const struct {
        int64_t dueMs, waitMs;
    } cases[] = {{3000, 1000}, {30, 0}, {50, 0}, {500, 450}, {1050, 1000}, {1051, 1000}, {0, 0}};
    for (const auto& c : cases) {
        InjectedClock clock;
        CPlaybackPacer pacer(1, clock, LegacyPacing::Rules());
        pacer.Play(PlaySpeed::Forward());
        ASSERT_TRUE(pacer.WaitUntilDue(0, 0));
        ASSERT_TRUE(pacer.WaitUntilDue(0, c.dueMs * 1000));
        EXPECT_EQ(clock.NowUs(), static_cast<uint64_t>(c.waitMs) * 1000) << "due in " << c.dueMs;
    }
}

// Frames 40 ms apart with a 3 s gap in the recording, played at 1X: the gap
// costs one longest wait, and the frames after it are paced as before.
TEST(LegacyPacing, AGapInTheRecordingCostsAtMostASecond) {
    InjectedClock clock;
    CPlaybackPacer pacer(1, clock, LegacyPacing::Rules());
    pacer.Play(PlaySpeed::Forward());
    std::vector<int64_t> times;
    for (int64_t t = 0; t <= 1000; t += 40) times.push_back(t);
    for (int64_t t = 4000; t <= 5000; t += 40) times.push_back(t);
    std::vector<uint64_t> handedOn;
    for (int64_t t : times) {
        ASSERT_TRUE(pacer.WaitUntilDue(0, t * 1000)) << t;
        handedOn.push_back(clock.NowUs() / 1000);
    }
    const size_t afterGap = static_cast<size_t>(std::find(times.begin(), times.end(), 4000) - times.begin());
    EXPECT_LE(handedOn[afterGap] - handedOn[afterGap - 1], 1000u);
    // The frame after it anchors the play anew; from there on each is handed
    // on 50 ms before it is due.
    for (size_t i = afterGap + 2; i < times.size(); ++i) {
        EXPECT_LE(handedOn[i] - handedOn[i - 1], 40u) << times[i];
    }
    EXPECT_EQ(handedOn.back() - handedOn[afterGap + 1], static_cast<uint64_t>(5000 - 4040 - 50));
}

}  // namespace
