// The pace of Pravik playback through the DIRA functions against the
// simulated Pravik DVR streaming its recordings as fast as they are read.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "simulators/pravik/PravikPeer.h"
#include "tests/support/DiraTime.h"
#include "tests/support/FakeClock.h"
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
using test_support::ViewerPacingClock;
using test_support::Watched;

constexpr auto kWait = 10s;
// Plays are measured over this much time of the pacer's clock.
constexpr int64_t kPacedSeconds = 4;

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

// Measured on the pacer's own clock, which moves only when it waits: a
// loaded machine slows the client, never the pace it keeps.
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
        // Outlives the back-end, whose pacer reads it until it is released.
        ViewerPacingClock viewerClock;
        const test_support::ScopedClock pacing(viewerClock.Clock(), MonotonicClock::Reach::Pacing);
        RecordingListener listener;
        PlaybackPace pace;
        listener.setHook([&](const Report& r) {
            if (r.kind == ReportKind::PlaybackVideoFrame) pace.FrameAt(r.time, viewerClock.Shown());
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
        EXPECT_TRUE(pace.KeepsPace(c.forward, c.factor, kPacedSeconds));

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

// A recording of one channel, ten frames a second, an intra picture opening
// every fourth second (MPEG-4: the client tells them from the bytes), as a
// picture's (second, frame of it) and the pacers' clock when it came.
struct Shown {
    int second;  // of the day
    int frame;   // its place in its second
    uint64_t atUs;
};

// That recording from start on for an hour on a simulated DVR, and a client
// reading it whose pictures are kept as they come, on a pacers' clock of
// their own. The back-end goes before the listener and the clock it reports
// to and reads.
struct GroupedRecordingPlay {
    static constexpr int kFramesPerSecond = 10;
    static constexpr int kKeyEvery = 4;

    explicit GroupedRecordingPlay(uint32_t start) : dvr(Config(start)) {
        dvr.start();
        listener.setHook([this](const Report& r) {
            if (r.kind != ReportKind::PlaybackVideoFrame) return;
            const uint64_t at = clock.Shown();
            shown.update([&](std::vector<Shown>& all) { all.push_back({SecondOfDay(r.time), r.data.back(), at}); });
        });
    }
    ~GroupedRecordingPlay() {
        if (handle == 0) return;
        DIRA_CLOSE(handle);
        DIRA_RELEASE(handle);
    }
    GroupedRecordingPlay(const GroupedRecordingPlay&) = delete;
    GroupedRecordingPlay& operator=(const GroupedRecordingPlay&) = delete;

    static peer::PravikPeerConfig Config(uint32_t start) {
        peer::PravikPeerConfig config;
        config.streamFramesPerSecond = kFramesPerSecond;
        config.keyEvery = kKeyEvery;
        config.recordings = {{0, start, start + 3600}};
        config.recordedFrame = [start](uint8_t, int64_t second, int k) {
            const bool intra = k == 0 && (second - start) % kKeyEvery == 0;
            return peer::PravikPeerFrame{'N', {0x00, 0x00, 0x01, 0xB6, uint8_t(intra ? 0x00 : 0x40), uint8_t(k)}};
        };
        return config;
    }
    size_t count() {
        return shown.read([](const std::vector<Shown>& all) { return all.size(); });
    }

    peer::PravikPeer dvr;
    ViewerPacingClock clock;
    Watched<std::vector<Shown>> shown;
    RecordingListener listener;
    DIRAHandle handle = 0;
};

// A play after a pause goes back to the second shown last: the DVR starts
// at the intra picture before it, and the pictures from there up to the
// paused one come at once (the pacers' clock stands), the next one at once
// too, and every one after it a tenth of a second apart. A play at another
// speed during a play goes back to the picture shown alike (its first frame
// told from those of the play before on their way, which go on right after
// that picture), and leaves out nothing.
TEST(PravikPace, APlayAfterAPauseGoesOnAtThePausedPicture) {
    DIRA_RegisterFamilies();
    constexpr int kFramesPerSecond = GroupedRecordingPlay::kFramesPerSecond;
    constexpr int kKeyEvery = GroupedRecordingPlay::kKeyEvery;
    constexpr uint64_t kFrameUs = 1000000 / kFramesPerSecond;
    // Intra pictures open 10:00:00 and every fourth second after it.
    constexpr int kRecordingStart = 10 * 3600;
    const _DIRA_SYSTEMTIME from = DiraTime(2015, 3, 14, 10, 20, 31);
    GroupedRecordingPlay recording(DvrSeconds(DiraTime(2015, 3, 14, 10, 0, 0)));
    peer::PravikPeer& dvr = recording.dvr;
    ViewerPacingClock& clock = recording.clock;
    Watched<std::vector<Shown>>& shown = recording.shown;
    DIRAHandle& handle = recording.handle;
    ASSERT_NO_FATAL_FAILURE(OpenSearch(dvr, recording.listener, handle));
    const test_support::ScopedClock pacing(clock.Clock(), MonotonicClock::Reach::Pacing);
    const auto count = [&] { return recording.count(); };
    const auto playUntil = [&](size_t pictures) {
        return shown.waitFor([pictures](const std::vector<Shown>& all) { return all.size() >= pictures; }, kWait);
    };
    const unsigned masks[2] = {0x1, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, from, 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, 0);
    ASSERT_TRUE(playUntil(55));
    DIRA_SEARCH_PAUSE(handle);
    const std::vector<Shown> before = shown.read([](const std::vector<Shown>& all) { return all; });
    const Shown paused = before.back();
    const size_t resumed = count();
    const uint64_t playedAt = static_cast<uint64_t>(clock.Clock().NowUs());
    DIRA_PLAY_FORWARD(handle, 0);
    ASSERT_TRUE(playUntil(resumed + 60));
    // At 2X during the play.
    const size_t sped = count();
    DIRA_PLAY_FORWARD(handle, 2);
    // Its run-up (up to a group of pictures) and 40 pictures beyond where it
    // stepped back from; with no step back yet, the frames of the play before
    // on their way and two groups more.
    const auto positionOf = [](const Shown& p) { return p.second * kFramesPerSecond + p.frame; };
    const auto beyondTheRunUp = [&](const std::vector<Shown>& a) {
        if (a.size() < sped) return false;
        const auto back = std::adjacent_find(
            a.begin() + static_cast<std::ptrdiff_t>(sped) - 1, a.end(),
            [&](const Shown& x, const Shown& y) { return positionOf(y) <= positionOf(x); });
        if (back == a.end()) return a.size() >= sped + 2 * kKeyEvery * kFramesPerSecond + 40;
        return std::count_if(back + 1, a.end(), [&](const Shown& p) { return positionOf(p) > positionOf(*back); }) >=
               40;
    };
    ASSERT_TRUE(shown.waitFor(beyondTheRunUp, kWait));
    DIRA_SEARCH_PAUSE(handle);
    const std::vector<Shown> all = shown.read([](const std::vector<Shown>& a) { return a; });
    const auto position = positionOf;
    // The play at 2X starts with the intra picture at or before the last
    // picture shown at 1X, where the pictures step back (the first picture
    // counted after the call may be its first). Where the frames of the play
    // before, on their way when it was asked, went on past that picture
    // first (a loaded machine), its run-up lies behind what was shown and
    // none of it comes again.
    ASSERT_GT(sped, 0u);
    const auto atTheCall = all.begin() + static_cast<std::ptrdiff_t>(sped) - 1;
    const auto turn = std::adjacent_find(atTheCall, all.end(),
                                         [&](const Shown& a, const Shown& b) { return position(b) <= position(a); });
    const bool wentBack = turn != all.end();

    // The DVR was asked back to the second shown last each time.
    const auto commands = dvr.requests("NSearchCommand");
    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& c : commands) asked.emplace_back(c.field("SearchCommand"), c.field("SeekTime"));
    const auto seek = [](const _DIRA_SYSTEMTIME& t, int second) {
        _DIRA_SYSTEMTIME at = t;
        at.wHour = static_cast<uint16_t>(second / 3600);
        at.wMinute = static_cast<uint16_t>(second / 60 % 60);
        at.wSecond = static_cast<uint16_t>(second % 60);
        return std::make_pair(std::string("SeekTime"), std::to_string(DvrSeconds(at)));
    };
    const std::pair<std::string, std::string> play{"PlayFWD", ""};
    // Asked back to the picture the step back went on from, or else to a
    // second shown from the call on.
    int askedBack = wentBack ? turn->second : atTheCall->second;
    while (!wentBack && askedBack < all.back().second && asked.size() > 5 && asked[5] != seek(from, askedBack)) {
        ++askedBack;
    }
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{seek(from, SecondOfDay(from)),
                                                                       play,
                                                                       {"Stop", ""},
                                                                       seek(from, paused.second),
                                                                       play,
                                                                       seek(from, askedBack),
                                                                       play,
                                                                       {"Stop", ""}}));

    // The resumed play: the intra picture before the paused one, then every
    // picture up to it and the next at once, then a tenth of a second apart.
    const int intra = paused.second - (paused.second - kRecordingStart) % kKeyEvery;
    ASSERT_GT(sped, resumed);
    int expected = intra * kFramesPerSecond;
    size_t at = resumed;
    for (; expected <= position(paused) + 1; ++expected, ++at) {
        ASSERT_LT(at, sped);
        EXPECT_EQ(position(all[at]), expected) << "picture " << at - resumed;
        EXPECT_EQ(all[at].atUs, playedAt) << "picture " << at - resumed << " was paced";
    }
    const size_t atOneX = wentBack ? static_cast<size_t>(turn - all.begin()) + 1 : sped;
    for (; at < atOneX; ++at) {
        EXPECT_EQ(position(all[at]) - position(all[at - 1]), 1) << "picture " << at - resumed << " skips or repeats";
        EXPECT_EQ(all[at].atUs - all[at - 1].atUs, kFrameUs) << "picture " << at - resumed;
    }
    // At 2X the play goes on from the picture shown: up to it at once from
    // the intra picture before it, then none left out.
    const auto next = wentBack ? std::find_if(turn + 1, all.end(),
                                              [&](const Shown& p) { return position(p) > position(*turn); })
                               : atTheCall + 1;
    ASSERT_NE(next, all.end());
    EXPECT_EQ(position(*next), position(*(wentBack ? turn : atTheCall)) + 1) << "the play at 2X skipped ahead";
    for (auto p = next + 1; p != all.end(); ++p) {
        EXPECT_EQ(position(*p) - position(*(p - 1)), 1) << "a picture at 2X skips or repeats";
    }
    dvr.stop();
    EXPECT_TRUE(dvr.faults().empty()) << dvr.faults().front();
}

}  // namespace

