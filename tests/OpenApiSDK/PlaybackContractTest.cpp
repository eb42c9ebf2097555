// Recorded playback through the client function set, the same contract for
// every DVR family, each against its simulated DVR at its worst: it answers
// at once, sends recorded frames as fast as the client reads them (the
// client paces them) and splits its writes at arbitrary bytes. The DVR holds
// one channel recorded without a break from the start of one day to the
// middle of the next, a few frames in every second.
//
// The contract: the calendar and a day's minutes show the recording; a play
// sent right after a jump (before the DVR's answer to the jump) shows
// pictures from the jumped-to time on, and keeps showing them; after a
// jump, a pause or a new play during a play has returned no picture of that
// play comes, nor after one of them or a close made from inside a picture's
// report, which returns within a bound; a pause
// stops the pictures and a play goes on from there; a closed search stops
// them and a new one plays; a play that runs into the end of the recordings
// stops there, and a jump and a play on the same search play again. Over a
// day recorded in the morning only, a backward play asked from the
// afternoon, or from the day after, starts at the recording's last second,
// and a forward one from there shows nothing and is reported stopped. The pace of recordings whose
// frames are far apart or stamped in whole seconds is
// RecordedPaceContractTest's, the speed steps' SpeedStepsContractTest's, a
// play after a pause PausedPlaysContractTest's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "OpenApiSDK/APIObject/NetworkAgent.h"
#include "PlaybackOverDvr.h"
#include "tests/support/listeners/RecordingListener.h"
#include "tests/support/FakeClock.h"

