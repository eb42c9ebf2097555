// The pace of Pravik playback through the DIRA functions against the
// simulated Pravik DVR streaming its recordings as fast as they are read.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "simulators/pravik/PravikPeer.h"
#include "tests/support/DiraTime.h"
#include "tests/support/Recorder.h"
#include "tests/support/listeners/PlaybackPace.h"
#include "tests/support/listeners/RecordingListener.h"

namespace {

using namespace std::chrono_literals;
using test_support::DiraTime;
using test_support::PlaybackPace;
using test_support::RecordingListener;
using test_support::Report;
using test_support::ReportKind;
using test_support::TimeText;
using test_support::Watched;

constexpr auto kWait = 10s;
// Plays are measured over this much wall time.
constexpr int64_t kWallSeconds = 4;

// Connects to the DVR, its reports going to listener, and opens its search
// session.
void OpenSearch(const peer::PravikPeer& dvr, RecordingListener& listener, DIRAHandle& handle) {
    handle = DIRA_CREATE(DIRA_MODEL_PRAVIK);
    ASSERT_NE(handle, 0u);
    DIRA_REGISTER_LISTENER(handle, 0, &listener, &listener, &listener, nullptr);
    ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr.port(), "admin", "1234"), DIRA_OK);
    ASSERT_TRUE(listener.waitFor(ReportKind::MainConnectResult, 1, kWait));
    sDIRAConnectionInfo info{};
    ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    ASSERT_TRUE(listener.last(ReportKind::SearchConnectResult)->flag);
}

struct PaceCase {
    const char* name;
    bool forward;
    unsigned speed;  // the play operation's speed value (0 plays at 1X)
    double factor;   // the pace expected, in times the recording's
};

TEST(PravikPace, PlaysKeepThePaceOfTheirSpeed) {
    DIRA_RegisterFamilies();
    const PaceCase cases[] = {
        {"1X forward", true, 0, 1},
        {"1X backward", false, 0, 1},
        {"4X forward", true, 4, 4},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        peer::PravikPeerConfig config;
        config.streamFramesPerSecond = 10;
        peer::PravikPeer dvr(config);
        dvr.start();
        RecordingListener listener;
        PlaybackPace pace;
        listener.setHook([&](const Report& r) {
            if (r.kind == ReportKind::PlaybackVideoFrame) pace.Frame(r.time);
        });
        DIRAHandle handle = 0;
        ASSERT_NO_FATAL_FAILURE(OpenSearch(dvr, listener, handle));

        // Channels 0 and 2 from 10:20:30 of 14 March 2015, DVR time.
        const unsigned masks[2] = {0x5, 0};
        const _DIRA_SYSTEMTIME at{2015, 3, 0, 14, 10, 20, 30, 0};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, at, 0, 1.0), DIRA_OK);
        if (c.forward) {
            DIRA_PLAY_FORWARD(handle, c.speed);
        } else {
            DIRA_PLAY_BACKWARD(handle, c.speed);
        }
        EXPECT_TRUE(pace.KeepsPace(c.forward, c.factor, kWallSeconds));

        DIRA_SEARCH_PAUSE(handle);
        DIRA_CLOSE(handle);
        DIRA_RELEASE(handle);
        dvr.stop();
        EXPECT_TRUE(dvr.faults().empty()) << dvr.faults().front();
    }
}

// Seconds of the day: every position of these tests lies on one day.
int SecondOfDay(const _DIRA_SYSTEMTIME& t) { return t.wHour * 3600 + t.wMinute * 60 + t.wSecond; }

// The DVR's time of a local time of these tests: its zone is nine hours east
// (a time of day of mid-March lies outside its daylight saving time).
uint32_t DvrSeconds(const _DIRA_SYSTEMTIME& t) {
    return static_cast<uint32_t>(test_support::UtcMs(t) / 1000 - 9 * 3600);
}

struct JumpCase {
    const char* name;
    bool forwardBefore;  // the play running when the jump comes
    _DIRA_SYSTEMTIME to;
    bool forward;  // the play after the jump
    // Above 0: the recordings are ten minutes around the play before and ten
    // minutes from this many seconds past the jump (forward).
    int firstRecorded = 0;
};