// A forward play after a backward one to the same time keeps its pace from
// its first picture on: each picture a tenth of a second after the one before
// on the pacers' clock, none held back. Both ways of getting there: a jump
// back to the time and a play, and a play that turns where the backward one
// stands.
TEST(PravikPace, AForwardPlayAfterABackwardOneToTheSameTimeKeepsItsPace) {
    DIRA_RegisterFamilies();
    constexpr int kFramesPerSecond = GroupedRecordingPlay::kFramesPerSecond;
    constexpr uint64_t kFrameUs = 1000000 / kFramesPerSecond;
    constexpr size_t kBackward = 25;
    constexpr size_t kForward = 60;
    const _DIRA_SYSTEMTIME from = DiraTime(2015, 3, 14, 10, 20, 31);
    const uint32_t start = DvrSeconds(DiraTime(2015, 3, 14, 10, 0, 0));
    for (const bool jumpBack : {true, false}) {
        SCOPED_TRACE(jumpBack ? "a jump back to the time" : "a play that turns");
        GroupedRecordingPlay play(start);
        Watched<std::vector<Shown>>& shown = play.shown;
        DIRAHandle& handle = play.handle;
        ASSERT_NO_FATAL_FAILURE(OpenSearch(play.dvr, play.listener, handle));
        const test_support::ScopedClock pacing(play.clock.Clock(), MonotonicClock::Reach::Pacing);
        const auto count = [&] { return play.count(); };
        const unsigned masks[2] = {0x1, 0};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, from, 0, 1.0), DIRA_OK);
        DIRA_PLAY_BACKWARD(handle, 0);
        ASSERT_TRUE(shown.waitFor([](const std::vector<Shown>& all) { return all.size() >= kBackward; }, kWait));
        if (jumpBack) {
            ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, from, 0, 1.0), DIRA_OK);
        } else {
            DIRA_SEARCH_PAUSE(handle);
        }
        const size_t first = count();
        DIRA_PLAY_FORWARD(handle, 0);
        ASSERT_TRUE(
            shown.waitFor([&](const std::vector<Shown>& all) { return all.size() >= first + kForward; }, kWait));
        DIRA_SEARCH_PAUSE(handle);
        const std::vector<Shown> all = shown.read([](const std::vector<Shown>& a) { return a; });
        // From the first picture after the run-up (the frames shown at once),
        // every next one a frame's time later.
        size_t paced = first;
        while (paced + 1 < all.size() && all[paced + 1].atUs == all[paced].atUs) ++paced;
        for (size_t i = paced + 1; i < first + kForward; ++i) {
            const int64_t step = static_cast<int64_t>(all[i].atUs - all[i - 1].atUs);
            EXPECT_NEAR(step, static_cast<int64_t>(kFrameUs), 5000)
                << "picture " << i - first << " at " << all[i].second << "." << all[i].frame;
        }
        play.dvr.stop();
        EXPECT_TRUE(play.dvr.faults().empty()) << play.dvr.faults().front();
    }
}