namespace {

using namespace playback_contract;

// A new back-end of the family list gets its row in kPlaybackFamilies.
TEST(PlaybackContractRows, EveryBackEndOfTheFamilyListHasOne) {
    std::vector<std::string> names;
    for (const FamilyDvr& family : kPlaybackFamilies) names.push_back(family.name);
    EXPECT_EQ(familydvr::BackEndsMissingFrom(names), "");
}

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
            const int minute = i % 1440;
            const bool recorded = i / 1440 < static_cast<int>(channels) && minute >= d.fromMinute &&
                                  minute < d.toMinute;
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

// A jump while a play runs, as callers of the DIRA functions other than the
// desktop client (which pauses first) make it: once the jump has returned, no
// picture of that play is shown, and the pictures after it, whether of a play
// the jump goes on with or of the play asked for next, start at its target.
// The DIRA functions are called here, on the client's own handle once its
// search commands are done, so that the moment the jump returned is known.
// Some jumps come while a picture of the play is being handed on (its report
// is held): the jump returns only once that picture has been shown.
TEST_P(PlaybackContract, AJumpDuringAPlayEndsItsPicturesAndTheNextPlayStartsAtItsTarget) {
    const struct {
        const char* name;
        _DIRA_SYSTEMTIME from;  // where the play that runs started
        bool forward;
        unsigned speed;  // its play value
        _DIRA_SYSTEMTIME to;
        bool whileHandedOn;
    } jumps[] = {
        {"ahead during a 1X play", At(kFirstDay, 2, 0, 0), true, 0, At(kFirstDay, 9, 0, 0), false},
        {"ahead during a 1X play, a picture being shown", At(kFirstDay, 4, 0, 0), true, 0, At(kLastDay, 6, 0, 0), true},
        {"back during a 16X play, a picture being shown", At(kFirstDay, 11, 0, 0), true, 16, At(kFirstDay, 3, 0, 0),
         true},
        {"ahead during a 4X play backward", At(kFirstDay, 14, 0, 0), false, 4, At(kFirstDay, 20, 0, 0), false},
    };
    // Pictures further than this from the jump's target are of the play it ended.
    constexpr int64_t kNearSeconds = 60;
    // How long a jump that comes while a picture is being shown is given to
    // return before that picture is let through; it must not.
    constexpr auto kHeldFor = 500ms;
    const auto masks = searchMask();
    requestMinutes(kFirstDay);
    requestMinutes(kLastDay);
    const DIRAHandle handle = NetworkAgent::getInstance()->handle();
    ASSERT_NE(handle, 0u);
    const OnViewerClock onViewerClock(*this);
    pictures.Watch(kRecording.from, kRecording.to);
    for (const auto& jump : jumps) {
        SCOPED_TRACE(jump.name);
        DIRA_SEARCH_JUMP(handle, masks.data(), 2, jump.from, 0);
        jump.forward ? DIRA_PLAY_FORWARD(handle, jump.speed) : DIRA_PLAY_BACKWARD(handle, jump.speed);
        const size_t before = pictures.Count();
        ASSERT_TRUE(pictures.WaitForCount(before + 2 * kRecording.perSecond, kWait)) << "the play shows nothing";

        if (jump.whileHandedOn) {
            pictures.HoldNext();
            if (!pictures.WaitForHeld(kWait)) {
                pictures.Release();
                FAIL() << "the play stopped";
            }
        }
        // The pictures shown when the jump returned.
        auto jumped = std::async(std::launch::async, [&] {
            DIRA_SEARCH_JUMP(handle, masks.data(), 2, jump.to, 0);
            return pictures.Count();
        });
        if (jump.whileHandedOn) {
            (void)jumped.wait_for(kHeldFor);
            pictures.Release();
        }
        const size_t returned = jumped.get();
        // Time for a picture of the ended play to show, were one still to come.
        (void)pictures.WaitForCount(returned + 1, 1s);
        DIRA_PLAY_FORWARD(handle, 0);
        const int64_t target = CalendarSeconds(jump.to);
        ASSERT_TRUE(pictures.WaitForSecond(target + 2, kWait)) << "the play after the jump shows nothing";
        const auto shown = pictures.All();
        for (size_t i = returned; i < shown.size(); ++i) {
            ASSERT_LE(std::abs(shown[i].second - target), kNearSeconds)
                << "picture " << i - returned << " after the jump returned is " << shown[i].second - target
                << " s from its target";
        }
        EXPECT_LE(std::abs(shown.at(returned).second - target), 1) << "the first picture is not at the jump";

        DIRA_SEARCH_PAUSE(handle);
        EXPECT_TRUE(pictures.WaitForQuiet(1s, kWait)) << "pictures kept coming after the pause";
    }
}

// A pause or a new play while a play runs, called on the client's own handle
// as the jump above: once it has returned, no picture of the play it ended is
// shown. After a pause the pictures stay still; a new play shows pictures
// going its own way only, from no further than where the pictures stopped.
// Some come while a picture of the play is being handed on (its report is
// held): the call returns only once that picture has been shown.
TEST_P(PlaybackContract, APauseOrANewPlayDuringAPlayEndsItsPictures) {
    enum class Change { Pause, PlayForward, PlayBackward };
    const struct {
        const char* name;
        _DIRA_SYSTEMTIME from;  // where the play that runs started
        bool forward;
        unsigned speed;  // its play value
        Change change;
        unsigned changeSpeed;  // the new play's value
        bool whileHandedOn;
    } changes[] = {
        {"a pause during a 1X play, a picture being shown", At(kFirstDay, 2, 0, 0), true, 0, Change::Pause, 0, true},
        {"a pause during a 16X play backward", At(kFirstDay, 5, 0, 0), false, 16, Change::Pause, 0, false},
        {"a play backward during a 1X play, a picture being shown", At(kFirstDay, 8, 0, 0), true, 0,
         Change::PlayBackward, 0, true},
        {"a 4X play during a 1X play, a picture being shown", At(kFirstDay, 11, 0, 0), true, 0, Change::PlayForward, 4,
         true},
        {"a play forward during a 4X play backward", At(kFirstDay, 14, 0, 0), false, 4, Change::PlayForward, 0, false},
    };
    // How long a call that comes while a picture is being shown is given to
    // return before that picture is let through; it must not.
    constexpr auto kHeldFor = 300ms;
    const auto masks = searchMask();
    requestMinutes(kFirstDay);
    const DIRAHandle handle = NetworkAgent::getInstance()->handle();
    ASSERT_NE(handle, 0u);
    const OnViewerClock onViewerClock(*this);
    pictures.Watch(kRecording.from, kRecording.to);
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        DIRA_SEARCH_JUMP(handle, masks.data(), 2, c.from, 0);
        c.forward ? DIRA_PLAY_FORWARD(handle, c.speed) : DIRA_PLAY_BACKWARD(handle, c.speed);
        ASSERT_TRUE(pictures.WaitForCount(pictures.Count() + 2 * kRecording.perSecond, kWait))
            << "the play shows nothing";

        if (c.whileHandedOn) {
            pictures.HoldNext();
            if (!pictures.WaitForHeld(kWait)) {
                pictures.Release();
                FAIL() << "the play stopped";
            }
        }
        // The held picture is counted once its report has returned.
        const size_t held = pictures.Count();
        // The pictures shown when the call returned.
        auto changed = std::async(std::launch::async, [&] {
            switch (c.change) {
                case Change::Pause:
                    DIRA_SEARCH_PAUSE(handle);
                    break;
                case Change::PlayForward:
                    DIRA_PLAY_FORWARD(handle, c.changeSpeed);
                    break;
                case Change::PlayBackward:
                    DIRA_PLAY_BACKWARD(handle, c.changeSpeed);
                    break;
            }
            return pictures.Count();
        });
        if (c.whileHandedOn) {
            (void)changed.wait_for(kHeldFor);
            pictures.Release();
        }
        const size_t returned = changed.get();
        if (c.whileHandedOn) {
            EXPECT_GT(returned, held) << "the call returned while a picture of the play it ended was being shown";
        }
        if (c.change == Change::Pause) {
            EXPECT_FALSE(pictures.WaitForCount(returned + 1, 1s)) << "a picture came after the pause returned";
            continue;
        }
        const bool forward = c.change == Change::PlayForward;
        ASSERT_TRUE(pictures.WaitForCount(returned + 2 * kRecording.perSecond, kWait)) << "the new play shows nothing";
        const auto shown = pictures.All();
        ASSERT_GT(returned, 0u);
        // The first picture may lie a second against the new play from the
        // last one shown (a play takes up the second it starts in from
        // either end); the others follow it in the new play's direction.
        for (size_t i = returned; i < shown.size(); ++i) {
            const int64_t step = shown[i].second - shown[i - 1].second;
            ASSERT_GE(forward ? step : -step, i == returned ? -1 : 0)
                << "picture " << i - returned << " after the new play returned goes " << step << " s against it";
        }
        DIRA_SEARCH_PAUSE(handle);
        EXPECT_TRUE(pictures.WaitForQuiet(1s, kWait)) << "pictures kept coming after the pause";
    }
}

