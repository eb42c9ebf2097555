// Recorded playback through the client function set, the same contract for
// every DVR family, each against its simulated DVR at its worst: it answers
// at once, sends recorded frames as fast as the client reads them (the
// client paces them) and splits its writes at arbitrary bytes. The DVR holds
// one channel recorded without a break from the start of one day to the
// middle of the next, a few frames in every second.
//
// The contract: the calendar and a day's minutes show the recording; a play
// sent right after a jump (before the DVR's answer to the jump) shows
// pictures from the jumped-to time on, and keeps showing them; every speed
// step, forward and backward, keeps its factor of the recording's pace
// without a freeze; a pause stops the pictures and a play goes on from
// there; a closed search stops them and a new one plays; a play that runs
// into the end of the recordings stops there, and a jump and a play on the
// same search play again. A DVR that keeps key frames only, seconds apart,
// is paced at high speeds by the wall time between them, and a long gap in
// its recording costs at most a second, but is never free. Frames stamped in
// whole seconds are spread from the first picture of a play on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "FamilyDvrs.h"
#include "OpenApiSDK/APIObject/NetworkAgent.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "OpenApiSDK/APIObject/PlayCommand.h"
#include "TestSupport.h"
#include "tests/support/listeners/PlaybackPace.h"
#include "tests/support/DiraTime.h"
#include "tests/support/Recorder.h"

namespace {

using namespace std::chrono_literals;
using test_support::CalendarSeconds;
using test_support::PlaybackPace;
using test_support::ViewerPacingClock;
using testutil::Captured;
using Clock = std::chrono::steady_clock;
using familydvr::FamilyDvr;
using familydvr::Recording;
using familydvr::SimulatedDvr;

_DIRA_SYSTEMTIME At(int day, int hour, int minute, int second) {
    return test_support::DiraTime(2024, 3, static_cast<unsigned>(day), static_cast<unsigned>(hour),
                                  static_cast<unsigned>(minute), static_cast<unsigned>(second));
}

// Seconds of the DVR's own clock (its calendar time read as UTC).
int64_t LocalSeconds(int day, int hour, int minute, int second) {
    return CalendarSeconds(At(day, hour, minute, second));
}

// The recording of every family, on channel 0: 4 March 2024 whole, 5 March until noon.
constexpr int kFirstDay = 4;
constexpr int kLastDay = 5;
const Recording kRecording{LocalSeconds(kFirstDay, 0, 0, 0), LocalSeconds(kLastDay, 12, 0, 0), 4};

const FamilyDvr kPlaybackFamilies[] = {familydvr::Harbex(), familydvr::VeltroH(), familydvr::Pravik(),
                                       familydvr::Legacy()};

// A new back-end of the family list gets its row above.
TEST(PlaybackContractRows, EveryBackEndOfTheFamilyListHasOne) {
    std::vector<std::string> names;
    for (const FamilyDvr& family : kPlaybackFamilies) names.push_back(family.name);
    EXPECT_EQ(familydvr::BackEndsMissingFrom(names), "");
}

// ---- what the viewer sees -----------------------------------------------------------------

// Recorded pictures of channel 0 within a window of recording time, with
// their arrival; pictures outside the window (still on their way from an
// earlier play) are left out.
class Pictures {
public:
    struct Picture {
        Clock::time_point arrival;
        int64_t second;  // recording time, the DVR's own seconds
    };

    // Pictures are timed on clock (nullptr: the wall clock), and each one
    // watched lets its time move on.
    void UseClock(ViewerPacingClock* clock) {
        m_state.update([clock](State& s) { s.clock = clock; });
    }

    // Where the pace is measured from: the pictures from `second` on in the
    // play's direction.
    struct PaceStart {
        int64_t second;
        bool forward;
    };

    // Watches the pictures from `from` to `to`. With paceFrom, the pace is
    // measured from there only, decided as each picture comes: however late
    // the test looks, no picture is measured that should not be.
    void Watch(int64_t from, int64_t to, std::optional<PaceStart> paceFrom = std::nullopt) {
        m_state.update([&](State& s) {
            s.from = from;
            s.to = to;
            s.pictures.clear();
            m_pace.Clear();
            s.restartPace = false;
            s.paceFrom = paceFrom;
        });
    }

    // Measures the pace anew from the next picture that opens a second of
    // the recording: with several frames a second, only such a picture tells
    // where in the recording the play is.
    void RestartPace() {
        m_state.update([](State& s) { s.restartPace = true; });
    }

