// The play request, frame thinning and flow control as plain logic: above
// 16X only every n-th frame of a channel is used (the pacer paces those),
// the mode stays over a stop, the pause and resume crossings of the flow
// control, and what the reader does with a frame when the buffering is full.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayback.h"
#include "basekit/util/HeldBytes.h"
#include "tests/support/FakeClock.h"

namespace {

using VrH::CPlaybackControl;

struct ThinningCase {
    unsigned factor;
    std::vector<int> used;  // of the first 8 frames of a channel
};

TEST(VeltroHThinning, AboveSixteenOnlyEveryNthFrameIsUsed) {
    const ThinningCase cases[] = {
        {1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {16, {1, 2, 3, 4, 5, 6, 7, 8}},
        {32, {2, 4, 6, 8}},
        {64, {4, 8}},
    };
    for (const ThinningCase& c : cases) {
        CPlaybackControl control;
        control.Start(PlaySpeed::FromDiraValue(true, c.factor), false, 0x3);
        std::vector<int> used;
        for (int k = 1; k <= 8; ++k) {
            if (control.CheckFrame_WetherUseOrNot_WithDelay(5)) used.push_back(k);
            (void)control.CheckFrame_WetherUseOrNot_WithDelay(6);  // channels count apart
        }
        EXPECT_EQ(used, c.used) << c.factor;
        EXPECT_FALSE(control.CheckFrame_WetherUseOrNot_WithDelay(40)) << "no channel above 31";
    }
}

TEST(VeltroHThinning, AStopStartsTheCountAgainAndKeepsTheMode) {
    CPlaybackControl control;
    control.Start(PlaySpeed::Forward(32), false, 0x1);
    EXPECT_FALSE(control.CheckFrame_WetherUseOrNot_WithDelay(0));
    control.Stop();
    EXPECT_EQ(control.Mode(), 1) << "the mode stays";
    EXPECT_FALSE(control.CheckFrame_WetherUseOrNot_WithDelay(0)) << "the count starts again";
    EXPECT_TRUE(control.CheckFrame_WetherUseOrNot_WithDelay(0));
    control.Start(PlaySpeed::Backward(), false, 0x1);
    EXPECT_EQ(control.Mode(), 2);
}

// What a play start asks of the DVR and of the thinning, for each speed value
// of the play operations (0 and 1 both at the recording's pace, but only 0
// plays forward without I-frame play) and for the steps: the mode, the
// I-frame play of a channel's first data unit, and which frames are used.
TEST(VeltroHPlayStart, ModeIFramePlayAndThinningOfEachSpeed) {
    using R = VrH::eIFramePlayRequest;
    const struct {
        unsigned value;
        uint64_t delayBase;
        R forwardIFramePlay;
    } plays[] = {{0, 0, R::None},    {1, 0, R::Forward},    {2, 0, R::Forward},  {4, 0, R::Forward},
                 {8, 0, R::Forward}, {16, 0, R::Forward},   {32, 2, R::Forward}, {64, 4, R::Forward},
                 {3, 0, R::Forward}, {1000, 62, R::Forward}};
    for (const auto& c : plays) {
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::to_string(c.value) + (forward ? " forward" : " backward"));
            const PlaySpeed speed = PlaySpeed::FromDiraValue(forward, c.value);
            EXPECT_EQ(VrH::PlayMode(speed, false), forward ? 1 : 2);
            CPlaybackControl control;
            control.Start(speed, false, 0x1);
            EXPECT_EQ(control.Mode(), forward ? 1 : 2);
            EXPECT_EQ(control.DelayMetaInfo().qwDelayBase, c.delayBase);
            EXPECT_EQ(control.TakeIFramePlay(0, 500), forward ? c.forwardIFramePlay : R::Backward);
        }
    }
    for (const bool forward : {true, false}) {
        const PlaySpeed step = forward ? PlaySpeed::Forward() : PlaySpeed::Backward();
        EXPECT_EQ(VrH::PlayMode(step, true), forward ? 3 : 4);
        CPlaybackControl control;
        control.Start(step, true, 0x1);
        EXPECT_EQ(control.Mode(), forward ? 3 : 4);
        EXPECT_EQ(control.TakeIFramePlay(0, 500), R::None) << "a step asks for no I-frame play";
    }
}

// ---- flow control ----------------------------------------------------------------------