// A call made from inside a picture's report, as a viewer's callback may make
// it on the thread that hands the pictures on: a pause, a jump, a new play, a
// search's close and the site's close each return within a bound, touch
// nothing they end (the sanitizers watch), and no picture of the play they
// end comes after they have returned. The DVR answers at once, so a call
// returns within the few milliseconds its answers take; the bound, the
// longest a change waits for a picture on its way, catches one that waits
// for the very picture it is made from, or for the thread it runs on.
TEST_P(PlaybackContract, ACallFromInsideAPicturesReportEndsItsPlayWithinABound) {
    constexpr auto kBound = std::chrono::milliseconds(CPlaybackPacer::kHandOnWaitMs);
    // The picture whose report makes the call, counted from the play's start.
    constexpr size_t kNth = 10;
    // Pictures further than this from a jump's target are of the play it ended.
    constexpr int64_t kNearSeconds = 60;
    enum class Call { Pause, Jump, PlayForward, CloseSearch, Close };
    const struct {
        const char* name;
        Call call;
        _DIRA_SYSTEMTIME from;  // where the play that runs starts, at 1X
        bool forward;
    } calls[] = {
        // The site's close last: nothing plays after it.
        {"DIRA_SEARCH_PAUSE", Call::Pause, At(kFirstDay, 2, 0, 0), true},
        {"DIRA_SEARCH_JUMP", Call::Jump, At(kFirstDay, 5, 0, 0), true},
        {"DIRA_PLAY_FORWARD during a play backward", Call::PlayForward, At(kFirstDay, 8, 0, 0), false},
        {"DIRA_CLOSE_SESSION of the search", Call::CloseSearch, At(kFirstDay, 11, 0, 0), true},
        {"DIRA_CLOSE", Call::Close, At(kFirstDay, 14, 0, 0), true},
    };
    const _DIRA_SYSTEMTIME jumpTo = At(kLastDay, 6, 0, 0);
    const int64_t target = CalendarSeconds(jumpTo);
    const auto masks = searchMask();
    requestMinutes(kFirstDay);
    requestMinutes(kLastDay);
    const DIRAHandle handle = NetworkAgent::getInstance()->handle();
    ASSERT_NE(handle, 0u);
    const OnViewerClock onViewerClock(*this);
    pictures.Watch(kRecording.from, kRecording.to);
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        pictures.ActInside(kNth, [=] {
            switch (c.call) {
                case Call::Pause:
                    DIRA_SEARCH_PAUSE(handle);
                    break;
                case Call::Jump:
                    DIRA_SEARCH_JUMP(handle, masks.data(), 2, jumpTo, 0);
                    break;
                case Call::PlayForward:
                    DIRA_PLAY_FORWARD(handle, 0);
                    break;
                case Call::CloseSearch:
                    DIRA_CLOSE_SESSION(handle, DIRA_SESSION_SEARCH);
                    break;
                case Call::Close:
                    DIRA_CLOSE(handle);
                    break;
            }
        });
        DIRA_SEARCH_JUMP(handle, masks.data(), 2, c.from, 0);
        c.forward ? DIRA_PLAY_FORWARD(handle, 0) : DIRA_PLAY_BACKWARD(handle, 0);
        const auto acted = pictures.WaitForActed(kWait);
        ASSERT_TRUE(acted) << "the call did not return, or the play showed nothing";
        EXPECT_LT(acted->took, kBound) << "the call took " << acted->took.count() << " ms";
        const size_t returned = acted->countAtReturn;
        switch (c.call) {
            case Call::Pause:
            case Call::CloseSearch:
            case Call::Close:
                EXPECT_FALSE(pictures.WaitForCount(returned + 1, 1s)) << "a picture came after the call returned";
                break;
            case Call::Jump: {
                (void)pictures.WaitForCount(returned + 1, 1s);
                DIRA_PLAY_FORWARD(handle, 0);
                ASSERT_TRUE(pictures.WaitForSecond(target + 2, kWait)) << "the play after the jump shows nothing";
                const auto shown = pictures.All();
                for (size_t i = returned; i < shown.size(); ++i) {
                    ASSERT_LE(std::abs(shown[i].second - target), kNearSeconds)
                        << "picture " << i - returned << " after the jump returned is " << shown[i].second - target
                        << " s from its target";
                }
                break;
            }
            case Call::PlayForward: {
                ASSERT_TRUE(pictures.WaitForCount(returned + 2 * kRecording.perSecond, kWait))
                    << "the new play shows nothing";
                const auto shown = pictures.All();
                for (size_t i = std::max<size_t>(returned, 1); i < shown.size(); ++i) {
                    ASSERT_GE(shown[i].second - shown[i - 1].second, i == returned ? -1 : 0)
                        << "picture " << i - returned << " after the new play returned goes back";
                }
                break;
            }
        }
        if (c.call == Call::CloseSearch) {
            openSearch();
            // Asked after the search's channels: once its minutes have come
            // the client's search commands are done, and the DIRA functions
            // are called on its handle again.
            requestMinutes(kFirstDay);
        } else if (c.call != Call::Close) {
            DIRA_SEARCH_PAUSE(handle);
            EXPECT_TRUE(pictures.WaitForQuiet(1s, kWait)) << "pictures kept coming after the pause";
        }
    }
}

