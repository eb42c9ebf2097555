// The pace of recorded playback where the recording's frames do not come a
// few in every second, the same contract for every DVR family that keeps
// such recordings, each against its simulated DVR at its worst (see
// PlaybackContractTest). A DVR that keeps key frames only, seconds apart,
// is paced at high speeds by the wall time between them, and a long gap in
// its recording costs at most a second, but is never free. Frames stamped in
// whole seconds are spread from the first picture of a play on.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "PlaybackOverDvr.h"

namespace {

using namespace playback_contract;

// ---- key frames far apart -----------------------------------------------------------------

// A DVR that keeps key frames only, as many CCTV recorders do, played fast:
// the frames are far apart in the recording and near in wall time, and are
// paced by the wall time between them (at 64X key frames 6 s apart are 94 ms
// apart), within a tenth of the speed, forward and backward. A gap of ten
// minutes at 1X costs the viewer at most a second. Measured on the pacers'
// clock, so the machine's speed plays no part.
//
// At 1X a step judged a gap (more than 5 s of wall time) costs a second: key
// frames 6 s apart go at about 6 s of recording a second, never unpaced
// (Legacy keeps its own rules, and hands such frames on in pairs). VeltroH
// judges a step a gap only beyond a whole group of pictures (15 s), as its
// DVR sends key frames alone backward: each frame 6 s apart is held its 6 s.
struct SparsePlay {
    unsigned apart;                    // seconds of recording from one key frame to the next
    unsigned factor;                   // the play's speed
    double mostRecordedPerSecond = 0;  // at 1X, on the shared rules (0: not measured)
};
const SparsePlay kSparsePlays[] = {{2, 16},  {2, 32},  {2, 64},  {6, 16},     {6, 32}, {6, 64},
                                   {10, 16}, {10, 32}, {10, 64}, {6, 1, 6.6}, {600, 1}};
// The spacings of the table, each a DVR of its own.
const unsigned kSpacings[] = {2, 6, 10, 600};

class SparseKeyFrames : public PlaybackOverDvr, public ::testing::WithParamInterface<std::tuple<FamilyDvr, unsigned>> {
protected:
    FamilyDvr family() const override { return std::get<0>(GetParam()); }
    Recording recording() const override {
        return {.from = kRecording.from,
                .to = kRecording.to,
                .perSecond = 1,
                .secondsApart = std::get<1>(GetParam()),
                .channels = 2,
                // Only the fast plays over frames close together are short
                // against a DVR that paces itself.
                .mayPace = std::get<1>(GetParam()) == 2};
    }
};

TEST_P(SparseKeyFrames, ArePacedByTheWallTimeBetweenThem) {
    const unsigned apart = std::get<1>(GetParam());
    const OnViewerClock onViewerClock(*this);
    int play = 0;
    for (const SparsePlay& row : kSparsePlays) {
        if (row.apart != apart) continue;
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::to_string(row.factor) + (forward ? "X forward" : "X backward"));
            // Each play in an hour of its own, measured from the third frame
            // on: the picture at the jump and the one anchoring the play are
            // no part of the pace.
            const _DIRA_SYSTEMTIME at = At(kFirstDay, 1 + 2 * play++, 0, 0);
            const int64_t third = CalendarSeconds(at) + (forward ? 2 : -2) * static_cast<int64_t>(apart);
            jumpAndPlay(at, PlayCommandOf(PlaySpeed::Of(forward, row.factor)), Pictures::PaceStart{third, forward});
            const bool heldWhole = std::string(family().name) == familydvr::VeltroH().name && apart <= 15;
            if (row.factor == 1 && heldWhole) {
                EXPECT_TRUE(pictures.Pace().WaitForCovered(forward, 3 * apart, kWait))
                    << "covered " << pictures.Pace().Measured(forward).recordedSeconds << " s";
                const auto measure = pictures.Pace().Measured(forward);
                EXPECT_NEAR(measure.Ratio(), 1, 0.1)
                    << measure.recordedSeconds << " s of recording in " << measure.clockSeconds << " s";
            } else if (row.factor == 1) {
                EXPECT_TRUE(pictures.Pace().WaitForCovered(forward, 3 * apart, kWait))
                    << "covered " << pictures.Pace().Measured(forward).recordedSeconds << " s";
                EXPECT_LE(pictures.Pace().LargestGaps(forward).seconds, 1.0) << "a gap was waited out";
                if (row.mostRecordedPerSecond > 0 && std::string(family().name) != familydvr::Legacy().name) {
                    const auto measure = pictures.Pace().Measured(forward);
                    EXPECT_GT(measure.clockSeconds, 0) << "unpaced";
                    EXPECT_LE(measure.recordedSeconds, row.mostRecordedPerSecond * measure.clockSeconds)
                        << measure.recordedSeconds << " s of recording in " << measure.clockSeconds << " s";
                }
            } else {
                EXPECT_TRUE(pictures.Pace().WaitForCovered(forward, 12 * apart, kWait))
                    << "covered " << pictures.Pace().Measured(forward).recordedSeconds << " s";
                const auto measure = pictures.Pace().Measured(forward);
                EXPECT_NEAR(measure.Ratio(), row.factor, row.factor / 10.0)
                    << measure.recordedSeconds << " s of recording in " << measure.clockSeconds << " s";
            }
            pauseAndExpectStill();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SparseKeyFrames,
                         ::testing::Combine(::testing::ValuesIn(kPlaybackFamilies), ::testing::ValuesIn(kSpacings)),
                         [](const ::testing::TestParamInfo<std::tuple<FamilyDvr, unsigned>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "sApart";
                         });

// ---- whole-second stamps ------------------------------------------------------------------

// Harbex and Pravik stamp recorded frames in whole seconds. A recording of 25
// frames a second on two channels played at 1X, sent as fast as it is read, is spread from
// the first picture on: on the pacers' clock no two pictures one after the
// other are more than 250 ms apart (the first seconds not shown in bursts,
// the rest not frozen in between), and the recording keeps its pace.
class WholeSecondStamps : public PlaybackOverDvr, public ::testing::WithParamInterface<FamilyDvr> {
protected:
    FamilyDvr family() const override { return GetParam(); }
    Recording recording() const override {
        return {.from = kRecording.from, .to = kRecording.to, .perSecond = 25, .channels = 2, .mayPace = true};
    }
};

TEST_P(WholeSecondStamps, ArePacedFromTheFirstPictureOn) {
    constexpr int64_t kCovered = 4;
    const OnViewerClock onViewerClock(*this);
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        jumpAndPlay(At(kFirstDay, forward ? 2 : 5, 0, 0), forward ? 1 : 2);
        EXPECT_TRUE(pictures.Pace().WaitForCovered(forward, kCovered, kWait))
            << "covered " << pictures.Pace().Measured(forward).recordedSeconds << " s";
        const auto gaps = pictures.Pace().LargestGaps(forward);
        EXPECT_LE(gaps.seconds, 0.25) << "the pictures came in bursts";
        const auto measure = pictures.Pace().Measured(forward);
        EXPECT_NEAR(measure.Ratio(), 1, 0.1)
            << measure.recordedSeconds << " s of recording in " << measure.clockSeconds << " s";
        pauseAndExpectStill();
    }
}

INSTANTIATE_TEST_SUITE_P(Families, WholeSecondStamps, ::testing::Values(familydvr::Harbex(), familydvr::Pravik()),
                         [](const ::testing::TestParamInfo<FamilyDvr>& info) { return std::string(info.param.name); });

}  // namespace
