// A play after a pause, through the client function set, the same contract
// for every DVR family against its simulated DVR: each play goes on at the
// paused picture, the frames up to it come at once and the rest are paced.
// Apart from PlaybackContractTest so that the two whole runs, which mostly
// wait for the simulated DVRs, go side by side.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "PlaybackOverDvr.h"

namespace {

using namespace playback_contract;

// ---- a play after a pause ---------------------------------------------------------------

// Two channels recorded 25 frames a second, a key frame opening every
// keyEvery-th second.
class PausedPlays : public PlaybackOverDvr,
                    public ::testing::WithParamInterface<std::tuple<FamilyDvr, unsigned, bool>> {
protected:
    static constexpr unsigned kPerSecond = 25;
    FamilyDvr family() const override { return std::get<0>(GetParam()); }
    Recording recording() const override {
        return {.from = kRecording.from,
                .to = kRecording.to,
                .perSecond = kPerSecond,
                .channels = 2,
                .keyEvery = std::get<1>(GetParam()),
                // A DVR that paces itself spends the recording's time (at
                // twice the play's speed) on each play's run-up from its key
                // frame: from key frames further apart the rounds would make
                // the row long. VeltroH goes on from the streams it held, with
                // no run-up.
                .mayPace = std::get<1>(GetParam()) == 1 || std::string_view(family().name) == "VeltroH"};
    }
    // The second of the key frame at or before a second, and the next one at
    // or after it.
    int64_t keyAtOrBefore(int64_t second) const {
        const int64_t every = std::get<1>(GetParam());
        return second - (second - kRecording.from) % every;
    }
    int64_t keyAtOrAfter(int64_t second) const {
        const int64_t every = std::get<1>(GetParam());
        return keyAtOrBefore(second) + ((second - kRecording.from) % every == 0 ? 0 : every);
    }
};

// Ten rounds of a 1X play of 1.5 s on the pacers' clock and a pause, as a
// viewer who pauses and plays on. Each play after a pause goes on at the
// paused picture: its first picture is the key frame at or before the paused
// one (in the play's direction) or the frame after it, never one further
// back nor beyond the paused picture's next second; the frames up to the
// paused picture come at once, so the paused second is reached within 0.6 s
// of the pacers' clock; from there every frame is paced, no recorded second
// is skipped, and the recording goes by at 0.8 to 1.15 of the time played.
// Of the frames from the paused picture on, 85 % are shown either way
// (counted where a key frame opens every second, so no frame is left out by
// design).
TEST_P(PausedPlays, GoOnAtThePausedPicture) {
#if defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer the rounds are there for the threads they
    // cross: a few do.
    constexpr int kRounds = 4;
#else
    constexpr int kRounds = 10;
#endif
    constexpr uint64_t kPlayUs = 1500000;
    constexpr uint64_t kReachUs = 600000;
    // The pacers' clock moves on only as the viewer reads the pictures: a
    // run-up of a whole group of pictures reaches a viewer on a loaded
    // machine slowly.
    constexpr auto kRoundWait = 3 * kWait;
    const bool forward = std::get<2>(GetParam());
    const int64_t way = forward ? 1 : -1;
    const auto masks = searchMask();
    requestMinutes(kFirstDay);
    const DIRAHandle handle = NetworkAgent::getInstance()->handle();
    ASSERT_NE(handle, 0u);
    const OnViewerClock onViewerClock(*this);
    pictures.Watch(kRecording.from, kRecording.to);
    const _DIRA_SYSTEMTIME from = At(kFirstDay, 10, 30, forward ? 3 : 57);
    DIRA_SEARCH_JUMP(handle, masks.data(), 2, from, 0);
    int64_t pausedAt = CalendarSeconds(from);
    double played = 0, covered = 0;
    size_t newFrames = 0, framesDue = 0;
    size_t roundStart = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t playedAt = static_cast<uint64_t>(clock.Clock().NowUs());
        forward ? DIRA_PLAY_FORWARD(handle, 0) : DIRA_PLAY_BACKWARD(handle, 0);
        ASSERT_TRUE(pictures.WaitForTimed(playedAt + kPlayUs, kRoundWait))
            << pictures.Count() - roundStart << " pictures: the play stopped";
        DIRA_SEARCH_PAUSE(handle);
        const std::vector<Pictures::Picture> shown = pictures.All();
        ASSERT_GT(shown.size(), roundStart);
        const Pictures::Picture& first = shown[roundStart];
        if (round > 0) {
            // Pictures are known to the second: backward, the key frame at
            // or after a paused picture inside its second is the next one.
            EXPECT_GE(way * (first.second - (forward ? keyAtOrBefore(pausedAt) : keyAtOrAfter(pausedAt + 1))), 0)
                << "the play went back " << way * (pausedAt - first.second) << " s, past the key frame";
            EXPECT_LE(way * (first.second - pausedAt), 1) << "the play skipped ahead";
        }
        const auto reached = std::find_if(shown.begin() + static_cast<std::ptrdiff_t>(roundStart), shown.end(),
                                          [&](const Pictures::Picture& p) { return way * (p.second - pausedAt) >= 0; });
        ASSERT_NE(reached, shown.end()) << "the paused second was not reached";
        EXPECT_LE(reached->atUs - playedAt, kReachUs) << "the frames up to the paused picture were paced";
        for (size_t i = roundStart + 1; i < shown.size(); ++i) {
            const int64_t step = way * (shown[i].second - shown[i - 1].second);
            ASSERT_TRUE(step == 0 || step == 1) << "picture " << i - roundStart << " goes " << step << " s on";
        }
        // From the paused picture on: its own second is shared with the
        // round before, the round's last second is not played whole.
        for (auto p = reached; p != shown.end(); ++p) {
            const int64_t into = way * (p->second - pausedAt);
            if (into > 0 && p->second != shown.back().second) ++newFrames;
        }
        const int64_t whole = way * (shown.back().second - pausedAt) - 1;
        if (whole > 0) framesDue += static_cast<size_t>(whole) * kPerSecond;
        covered += static_cast<double>(way * (shown.back().second - pausedAt));
        played += static_cast<double>(shown.back().atUs - playedAt) / 1e6;
        pausedAt = shown.back().second;
        roundStart = shown.size();
        if (HasFatalFailure()) return;
    }
    EXPECT_GE(covered, 0.8 * played) << covered << " s of recording in " << played << " s of play";
    // Whole seconds are counted: one of slack. Faster, frames were left out.
    EXPECT_LE(covered, 1.15 * played + 1) << covered << " s of recording in " << played << " s of play";
    if (std::get<1>(GetParam()) == 1) {
        EXPECT_GE(newFrames * 100, framesDue * 85) << newFrames << " of " << framesDue << " frames shown";
    }
}

INSTANTIATE_TEST_SUITE_P(Families, PausedPlays,
                         ::testing::Combine(::testing::ValuesIn(kPlaybackFamilies), ::testing::Values(1u, 6u, 12u),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<FamilyDvr, unsigned, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_KeysEvery" +
                                    std::to_string(std::get<1>(info.param)) + "s_" +
                                    (std::get<2>(info.param) ? "Forward" : "Backward");
                         });

}  // namespace