// A pause stops the pictures and a play goes on from where they stopped; a
// closed search stops them and a search opened again plays. No pace is
// measured: the plays run on the pacers' clock, as fast as the client goes,
// and only the stillness after a pause or a close is waited out on the wall.
TEST_P(PlaybackContract, PauseResumeStopAndPlayAgain) {
    const OnViewerClock onViewerClock(*this);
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
// jump and a play then play again, either way. No pace is measured: the
// plays run on the pacers' clock, as fast as the client goes, and only the
// stillness at the end and after a pause is waited out on the wall.
TEST_P(PlaybackContract, APlayAfterTheEndOfTheRecordingsPlaysAgain) {
    const OnViewerClock onViewerClock(*this);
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

// A day recorded from 09:00 to noon, and nothing else.
constexpr int kMorningDay = 12;
// Its plays are short: the DVR may pace itself.
const Recording kMorning{.from = LocalSeconds(kMorningDay, 9, 0, 0),
                         .to = LocalSeconds(kMorningDay, 12, 0, 0),
                         .perSecond = 4,
                         .mayPace = true};

class MorningRecording : public PlaybackOverDvr, public ::testing::WithParamInterface<FamilyDvr> {
protected:
    FamilyDvr family() const override { return GetParam(); }
    Recording recording() const override { return kMorning; }

    // The stopped reports (pause reason 3) among the records from `from` on.
    static size_t stoppedAfter(const std::vector<Captured>& all, size_t from) {
        size_t stopped = 0;
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].type == API_CALLBACK_SEARCH_PAUSE_REASON &&
                all[i].as<_CallbackItem_SearchPauseReason>().nReason == 3) {
                ++stopped;
            }
        }
        return stopped;
    }

    // The stopped reports (pause reason 3) among the records from `from` on,
    // up to the first picture of channel 0 when there is one.
    size_t stoppedBeforeFirstPicture(size_t from) {
        const std::vector<Captured> all = recorder.all();
        size_t stopped = 0;
        for (size_t i = from; i < all.size(); ++i) {
            const Captured& c = all[i];
            if (c.type == API_CALLBACK_VIDEO_FRAME && c.as<_CallbackItem_VideoFrame>().nChannel == 0 &&
                !c.block.empty()) {
                break;
            }
            if (c.type == API_CALLBACK_SEARCH_PAUSE_REASON && c.as<_CallbackItem_SearchPauseReason>().nReason == 3) {
                ++stopped;
            }
        }
        return stopped;
    }
};