// A jump and a play while a play runs supersede it at once. The DVR has sent
// far ahead of the picture (the first picture is held until it has made
// kAhead frames, each a tenth of a second of recording): none of what is
// still on its way is shown once the new play is asked for, and the new
// position's pictures come from its first recorded second on.
TEST(PravikPace, AJumpAndAPlayDuringAPlayShowOnlyTheNewPosition) {
    DIRA_RegisterFamilies();
    constexpr int kAhead = 200;
    constexpr int kFramesPerSecond = 10;
    const _DIRA_SYSTEMTIME from = DiraTime(2015, 3, 14, 10, 20, 30);
    const JumpCase cases[] = {
        {"back, forward on", true, DiraTime(2015, 3, 14, 8, 0, 0), true},
        {"ahead, then backward", true, DiraTime(2015, 3, 14, 12, 0, 0), false},
        {"back from a backward play, then forward", false, DiraTime(2015, 3, 14, 8, 0, 0), true},
        {"back to before a recording, forward on", true, DiraTime(2015, 3, 14, 8, 0, 0), true, 30},
        {"a few seconds back, forward on", true, DiraTime(2015, 3, 14, 10, 20, 25), true},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        Watched<int> made{0};
        peer::PravikPeerConfig config;
        config.streamFramesPerSecond = kFramesPerSecond;
        if (c.firstRecorded > 0) {
            const uint32_t before = DvrSeconds(from);
            const uint32_t after = DvrSeconds(c.to) + static_cast<uint32_t>(c.firstRecorded);
            config.recordings = {{0, before - 600, before + 600}, {0, after, after + 600}};
        }
        config.frames = [&](uint8_t, uint32_t, bool playback) {
            if (playback) made.update([](int& n) { ++n; });
            return peer::PravikPeerFrame{config.frameType, config.framePayload};
        };
        peer::PravikPeer dvr(config);
        dvr.start();
        // The first picture is held on the thread that hands it on.
        Watched<bool> released{false};
        RecordingListener listener;
        listener.setHook([&](const Report& r) {
            if (r.kind == ReportKind::PlaybackVideoFrame && listener.count(ReportKind::PlaybackVideoFrame) == 1) {
                released.waitFor([](bool go) { return go; }, kWait);
            }
        });
        DIRAHandle handle = 0;
        ASSERT_NO_FATAL_FAILURE(OpenSearch(dvr, listener, handle));

        const unsigned masks[2] = {0x1, 0};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, from, 0, 1.0), DIRA_OK);
        c.forwardBefore ? DIRA_PLAY_FORWARD(handle, 0) : DIRA_PLAY_BACKWARD(handle, 0);
        ASSERT_TRUE(listener.waitFor(ReportKind::PlaybackVideoFrame, 1, kWait));
        ASSERT_TRUE(made.waitFor([](int n) { return n >= kAhead; }, kWait));

        DIRA_SEARCH_JUMP(handle, masks, 2, c.to, 0);
        c.forward ? DIRA_PLAY_FORWARD(handle, 0) : DIRA_PLAY_BACKWARD(handle, 0);
        released.set(true);

        const int to = SecondOfDay(c.to) + c.firstRecorded;
        const auto atTheJump = [&](const Report& r) {
            const int step = SecondOfDay(r.time) - to;
            return c.forward ? step >= 0 && step < 60 : step <= 0 && step > -60;
        };
        // A few seconds of the new position: its pictures come, and on
        // their own.
        EXPECT_TRUE(listener.waitUntil(
            [&](const std::vector<Report>& all) {
                std::vector<Report> frames;
                for (const Report& r : all) {
                    if (r.kind == ReportKind::PlaybackVideoFrame) frames.push_back(r);
                }
                return frames.size() > 1 && atTheJump(frames.back()) &&
                       std::abs(SecondOfDay(frames.back().time) - to) >= 1;
            },
            kWait));
        DIRA_SEARCH_PAUSE(handle);
        const auto frames = listener.reports(ReportKind::PlaybackVideoFrame);
        ASSERT_GT(frames.size(), 1u);
        EXPECT_EQ(SecondOfDay(frames[1].time), to) << TimeText(frames[1].time);
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_TRUE(atTheJump(frames[i])) << i << ": " << TimeText(frames[i].time);
            if (i > 1) {
                const int step = SecondOfDay(frames[i].time) - SecondOfDay(frames[i - 1].time);
                EXPECT_TRUE(c.forward ? step >= 0 : step <= 0) << i << ": " << TimeText(frames[i].time);
            }
        }
        const auto commands = dvr.requests("NSearchCommand");
        ASSERT_GE(commands.size(), 5u);
        EXPECT_EQ(commands[0].field("SeekTime"), std::to_string(DvrSeconds(from)));
        EXPECT_EQ(commands[2].field("SearchCommand"), "SeekTime");
        EXPECT_EQ(commands[3].field("SearchCommand"), c.forward ? "PlayFWD" : "PlayBWD");

        DIRA_CLOSE(handle);
        DIRA_RELEASE(handle);
        dvr.stop();
        EXPECT_TRUE(dvr.faults().empty()) << dvr.faults().front();
    }
}

}  // namespace
