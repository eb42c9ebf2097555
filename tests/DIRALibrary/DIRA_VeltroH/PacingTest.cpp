// The play request, frame thinning and flow control as plain logic: above
// 16X only every n-th frame of a channel is used (the pacer paces those),
// the mode stays over a stop, and the pause and resume crossings of the flow
// control.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayback.h"

namespace {

using VrH::CPlaybackControl;

struct ThinningCase {
    double speed;
    std::vector<int> used;  // of the first 8 frames of a channel
};

TEST(VeltroHThinning, AboveSixteenOnlyEveryNthFrameIsUsed) {
    const ThinningCase cases[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {16, {1, 2, 3, 4, 5, 6, 7, 8}},
        {32, {2, 4, 6, 8}},
        {64, {4, 8}},
    };
    for (const ThinningCase& c : cases) {
        CPlaybackControl control;
        control.Start(1, c.speed, 0x3);
        std::vector<int> used;
        for (int k = 1; k <= 8; ++k) {
            if (control.CheckFrame(5)) used.push_back(k);
            (void)control.CheckFrame(6);  // channels count apart
        }
        EXPECT_EQ(used, c.used) << c.speed;
        EXPECT_FALSE(control.CheckFrame(40)) << "no channel above 31";
    }
}

TEST(VeltroHThinning, AStopStartsTheCountAgainAndKeepsTheMode) {
    CPlaybackControl control;
    control.Start(1, 32, 0x1);
    EXPECT_FALSE(control.CheckFrame(0));
    control.Stop();
    EXPECT_EQ(control.Mode(), 1) << "the mode stays";
    EXPECT_FALSE(control.CheckFrame(0)) << "the count starts again";
    EXPECT_TRUE(control.CheckFrame(0));
    control.Start(2, 0, 0x1);
    EXPECT_EQ(control.Mode(), 2);
}

// ---- flow control ----------------------------------------------------------------------

TEST(VeltroHFlowControl, PausedAboveEightResumedAtFourOnlyOnTheCrossings) {
    CPlaybackControl control;
    control.Start(1, 0, 0x3);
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
    control.Start(1, 0, 0x3);
    EXPECT_FALSE(control.LoadBalanceMetaInfo().bPaused[0]) << "a play start begins unpaused";
}

TEST(VeltroHFlowControl, IFramePlayIsAskedOncePerPlayAndFile) {
    CPlaybackControl control;
    control.Start(1, 2, 0x1);
    EXPECT_EQ(control.TakeIFramePlay(0, 500), VrH::eIFramePlayRequest::Forward);
    EXPECT_EQ(control.TakeIFramePlay(0, 540), VrH::eIFramePlayRequest::None);
    control.ClearIFramePlay(0);
    EXPECT_EQ(control.TakeIFramePlay(0, 580), VrH::eIFramePlayRequest::Forward);
    EXPECT_EQ(control.TakeIFramePlay(40, 580), VrH::eIFramePlayRequest::None) << "no channel above 31";
    control.Start(2, 0, 0x1);
    EXPECT_EQ(control.TakeIFramePlay(0, 0), VrH::eIFramePlayRequest::Backward);
    EXPECT_EQ(control.TakeIFramePlay(0, 40), VrH::eIFramePlayRequest::Backward) << "a time stamp of 0 leaves no mark";
}

}  // namespace