TEST(VeltroHFlowControl, PausedAboveEightResumedAtFourOnlyOnTheCrossings) {
    CPlaybackControl control;
    control.Start(PlaySpeed::Forward(), false, 0x3);
    using Requests = std::vector<std::pair<uint8_t, bool>>;
    struct Step {
        unsigned count0, count1;
        Requests expected;
    };
    const Step steps[] = {
        {8, 0, {}},
        {9, 0, {{0, false}}},
        {12, 9, {{1, false}}},  // channel 0 stays high: asked once
        {5, 9, {}},
        {4, 3, {{0, true}, {1, true}}},
        {3, 0, {}},
        {9, 0, {{0, false}}},
    };
    for (const Step& s : steps) {
        const auto got = control.Balance([&](unsigned c) { return c == 0 ? s.count0 : c == 1 ? s.count1 : 0u; });
        EXPECT_EQ(got, s.expected) << s.count0 << "/" << s.count1;
    }
    control.Start(PlaySpeed::Forward(), false, 0x3);
    EXPECT_FALSE(control.LoadBalanceMetaInfo().bPaused[0]) << "a play start begins unpaused";
}

// A DVR that ignores the pause requests fills the buffering. The reader holds
// it back for a while (TCP stops it), then reads on and drops whole frames up
// to each channel's next key frame until half the bound is free again.
TEST(VeltroHFrameAdmission, HoldsBackForAWhileThenDropsToTheNextKeyFrame) {
    using D = VrH::CFrameAdmission::eDecision;
    constexpr uint64_t kBoundBytes = 1000;
    constexpr uint32_t kHold = 50;
    struct Step {
        const char* what;
        unsigned channel;
        bool key;
        uint64_t bytes, held;
        uint32_t now;  // ms on the clock
        D expected;
        uint32_t waitMs;  // for Wait
    };
    const Step steps[] = {
        {"room", 0, false, 100, 0, 0, D::Buffer, 0},
        {"full: the reader waits", 0, false, 100, 950, 10, D::Wait, 50},
        {"still full: the rest of the hold", 0, false, 100, 950, 40, D::Wait, 20},
        {"room came", 1, false, 100, 850, 45, D::Buffer, 0},
        {"full again in the same spell", 0, false, 100, 950, 59, D::Wait, 1},
        {"the hold is over", 0, false, 100, 950, 60, D::Drop, 0},
        {"room, but not half the bound", 1, true, 100, 800, 61, D::Drop, 0},
        {"half free: channel 0 still waits for a key frame", 0, false, 100, 500, 62, D::Drop, 0},
        {"channel 0's key frame", 0, true, 100, 500, 63, D::Buffer, 0},
        {"channel 1 dropped a key frame: it waits for the next", 1, false, 100, 600, 64, D::Drop, 0},
        {"a new spell of fullness holds back again", 0, false, 100, 950, 100, D::Wait, 50},
        {"a frame that never fits is dropped at once", 2, true, 2000, 0, 101, D::Drop, 0},
        {"a channel above 31", 32, true, 100, 0, 102, D::Drop, 0},
    };
    test_support::FakeClock clock(0, test_support::FakeClock::Stand);
    const test_support::ScopedClock use(clock);
    VrH::CFrameAdmission admission;
    for (const Step& s : steps) {
        HeldBytes held(kBoundBytes);
        held.add(s.held);
        uint32_t waitMs = 0;
        clock.Set(int64_t{s.now} * 1000);
        EXPECT_EQ(admission.Decide(s.channel, s.key, s.bytes, held, kHold, &waitMs), s.expected) << s.what;
        if (s.expected == D::Wait) {
            EXPECT_EQ(waitMs, s.waitMs) << s.what;
        }
    }
    EXPECT_TRUE(admission.WaitsForKey(2));
    admission.Dropped(3);
    EXPECT_TRUE(admission.WaitsForKey(3)) << "a frame dropped after a wait";
    admission.Reset();
    for (unsigned c = 0; c < 4; ++c) EXPECT_FALSE(admission.WaitsForKey(c));
    clock.Set(200'000);
    HeldBytes full(kBoundBytes);
    full.add(950);
    EXPECT_EQ(admission.Decide(0, false, 100, full, kHold, nullptr), D::Wait) << "a new session holds back";
}

TEST(VeltroHFlowControl, IFramePlayIsAskedOncePerPlayAndFile) {
    CPlaybackControl control;
    control.Start(PlaySpeed::Forward(2), false, 0x1);
    EXPECT_EQ(control.TakeIFramePlay(0, 500), VrH::eIFramePlayRequest::Forward);
    EXPECT_EQ(control.TakeIFramePlay(0, 540), VrH::eIFramePlayRequest::None);
    control.ClearIFramePlay(0);
    EXPECT_EQ(control.TakeIFramePlay(0, 580), VrH::eIFramePlayRequest::Forward);
    EXPECT_EQ(control.TakeIFramePlay(40, 580), VrH::eIFramePlayRequest::None) << "no channel above 31";
    control.Start(PlaySpeed::Backward(), false, 0x1);
    EXPECT_EQ(control.TakeIFramePlay(0, 0), VrH::eIFramePlayRequest::Backward);
    EXPECT_EQ(control.TakeIFramePlay(0, 40), VrH::eIFramePlayRequest::Backward) << "a time stamp of 0 leaves no mark";
}

}  // namespace