// A backward play asked from a time after the last recording, on its day or
// on a day without any, starts at its last recorded second, and says nothing
// of an end before its first picture; a forward play from there shows nothing
// and is reported stopped.
TEST_P(MorningRecording, ABackwardPlayFromAfterTheLastRecordingStartsAtItsLastSecond) {
    // Only a play that does not start at all takes this long on a loaded machine.
    constexpr auto kFirstPicture = 10s;
    // A silent play is reported within about 15 s; the limits are shortened here.
    constexpr auto kSilentPlayReported = 10s;
    const struct {
        const char* name;
        _DIRA_SYSTEMTIME from;
    } cases[] = {
        {"on its day", At(kMorningDay, 13, 0, 0)},
        {"on the day after", At(kMorningDay + 1, 13, 0, 0)},
    };
    const int64_t noon = LocalSeconds(kMorningDay, 12, 0, 0);
    const OnViewerClock onViewerClock(*this);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        requestMinutes(c.from.wDay);
        // Pictures of any day count: one of another day is a fault.
        pictures.Watch(0, std::numeric_limits<int64_t>::max());
        const size_t jumped = recorder.all().size();
        OpenApi_SearchJump(c.from.wYear, c.from.wMonth, c.from.wDay, c.from.wHour, c.from.wMinute, c.from.wSecond);
        OpenApi_PlayCommand(2, nullptr);
        ASSERT_TRUE(pictures.WaitForCount(1, kFirstPicture)) << "the backward play shows nothing";
        const int64_t first = pictures.All().front().second;
        EXPECT_TRUE(first >= noon - 60 && first < noon) << "the first picture is " << first - noon << " s from noon";
        EXPECT_EQ(stoppedBeforeFirstPicture(jumped), 0u) << "an end was reported before the first picture";
        pauseAndExpectStill();

        // Forward from there nothing is recorded: the play shows nothing and
        // is reported stopped, within the bound a silent play is given (the
        // limits shortened). Not Legacy yet: its DVR's stream ends without a
        // word there, and the back-end does not look for it.
        family().shortenLimits();
        pictures.Watch(0, std::numeric_limits<int64_t>::max());
        OpenApi_SearchJump(c.from.wYear, c.from.wMonth, c.from.wDay, c.from.wHour, c.from.wMinute, c.from.wSecond);
        const size_t played = recorder.all().size();
        OpenApi_PlayCommand(1, nullptr);
        EXPECT_TRUE(std::string(family().name) == "Legacy" ||
                    recorder.waitFor([&](const std::vector<Captured>& all) { return stoppedAfter(all, played) > 0; },
                                     kSilentPlayReported))
            << "a forward play after the last recording was not reported stopped";
        EXPECT_TRUE(pictures.WaitForQuiet(1s, kWait));
        EXPECT_EQ(pictures.Count(), 0u) << "a forward play after the last recording showed a picture";
    }
}

// ---- a listener that throws --------------------------------------------------------------

// The DVR access library's own listener, with no client layer between it and
// the back-end to catch what it throws, over the same recording.
class ThrowingListener : public ::testing::TestWithParam<FamilyDvr> {
protected:
    static constexpr auto kWait = 20s;

    void SetUp() override {
        GetParam().setUp();
        DIRA_RegisterFamilies();
        Recording played = kRecording;
        played.seed = familydvr::DrawSeed();
        seedTrace.emplace(
            __FILE__, __LINE__,
            "the DVR's choices drawn from seed " + std::to_string(played.seed) +
                " (--gtest_random_seed=" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ")");
        dvr = GetParam().start({played});
        handle = DIRA_CREATE(static_cast<eDIRAModelID>(GetParam().model));
        ASSERT_NE(handle, 0u);
        DIRA_REGISTER_LISTENER(handle, 1, &listener, &listener, &listener, &listener);
    }

    void TearDown() override {
        listener.setHook({});
        if (handle != 0) {
            DIRA_CLOSE(handle);
            DIRA_RELEASE(handle);
        }
        const auto faults = dvr->faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        dvr.reset();
        GetParam().tearDown();
    }