    void Add(const _DVR_SYSTEMTIME& shown) {
        _DIRA_SYSTEMTIME time{};
        time.wYear = shown.wYear;
        time.wMonth = shown.wMonth;
        time.wDay = shown.wDay;
        time.wHour = shown.wHour;
        time.wMinute = shown.wMinute;
        time.wSecond = shown.wSecond;
        const int64_t second = CalendarSeconds(time);
        const std::optional<uint64_t> pacedUs = m_state.update([&](State& s) -> std::optional<uint64_t> {
            // A picture of an earlier play, still on its way, lets no time pass.
            if (second < s.from || second > s.to) return std::nullopt;
            const auto now = Clock::now();
            const uint64_t at =
                s.clock != nullptr
                    ? s.clock->Shown()
                    : static_cast<uint64_t>(
                          std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
            if (s.restartPace && !s.pictures.empty() && s.pictures.back().second != second) {
                m_pace.Clear();
                s.restartPace = false;
            }
            s.pictures.push_back({now, second});
            if (s.paceFrom && (s.paceFrom->forward ? second < s.paceFrom->second : second > s.paceFrom->second)) {
                return std::nullopt;
            }
            return at;
        });
        if (pacedUs) m_pace.FrameAt(time, *pacedUs);
    }

    std::vector<Picture> All() const {
        return m_state.read([](const State& s) { return s.pictures; });
    }

    size_t Count() const {
        return m_state.read([](const State& s) { return s.pictures.size(); });
    }

    bool WaitForCount(size_t n, std::chrono::milliseconds timeout) const {
        return m_state.waitFor([n](const State& s) { return s.pictures.size() >= n; }, timeout);
    }

    // Waits until a picture of that second of the recording has come.
    bool WaitForSecond(int64_t second, std::chrono::milliseconds timeout) const {
        return m_state.waitFor(
            [second](const State& s) {
                return std::any_of(s.pictures.begin(), s.pictures.end(),
                                   [second](const Picture& p) { return p.second == second; });
            },
            timeout);
    }

    // Waits until no picture has come for `quiet`; false when pictures kept
    // coming until the time ran out.
    bool WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const {
        const auto deadline = Clock::now() + timeout;
        size_t seen = Count();
        auto last = Clock::now();
        while (last + quiet <= deadline) {
            if (!m_state.waitFor([seen](const State& s) { return s.pictures.size() != seen; }, quiet)) return true;
            seen = Count();
            last = Clock::now();
        }
        return false;
    }

    const PlaybackPace& Pace() const { return m_pace; }

private:
    struct State {
        int64_t from = 0;
        int64_t to = 0;
        std::vector<Picture> pictures;
        bool restartPace = false;
        std::optional<PaceStart> paceFrom;
        ViewerPacingClock* clock = nullptr;
    };

    test_support::Watched<State> m_state;
    PlaybackPace m_pace;
};

// ---- the contract -------------------------------------------------------------------------

// A client over a family's simulated DVR holding a recording, with a search open.
class PlaybackOverDvr : public ::testing::Test {
protected:
    static constexpr auto kWait = 20s;

    virtual FamilyDvr family() const = 0;
    virtual Recording recording() const = 0;

    void SetUp() override {
        family().setUp();
        dvr = family().start({recording()});
        OpenApi_Create();
        recorder.setHook([this](const Captured& c) {
            if (c.type != API_CALLBACK_VIDEO_FRAME) return;
            const auto frame = c.as<_CallbackItem_VideoFrame>();
            if (frame.nChannel == 0 && frame.stTime.wYear != 0 && !c.block.empty()) pictures.Add(frame.stTime);
        });
        OpenApi_SetCallback(&testutil::CallbackRecorder::Callback, &recorder);
        OpenApi_Connect(family().model, "127.0.0.1", dvr->port(), "admin", "1234");
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED, kWait));
        openSearch();
    }

