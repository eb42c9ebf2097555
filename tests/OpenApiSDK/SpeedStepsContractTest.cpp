// The speed steps of recorded playback through the client function set, the
// same contract for every DVR family against its simulated DVR: each step
// keeps its factor of the recording's pace, forward and backward, without a
// freeze, and a play value beyond the steps plays bounded. Apart from
// PlaybackContractTest so that the whole runs, which mostly wait for the
// simulated DVRs and the pictures, go side by side.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "OpenApiSDK/APIObject/NetworkAgent.h"
#include "PlaybackOverDvr.h"

namespace {

using namespace playback_contract;

// The recording of kRecording, a few frames in every second.
class SpeedSteps : public PlaybackOverDvr, public ::testing::WithParamInterface<FamilyDvr> {
protected:
    FamilyDvr family() const override { return GetParam(); }
    Recording recording() const override { return kRecording; }

    void everySpeedStepKeepsItsPace(bool forward);
    // Measured from the play's first second on, over `seconds` of the pacers'
    // clock: the recording covered is the factor of it within a tenth.
    void expectPace(bool forward, double factor, double seconds);
};

// Each speed step the client offers, forward and backward, measured over
// ten seconds of the pacers' clock: the recording covered is the step's
// factor of it within a tenth, and no two pictures one after the other are
// more than half a second apart. The clock moves only when a pacer waits, so
// the DVR's haste and the machine's load play no part, and 32X costs no
// more wall time than the client needs to show its pictures. One test for
// each way: each takes a large share of the suite's processor time, and
// apart they can run in separate processes.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Under a sanitizer the client decodes every picture several times slower,
// and a play's threads race alike at every speed: a fast play covers at most
// this much of the recording, which still tells a factor wrong by a tenth.
// The other builds measure each step over its whole span.
constexpr int64_t kMostRecordedSeconds = 40;
#else
constexpr int64_t kMostRecordedSeconds = INT64_MAX;
#endif

void SpeedSteps::expectPace(bool forward, double factor, double seconds) {
    constexpr int64_t kWallMsPerRecordedSecond = 500;
    // Measured from the first second on: the picture at the jump and the
    // first picture's decoding are no part of the pace.
    ASSERT_TRUE(pictures.Pace().WaitForCovered(forward, 1, kWait)) << "no play";
    pictures.RestartPace();
    const auto covered = std::min(static_cast<int64_t>(seconds * factor), kMostRecordedSeconds);
    // The pacers' clock waits for the pictures: the wall time this takes is
    // what the client needs to bring each one, which on a loaded machine
    // under a sanitizer grows with the recording covered. The bound only
    // stops a play that stalls.
    const auto bound = kWait + std::chrono::milliseconds(covered * kWallMsPerRecordedSecond);
    EXPECT_TRUE(pictures.Pace().WaitForCovered(forward, covered, bound))
        << "covered " << pictures.Pace().Measured(forward).recordedSeconds << " s";
    const auto measure = pictures.Pace().Measured(forward);
    EXPECT_NEAR(measure.Ratio(), factor, factor / 10)
        << measure.recordedSeconds << " s of recording in " << measure.clockSeconds << " s";
}

void SpeedSteps::everySpeedStepKeepsItsPace(bool forward) {
    constexpr double kSeconds = 10;
    constexpr double kLongestGap = 0.5;
    const OnViewerClock onViewerClock(*this);
    for (int step = 0; step <= 5; ++step) {
        const double factor = 1 << step;
        SCOPED_TRACE(std::to_string(1 << step) + (forward ? "X forward" : "X backward"));
        // Each play in an hour of its own.
        const _DIRA_SYSTEMTIME at = At(kFirstDay, (forward ? 1 : 13) + step, 0, 0);
        jumpAndPlay(at, static_cast<unsigned>(2 * step + (forward ? 1 : 2)));
        expectPace(forward, factor, kSeconds);
        if (HasFatalFailure()) return;
        const auto gaps = pictures.Pace().LargestGaps(forward);
        EXPECT_LE(gaps.seconds, kLongestGap) << "the pictures froze";
        EXPECT_LE(gaps.recordedSeconds, kLongestGap * factor + 1) << "the play skipped recording";
        const auto shown = pictures.All();
        ASSERT_FALSE(shown.empty());
        for (size_t i = 1; i < shown.size(); ++i) {
            ASSERT_TRUE(forward ? shown[i].second >= shown[i - 1].second : shown[i].second <= shown[i - 1].second)
                << "picture " << i << " goes against the play";
        }
        pauseAndExpectStill();
    }
}

TEST_P(SpeedSteps, EverySpeedStepKeepsItsPaceForward) { everySpeedStepKeepsItsPace(true); }

TEST_P(SpeedSteps, EverySpeedStepKeepsItsPaceBackward) { everySpeedStepKeepsItsPace(false); }

// Play values beyond the speed steps, as a caller of the DIRA play functions
// may pass them: above the fastest speed, and negative numbers wrapped into
// the unsigned value (DIRA_PLAY_FORWARD(handle, (unsigned)-4)). None reaches
// the DVR or the pacers unbounded: pictures keep coming, paced at a factor
// of at most 64, and the DVR is asked for at most that. Legacy reads the
// value as its protocol's signed int and plays at its size (1 for 0); the
// other families play a value above 64 at 64.
TEST_P(SpeedSteps, PlayValuesBeyondTheSpeedStepsAreBounded) {
    constexpr double kSeconds = 4;
    const struct {
        const char* name;
        unsigned value;
        bool forward;
        unsigned legacyFactor;
        unsigned factor;  // the other families'
    } plays[] = {
        {"0", 0, true, 1, 1},
        {"65", 65, true, 64, 64},
        {"1000 backward", 1000, false, 64, 64},
        {"the largest int", 0x7FFFFFFFu, true, 64, 64},
        {"-4", static_cast<unsigned>(-4), true, 4, 64},
        {"-4 backward", static_cast<unsigned>(-4), false, 4, 64},
        {"-1", static_cast<unsigned>(-1), true, 1, 64},
        {"the smallest int backward", 0x80000000u, false, 64, 64},
    };
    const std::string name = family().name;
    const bool legacy = name == familydvr::Legacy().name;
    const OnViewerClock onViewerClock(*this);
    int hour = 1;
    for (const auto& play : plays) {
        SCOPED_TRACE(play.name);
        const unsigned factor = legacy ? play.legacyFactor : play.factor;
        // What the DVR is asked for: Legacy's play parameter is the factor,
        // Pravik's Speed the value bounded, 50 above it; the others' plays
        // carry no speed.
        std::vector<int64_t> asked;
        if (legacy) asked = {factor};
        if (name == familydvr::Pravik().name) asked = {std::min(play.value, 64u) + 50};
        const size_t before = dvr->playSpeeds().size();
        jumpToPlay(At(kFirstDay, hour++, 0, 0), play.forward);
        if (play.forward) {
            NetworkAgent::getInstance()->playForward(DiraPlaySpeed(play.value));
        } else {
            NetworkAgent::getInstance()->playBackward(DiraPlaySpeed(play.value));
        }
        expectPace(play.forward, factor, kSeconds);
        if (HasFatalFailure()) return;
        const std::vector<int64_t> sent = dvr->playSpeeds();
        EXPECT_EQ(
            std::vector<int64_t>(sent.begin() + static_cast<std::ptrdiff_t>(std::min(before, sent.size())), sent.end()),
            asked);
        pauseAndExpectStill();
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SpeedSteps, ::testing::ValuesIn(kPlaybackFamilies),
                         [](const ::testing::TestParamInfo<FamilyDvr>& info) { return std::string(info.param.name); });

}  // namespace