    // Channel 0's pictures among the reports.
    static size_t pictures(const std::vector<test_support::Report>& all) {
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const test_support::Report& r) {
            return r.kind == test_support::ReportKind::PlaybackVideoFrame && r.channel == 0;
        }));
    }

    // Outlives the back-end, whose pacers read it.
    ViewerPacingClock clock;
    std::optional<::testing::ScopedTrace> seedTrace;
    std::unique_ptr<SimulatedDvr> dvr;
    test_support::RecordingListener listener;
    DIRAHandle handle = 0;
};

// A listener that throws from a picture's report loses that picture and no
// more, on every family: the play goes on, the search session stays up, and
// the calls after it (a pause, a jump, a play the other way) work as ever.
TEST_P(ThrowingListener, LosesOnlyItsPicture) {
    using test_support::ReportKind;
    constexpr size_t kFirstThrow = 10;
    constexpr size_t kThrows = 3;
    constexpr size_t kAfter = 100;
    ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr->port(), "admin", "1234"), DIRA_OK);
    const auto connected = listener.waitForReport(ReportKind::MainConnectResult, 1, kWait);
    ASSERT_TRUE(connected && connected->flag) << "no connection";
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    const auto opened = listener.waitForReport(ReportKind::SearchConnectResult, 1, kWait);
    ASSERT_TRUE(opened && opened->flag) << "no search session";
    // As the client layer reads it once a session is up. A Legacy DVR
    // describes the site on its live connection alone, which is not open.
    sDIRAConnectionInfo site{};
    ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &site),
              std::string(GetParam().name) == "Legacy" ? DIRA_NOT_CONNECTED : DIRA_OK);
    ASSERT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, kFirstDay), DIRA_OK);
    ASSERT_TRUE(listener.waitFor(ReportKind::RecordMinute, 1, kWait));

    const test_support::ScopedClock pacing(clock.Clock(), MonotonicClock::Reach::Pacing);
    std::atomic<size_t> seen{0};
    listener.setHook([&](const test_support::Report& r) {
        if (r.kind != ReportKind::PlaybackVideoFrame) return;
        (void)clock.Shown();
        if (r.channel != 0) return;
        const size_t nth = ++seen;
        if (nth >= kFirstThrow && nth < kFirstThrow + kThrows) throw std::runtime_error("a listener threw");
    });
    const unsigned masks[] = {(1u << kRecording.channels) - 1u, 0};
    DIRA_SEARCH_JUMP(handle, masks, 2, At(kFirstDay, 2, 0, 0), 0);
    DIRA_PLAY_FORWARD(handle, 0);
    ASSERT_TRUE(listener.waitUntil([&](const auto&) { return seen.load() >= kFirstThrow + kThrows + kAfter; }, kWait))
        << seen.load() << " pictures: the play ended with the throws";
    DIRA_SEARCH_PAUSE(handle);
    const size_t paused = pictures(listener.reports());
    EXPECT_FALSE(listener.waitUntil([&](const auto& all) { return pictures(all) > paused; }, 1s))
        << "a picture came after the pause returned";
    const _DIRA_SYSTEMTIME to = At(kFirstDay, 9, 0, 0);
    DIRA_SEARCH_JUMP(handle, masks, 2, to, 0);
    DIRA_PLAY_BACKWARD(handle, 0);
    EXPECT_TRUE(listener.waitUntil(
        [&](const std::vector<test_support::Report>& all) {
            return std::any_of(all.begin(), all.end(), [&](const test_support::Report& r) {
                return r.kind == ReportKind::PlaybackVideoFrame && r.channel == 0 &&
                       CalendarSeconds(r.time) <= CalendarSeconds(to) - 2;
            });
        },
        kWait))
        << "no play after the throws";
    DIRA_SEARCH_PAUSE(handle);
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u) << "the search session was lost";
}

INSTANTIATE_TEST_SUITE_P(Families, ThrowingListener, ::testing::ValuesIn(kPlaybackFamilies),
                         [](const ::testing::TestParamInfo<FamilyDvr>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Families, MorningRecording, ::testing::ValuesIn(kPlaybackFamilies),
                         [](const ::testing::TestParamInfo<FamilyDvr>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Families, PlaybackContract, ::testing::ValuesIn(kPlaybackFamilies),
                         [](const ::testing::TestParamInfo<FamilyDvr>& info) { return std::string(info.param.name); });

}  // namespace