    void TearDown() override {
        OpenApi_Disconnect();
        EXPECT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED, kWait));
        OpenApi_Destroy();
        EXPECT_EQ(NetworkAgent::getInstance()->contractBreaks(), 0u) << "the back-end broke the report contract";
        EXPECT_TRUE(testutil::WaitNoClientThreads());
        const auto faults = dvr->faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        dvr.reset();
        family().tearDown();
    }

    void openSearch() {
        // A search session that comes up sends the site description.
        const size_t sites = recorder.count(API_CALLBACK_SITE_INFO) + 1;
        OpenApi_OpenSearch();
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites, kWait));
        OpenApi_SetSearchMask(0, 0x1);
        OpenApi_SetSearchMask(1, 0);
    }

    // Asks for a day's minutes and waits for them.
    void requestMinutes(int day) {
        const size_t before = minuteTables(day).size();
        OpenApi_RequestRecordMinute(2024, 3, day);
        ASSERT_TRUE(recorder.waitFor(
            [&](const std::vector<Captured>& all) {
                return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Captured& c) {
                           return c.type == API_CALLBACK_SEARCH_STATE_MIN &&
                                  c.as<_CallbackItem_SearchStateMin>().byDay == day;
                       })) > before;
            },
            kWait));
    }

    // Jumps and plays at once (command 1/2 forward/backward at 1X, 5 at 4X),
    // watching the pictures from the jumped-to time on in the play's
    // direction. The day's minutes come first, as when a viewer picks a
    // minute of the day's table.
    void jumpAndPlay(const _DIRA_SYSTEMTIME& at, unsigned command,
                     std::optional<Pictures::PaceStart> paceFrom = std::nullopt) {
        requestMinutes(at.wDay);
        const int64_t from = CalendarSeconds(at);
        const bool forward = command % 2 == 1;
        pictures.Watch(forward ? from : from - 3600, forward ? from + 3600 : from, paceFrom);
        OpenApi_SearchJump(at.wYear, at.wMonth, at.wDay, at.wHour, at.wMinute, at.wSecond);
        OpenApi_PlayCommand(command, nullptr);
    }

    // Pauses and waits until the pictures have stopped (those on their way
    // may still come) and then stay stopped.
    void pauseAndExpectStill() {
        OpenApi_PlayCommand(0, nullptr);
        EXPECT_TRUE(pictures.WaitForQuiet(1s, kWait)) << "pictures kept coming after the pause";
    }

    std::vector<_CallbackItem_SearchStateMin> minuteTables(int day) {
        std::vector<_CallbackItem_SearchStateMin> out;
        for (const Captured& c : recorder.ofType(API_CALLBACK_SEARCH_STATE_MIN)) {
            const auto table = c.as<_CallbackItem_SearchStateMin>();
            if (table.byDay == day) out.push_back(table);
        }
        return out;
    }

    // The pacers play on the viewer's clock, and the pictures are timed on
    // it, until the object goes; every deadline stays on the real clock.
    struct OnViewerClock {
        OnViewerClock(PlaybackOverDvr& test)
            : pacing(test.clock.Clock(), MonotonicClock::Reach::Pacing), pictures(test.pictures) {
            pictures.UseClock(&test.clock);
        }
        ~OnViewerClock() { pictures.UseClock(nullptr); }
        const test_support::ScopedClock pacing;
        Pictures& pictures;
    };

    // Outlives the client: a pacer may still be reading it while the client closes.
    ViewerPacingClock clock;
    std::unique_ptr<SimulatedDvr> dvr;
    testutil::CallbackRecorder recorder;
    Pictures pictures;
};

// The recording of kRecording, a few frames in every second.
class PlaybackContract : public PlaybackOverDvr, public ::testing::WithParamInterface<FamilyDvr> {
protected:
    FamilyDvr family() const override { return GetParam(); }
    Recording recording() const override { return kRecording; }
};

TEST_P(PlaybackContract, CalendarAndMinutesShowTheRecording) {
    OpenApi_RequestRecordDay(2024, 3);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_DAY, 1, kWait));
    const auto month = recorder.ofType(API_CALLBACK_SEARCH_STATE_DAY).at(0).as<_CallbackItem_SearchStateDay>();
    EXPECT_EQ(month.wYear, 2024);
    EXPECT_EQ(month.byMonth, 3);
    EXPECT_EQ(month.dwDayMask, (1u << (kFirstDay - 1)) | (1u << (kLastDay - 1)));

    // The whole first day, the morning of the last, nothing the day after.
    const struct {
        int day;
        int fromMinute;
        int toMinute;
    } days[] = {{kFirstDay, 0, 1440}, {kLastDay, 0, 720}, {kLastDay + 1, 0, 0}};
    for (const auto& d : days) {
        SCOPED_TRACE("day " + std::to_string(d.day));
        requestMinutes(d.day);
        const auto table = minuteTables(d.day).front();
        EXPECT_EQ(table.wYear, 2024);
        EXPECT_EQ(table.byMonth, 3);
        for (int i = 0; i < static_cast<int>(sizeof(table.byMinutes)); ++i) {
            const bool recorded = i >= d.fromMinute && i < d.toMinute;  // channel 0 only
            ASSERT_EQ(table.byMinutes[i] != 0, recorded) << "minute " << i % 1440 << " of channel " << i / 1440;
        }
    }
}

// The play goes out before the DVR has answered the jump: pictures come
// from the jumped-to time on, and keep coming.
TEST_P(PlaybackContract, APlayRightAfterAJumpKeepsShowingPicturesFromThere) {
    jumpAndPlay(At(kFirstDay, 10, 0, 0), 1);
    ASSERT_TRUE(pictures.Pace().WaitForCovered(true, 3, kWait))
        << pictures.Count() << " pictures, covering " << pictures.Pace().Measured(true).recordedSeconds << " s";
    const auto shown = pictures.All();
    EXPECT_LE(shown.front().second, LocalSeconds(kFirstDay, 10, 0, 1)) << "the first picture is not at the jump";
    for (size_t i = 1; i < shown.size(); ++i) {
        ASSERT_GE(shown[i].second, shown[i - 1].second) << i;
    }
    EXPECT_GE(shown.size(), 3 * kRecording.perSecond);
}

// Each speed step the client offers, forward and backward, measured over
// ten seconds of the pacers' clock: the recording covered is the step's
// factor of it within a tenth, and no two pictures one after the other are
// more than half a second apart. The clock moves only when a pacer waits, so
// the DVR's haste and the machine's load play no part, and 32X costs no
// more wall time than the client needs to show its pictures.
TEST_P(PlaybackContract, EverySpeedStepKeepsItsPaceBothWays) {
    constexpr double kSeconds = 10;
    constexpr double kLongestGap = 0.5;
    constexpr int64_t kWallMsPerRecordedSecond = 500;
    const OnViewerClock onViewerClock(*this);
    for (int step = 0; step <= 5; ++step) {
        for (const bool forward : {true, false}) {
            const double factor = 1 << step;
            SCOPED_TRACE(std::to_string(1 << step) + (forward ? "X forward" : "X backward"));
            // Each play in an hour of its own.
            const _DIRA_SYSTEMTIME at = At(kFirstDay, (forward ? 1 : 13) + step, 0, 0);
            jumpAndPlay(at, static_cast<unsigned>(2 * step + (forward ? 1 : 2)));
            // Measured from the first second on: the picture at the jump and
            // the first picture's decoding are no part of the pace.
            ASSERT_TRUE(pictures.Pace().WaitForCovered(forward, 1, kWait)) << "no play";
            pictures.RestartPace();
            const auto covered = static_cast<int64_t>(kSeconds * factor);
            // The pacers' clock waits for the pictures: the wall time this
            // takes is what the client needs to bring each one, which on a
            // loaded machine under a sanitizer grows with the recording
            // covered. The bound only stops a play that stalls.
            const auto bound = kWait + std::chrono::milliseconds(covered * kWallMsPerRecordedSecond);
            EXPECT_TRUE(pictures.Pace().WaitForCovered(forward, covered, bound))
                << "covered " << pictures.Pace().Measured(forward).recordedSeconds << " s";
            const auto measure = pictures.Pace().Measured(forward);
            EXPECT_NEAR(measure.Ratio(), factor, factor / 10)
                << measure.recordedSeconds << " s of recording in " << measure.wallSeconds << " s";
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
}

// A pause stops the pictures and a play goes on from where they stopped; a
// closed search stops them and a search opened again plays.
TEST_P(PlaybackContract, PauseResumeStopAndPlayAgain) {
    jumpAndPlay(At(kFirstDay, 16, 0, 0), 1);
    ASSERT_TRUE(pictures.Pace().WaitForCovered(true, 2, kWait));
    pauseAndExpectStill();
    const int64_t stoppedAt = pictures.All().back().second;
    const size_t before = pictures.Count();
    OpenApi_PlayCommand(1, nullptr);
    ASSERT_TRUE(pictures.WaitForCount(before + 2 * kRecording.perSecond, kWait)) << "no pictures after the resume";
    const auto resumed = pictures.All().at(before).second;
    EXPECT_GE(resumed, stoppedAt - 1) << "the play went back";
    EXPECT_LE(resumed, stoppedAt + 2) << "the play skipped ahead";

    OpenApi_CloseSearch();
    EXPECT_TRUE(pictures.WaitForQuiet(1s, kWait)) << "pictures kept coming after the search closed";
    openSearch();
    jumpAndPlay(At(kLastDay, 8, 0, 0), 1);
    ASSERT_TRUE(pictures.Pace().WaitForCovered(true, 2, kWait)) << "no play after the search opened again";
    EXPECT_LE(pictures.All().front().second, LocalSeconds(kLastDay, 8, 0, 1));
}

// A play that runs into the end of the recordings, forward past the last
// picture or backward past the first, stops there; on the same search, a
// jump and a play then play again, either way.
TEST_P(PlaybackContract, APlayAfterTheEndOfTheRecordingsPlaysAgain) {
    const struct {
        const char* name;
        _DIRA_SYSTEMTIME from;
        bool forward;
        int64_t edge;  // the recording's last second in the play's direction
    } ends[] = {
        {"forward into the end", At(kLastDay, 11, 59, 52), true, kRecording.to - 1},
        {"backward into the start", At(kFirstDay, 0, 0, 8), false, kRecording.from},
    };
    int hour = 1;
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        // At 4X, so the end comes soon.
        jumpAndPlay(end.from, end.forward ? 5 : 6);
        ASSERT_TRUE(pictures.WaitForSecond(end.edge, kWait)) << "the play did not reach the end";
        EXPECT_TRUE(pictures.WaitForQuiet(1s, kWait)) << "pictures kept coming at the end of the recordings";
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(forward ? "then forward" : "then backward");
            const _DIRA_SYSTEMTIME at = At(kFirstDay, hour++, 0, 0);
            jumpAndPlay(at, forward ? 5 : 6);
            ASSERT_TRUE(pictures.Pace().WaitForCovered(forward, 4, kWait))
                << pictures.Count() << " pictures after the jump: no play after the end of the recordings";
            const int64_t first = pictures.All().front().second;
            EXPECT_LE(forward ? first - CalendarSeconds(at) : CalendarSeconds(at) - first, 1)
                << "the first picture is not at the jump";
            pauseAndExpectStill();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, PlaybackContract, ::testing::ValuesIn(kPlaybackFamilies),
                         [](const ::testing::TestParamInfo<FamilyDvr>& info) { return std::string(info.param.name); });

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
// (Legacy keeps its own rules, and hands such frames on in pairs).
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
        return {.from = kRecording.from, .to = kRecording.to, .perSecond = 1, .secondsApart = std::get<1>(GetParam())};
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
            if (row.factor == 1) {
                EXPECT_TRUE(pictures.Pace().WaitForCovered(forward, 3 * apart, kWait))
                    << "covered " << pictures.Pace().Measured(forward).recordedSeconds << " s";
                EXPECT_LE(pictures.Pace().LargestGaps(forward).seconds, 1.0) << "a gap was waited out";
                if (row.mostRecordedPerSecond > 0 && std::string(family().name) != familydvr::Legacy().name) {
                    const auto measure = pictures.Pace().Measured(forward);
                    EXPECT_GT(measure.wallSeconds, 0) << "unpaced";
                    EXPECT_LE(measure.recordedSeconds, row.mostRecordedPerSecond * measure.wallSeconds)
                        << measure.recordedSeconds << " s of recording in " << measure.wallSeconds << " s";
                }
            } else {
                EXPECT_TRUE(pictures.Pace().WaitForCovered(forward, 12 * apart, kWait))
                    << "covered " << pictures.Pace().Measured(forward).recordedSeconds << " s";
                const auto measure = pictures.Pace().Measured(forward);
                EXPECT_NEAR(measure.Ratio(), row.factor, row.factor / 10.0)
                    << measure.recordedSeconds << " s of recording in " << measure.wallSeconds << " s";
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
// frames a second played at 1X, sent as fast as it is read, is spread from
// the first picture on: on the pacers' clock no two pictures one after the
// other are more than 250 ms apart (the first seconds not shown in bursts,
// the rest not frozen in between), and the recording keeps its pace.
class WholeSecondStamps : public PlaybackOverDvr, public ::testing::WithParamInterface<FamilyDvr> {
protected:
    FamilyDvr family() const override { return GetParam(); }
    Recording recording() const override { return {.from = kRecording.from, .to = kRecording.to, .perSecond = 25}; }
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
            << measure.recordedSeconds << " s of recording in " << measure.wallSeconds << " s";
        pauseAndExpectStill();
    }
}

INSTANTIATE_TEST_SUITE_P(Families, WholeSecondStamps, ::testing::Values(familydvr::Harbex(), familydvr::Pravik()),
                         [](const ::testing::TestParamInfo<FamilyDvr>& info) { return std::string(info.param.name); });

}  // namespace
