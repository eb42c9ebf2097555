#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "tests/networkkit/protocol/HookLog.h"
#include "simulators/legacy/LegacyPeer.h"
#include "simulators/WireBytes.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Recorder.h"

using namespace Legacy;

namespace {

constexpr auto kWait = std::chrono::milliseconds(20000);
constexpr uint16_t kEventListRequest = 0x203;
constexpr uint16_t kTimeTableRequest = 0x202;
constexpr uint16_t kCalendarRequest = 0x201;
constexpr uint16_t kPlayRequest = 0x206;

std::string text(const Date& d) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d", d.year(), d.month(), d.day());
    return buffer;
}


class RecordingListener : public IPlaybackClientListener {
public:
    void playbackClientDisconnected(PlaybackClient*, int, int reason) override {
        log.note("closed " + std::to_string(reason));
    }
    void playbackClientPlaybackStarted(PlaybackClient*, int) override { log.note("started"); }
    void playbackClientVideoFrameReceived(PlaybackClient*, int channel, const DateTime*, const uint8_t*, uint32_t, bool,
                                          uint16_t, uint16_t, uint32_t, uint16_t, uint64_t, uint32_t,
                                          uint32_t) override {
        log.note("video ch" + std::to_string(channel));
    }
    void playbackClientAudioFrameReceived(PlaybackClient*, MediaFrame*) override { log.note("audio"); }
    void playbackClientPaused(int reason) override { log.note("paused " + std::to_string(reason)); }
    void playbackClientEventListReceived(PlaybackClient*, const EventList* list) override {
        log.note("events " + std::to_string(list->elements.size()));
    }
    void playbackClientEventCalendarReceived(PlaybackClient*, const std::list<Date>* dates) override {
        std::string line = "event days";
        for (const Date& d : *dates) {
            line += ' ';
            line += text(d);
        }
        log.note(line);
    }

    HookLog log;
};

class PlaybackClientTest : public ::testing::Test {
protected:
    ~PlaybackClientTest() override {
        if (client != nullptr) {
            client->disconnect();
            PlaybackClientPool::instance()->release(client);
        }
        peer.stop();
    }

    bool connect(const legacypeer::Script& script, int* error = nullptr) {
        peer.setScript(script);
        client = PlaybackClientPool::instance()->consume(&listener);
        return client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", error);
    }

    legacypeer::LegacyPeer peer;
    RecordingListener listener;
    PlaybackClient* client = nullptr;
};

TEST_F(PlaybackClientTest, ConnectReturnsWithTheRecordingCalendar) {
    legacypeer::Script script;
    script.calendar = {{2024, 2, 28}, {2024, 3, 1}, {2024, 3, 15}, {2024, 4, 1}};
    ASSERT_TRUE(connect(script));
    EXPECT_GE(client->handle(), 1000);
    // After sync and login, the calendar is the first playback request.
    std::vector<uint16_t> playbackRequests;
    for (const auto& r : peer.requests(0)) {
        if (r.type >= 0x100) playbackRequests.push_back(r.type);
    }
    EXPECT_EQ(playbackRequests, std::vector<uint16_t>{kCalendarRequest});

    const struct {
        Date from;
        Date to;
        std::vector<std::string> days;
    } cases[] = {
        {Date(2024, 3, 1), Date(2024, 3, 31), {"2024-03-01", "2024-03-15"}},
        {Date(2024, 1, 1), Date(2024, 12, 31), {"2024-02-28", "2024-03-01", "2024-03-15", "2024-04-01"}},
        {Date(2024, 3, 2), Date(2024, 3, 14), {}},
        {Date(2024, 4, 1), Date(2024, 4, 1), {"2024-04-01"}},
    };
    for (const auto& c : cases) {
        std::list<Date> days = {Date(1999, 1, 1)};
        client->recordingDays(c.from, c.to, days);
        std::vector<std::string> got;
        for (const Date& d : days) {
            got.push_back(text(d));
        }
        EXPECT_EQ(got, c.days) << text(c.from) << " " << text(c.to);
    }
    EXPECT_TRUE(peer.violations().empty());
}

TEST_F(PlaybackClientTest, ConnectWithoutCalendarEndsWithTheConnection) {
    legacypeer::Script script;
    script.answerCalendar = false;
    peer.setScript(script);
    client = PlaybackClientPool::instance()->consume(&listener);
    int error = 0;
    bool result = true;
    std::thread caller(
        [&] { result = client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", &error); });
    ASSERT_TRUE(peer.waitForRequest(0, kCalendarRequest, 1, kWait));
    peer.close(0);
    caller.join();
    EXPECT_FALSE(result);
    EXPECT_NE(error, 0);
    EXPECT_EQ(client->handle(), -1);
}

TEST_F(PlaybackClientTest, TimeTableIsFetchedAndKept) {
    legacypeer::Script script;
    ASSERT_TRUE(connect(script));
    TimeTable table;
    client->requestTimeTable(Date(2024, 3, 1), BitMask32(0x3), table);
    EXPECT_EQ(table.channels().asUint32(), 0x3u);
    ASSERT_NE(table.mergedTimeline(0), nullptr);
    EXPECT_EQ(table.mergedTimeline(0)->size(), 3u);
    ASSERT_NE(table.mergedTimeline(1), nullptr);
    EXPECT_EQ(table.mergedTimeline(1)->size(), 2u);

    const DateTime ten(2024, 3, 1, 10, 0, 0, 0);
    const DateTime eleven(2024, 3, 1, 11, 0, 0, 0);
    const struct {
        Interval interval;
        uint32_t channels;
        bool covered;
    } cases[] = {
        {Interval(ten, eleven), 0x1, true},       {Interval(ten, eleven), 0x3, true},
        {Interval(ten, eleven), 0x7, false},      {Interval(Date(2024, 3, 1)), 0x2, true},
        {Interval(Date(2024, 3, 2)), 0x1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client->timeTableCovers(c.interval, BitMask32(c.channels)), c.covered) << c.channels;
    }
}

TEST_F(PlaybackClientTest, TimeTableBeforeConnectChangesNothing) {
    client = PlaybackClientPool::instance()->consume(&listener);
    TimeTable table;
    // Pooled clients keep their last table: ask for a day no test fetches.
    client->requestTimeTable(Date(2024, 3, 7), BitMask32(0x3), table);
    EXPECT_EQ(table.channels().asUint32(), 0u);
    EXPECT_FALSE(client->timeTableCovers(Interval(Date(2024, 3, 7)), BitMask32(0x1)));
}

TEST_F(PlaybackClientTest, PendingTimeTableEndsWhenTheConnectionCloses) {
    legacypeer::Script script;
    script.answerTimeTables = false;
    ASSERT_TRUE(connect(script));
    std::thread caller([&] {
        TimeTable table;
        client->requestTimeTable(Date(2024, 3, 9), BitMask32(0x1), table);
    });
    ASSERT_TRUE(peer.waitForRequest(0, kTimeTableRequest, 1, kWait));
    peer.close(0);
    caller.join();
    EXPECT_TRUE(listener.log.waitCount("closed", 1, kWait));
    EXPECT_FALSE(client->timeTableCovers(Interval(Date(2024, 3, 9)), BitMask32(0x1)));
}

TEST_F(PlaybackClientTest, EventRequestsAndAnswers) {
    legacypeer::Script script;
    ASSERT_TRUE(connect(script));
    const struct {
        uint32_t asked;
        uint32_t sent;
    } cases[] = {{0xFF, 0x7F}, {0x01, 0x01}, {0x40, 0x40}, {0x80, 0x00}, {0xFFFFFF81, 0x01}};
    size_t n = 0;
    for (const auto& c : cases) {
        client->requestEventList(Date(2024, 3, 1), 0x5, c.asked, 100);
        ++n;
        ASSERT_TRUE(peer.waitForRequest(0, kEventListRequest, n, kWait));
        std::vector<std::string> payloads;
        for (const auto& r : peer.requests(0)) {
            if (r.type == kEventListRequest) payloads.push_back(r.payload);
        }
        ASSERT_EQ(payloads.size(), n);
        EXPECT_EQ(wire::getBE<uint32_t>(payloads.back(), 16), 0x5u);
        EXPECT_EQ(wire::getBE<uint32_t>(payloads.back(), 20), c.sent) << c.asked;
        EXPECT_EQ(wire::getBE<uint32_t>(payloads.back(), 24), 100u);
    }
    EXPECT_TRUE(listener.log.waitCount("events 1", n, kWait));

    client->requestEventCalendar();
    ASSERT_TRUE(listener.log.waitCount("event days", 1, kWait));
    EXPECT_EQ(listener.log.matching("event days").front(), "event days 2024-03-01 2024-03-15 2024-04-02");
    EXPECT_TRUE(peer.violations().empty());
}

TEST_F(PlaybackClientTest, DisconnectIsReportedWithReasonZero) {
    legacypeer::Script script;
    ASSERT_TRUE(connect(script));
    client->disconnect();
    EXPECT_EQ(client->handle(), -1);
    ASSERT_TRUE(listener.log.waitCount("closed", 1, kWait));
    EXPECT_EQ(listener.log.matching("closed").front(), "closed 0");
}

// The DVR streams far more than the media queue holds and nothing drains
// it: the dispatcher waits for room, and a disconnect still ends it all.
TEST_F(PlaybackClientTest, DisconnectWhileTheQueueIsFullReturns) {
    legacypeer::Script script;
    script.framesPerChannel = 6000;
    script.codecOptions = false;
    ASSERT_TRUE(connect(script));
    PlayRequest play;
    play.type = PlayRequest::PLAY;
    play.interval = Interval(DateTime(2024, 3, 1, 10, 0, 0, 0), DateTime(2024, 3, 1, 11, 0, 0, 0));
    play.channelMask = BitMask32(0x1);
    play.direction = PlayRequest::FORWARD;
    play.parameter = 1;
    client->sendPlayRequest(client->handle(), play);
    ASSERT_TRUE(peer.waitForRequest(0, kPlayRequest, 1, kWait));
    // Frames are flowing into the queue.
    const MediaQueueElement* first = client->nextMedia(true, 20000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, MediaQueueElement::MEDIA);

    const auto start = std::chrono::steady_clock::now();
    client->disconnect();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_EQ(client->handle(), -1);
}

// ---- the display's pace, on the pacers' clock ----------------------------------------------

// Each picture the display hands on, with the pacers' clock when it did.
struct Paced {
    int channel;
    uint64_t timeStampMs;  // the DVR's time stamp (scale 1000)
    int64_t atUs;          // the pacers' clock
};

class PacedListener : public IPlaybackClientListener {
public:
    explicit PacedListener(const MonotonicClock& clock) : _clock(clock) {}
    void playbackClientDisconnected(PlaybackClient*, int, int) override {}
    void playbackClientPlaybackStarted(PlaybackClient*, int) override {}
    void playbackClientVideoFrameReceived(PlaybackClient*, int channel, const DateTime*, const uint8_t*, uint32_t, bool,
                                          uint16_t, uint16_t, uint32_t, uint16_t, uint64_t timeStamp, uint32_t,
                                          uint32_t) override {
        shown.add({channel, timeStamp, _clock.NowUs()});
    }
    void playbackClientAudioFrameReceived(PlaybackClient*, MediaFrame*) override {}
    void playbackClientPaused(int) override {}
    void playbackClientEventListReceived(PlaybackClient*, const EventList*) override {}
    void playbackClientEventCalendarReceived(PlaybackClient*, const std::list<Date>*) override {}

    test_support::Recorder<Paced> shown;

private:
    const MonotonicClock& _clock;
};

// The client's display paces a play on a clock put in for the pacing alone,
// whose time runs on to a wait's end at once: what each picture waited for
// is exact, and no deadline moves. The DVR sends as fast as it is read.
class PlaybackClientPacing : public ::testing::Test {
protected:
    static constexpr auto kPlayWait = std::chrono::milliseconds(30000);

    PlaybackClientPacing() { PlaybackClientPool::instance()->shutdown(); }
    ~PlaybackClientPacing() override {
        if (client != nullptr) {
            // Nothing reads the clock once the display has ended.
            client->joinMediaDisplayThread();
            client->disconnect();
            PlaybackClientPool::instance()->release(client);
            PlaybackClientPool::instance()->shutdown();
        }
        peer.stop();
    }

    void connectAndPlay(const legacypeer::Script& script, uint32_t channels, const PlaySpeed& speed) {
        peer.setScript(script);
        client = PlaybackClientPool::instance()->consume(&listener);
        ASSERT_TRUE(client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
        TimeTable table;
        client->requestTimeTable(Date(2024, 3, 1), BitMask32(channels), table);
        client->play(BitMask32(channels), BitMask32(0), speed);
    }

    // When each picture of channel 0 was handed on, from the first one's.
    std::vector<int64_t> handedOnMs() const {
        std::vector<int64_t> out;
        const std::vector<Paced> all = listener.shown.all();
        for (const Paced& p : all) {
            if (p.channel == 0) out.push_back((p.atUs - all.front().atUs) / 1000);
        }
        return out;
    }

    test_support::FakeClock clock{1'000'000'000};
    const test_support::ScopedClock pacing{clock, MonotonicClock::Reach::Pacing};
    legacypeer::LegacyPeer peer;
    PacedListener listener{clock};
    PlaybackClient* client = nullptr;
};

// The display keeps the Legacy rules, not the shared ones: a frame due
// further ahead than two seconds is waited for a second at most (50 ms
// early), and the one after it anchors the play afresh, so key frames 6 s
// apart go in pairs.
TEST_F(PlaybackClientPacing, AFrameDueSixSecondsAheadWaitsOneSecond) {
    legacypeer::Script script;
    script.frameSpacingMs = 6000;
    script.framesPerChannel = 5;
    connectAndPlay(script, 0x1, PlaySpeed::Forward());
    ASSERT_TRUE(listener.shown.waitForCount(5, kPlayWait));
    EXPECT_EQ(handedOnMs(), (std::vector<int64_t>{0, 1000, 1000, 2000, 2000}));
}

// The reference is renewed a minute into the play at a frame's due time: a
// play on pace keeps it across the renewal, each frame handed on 50 ms
// before its due time.
TEST_F(PlaybackClientPacing, APlayOnPaceKeepsItsPaceOverTheRenewal) {
    constexpr int kFrames = 130;  // 500 ms apart: 65 s
    legacypeer::Script script;
    script.frameSpacingMs = 500;
    script.framesPerChannel = kFrames;
    connectAndPlay(script, 0x1, PlaySpeed::Forward());
    ASSERT_TRUE(listener.shown.waitForCount(kFrames, kPlayWait));
    const std::vector<int64_t> handedOn = handedOnMs();
    ASSERT_EQ(handedOn.size(), static_cast<size_t>(kFrames));
    for (size_t i = 1; i < handedOn.size(); ++i) {
        ASSERT_EQ(handedOn[i], static_cast<int64_t>(i) * 500 - LegacyPacing::leadMs) << "frame " << i;
    }
}

// 16 channels at 25 fps played at 16X are 6,400 pictures a second: the
// display hands them on as the pacer lets them go, with no step of its own
// between them (a 10 ms step would hold it near 100 a second, and this play
// would not cover its 12 s of recording, 4,800 pictures, within the wait).
// On the pacers' clock the recording is covered at 16 times its pace.
TEST_F(PlaybackClientPacing, SixteenChannelsAtSixteenTimesKeepTheirPace) {
    constexpr unsigned kChannels = 16;
    constexpr uint64_t kCoveredMs = 12000;
    legacypeer::Script script;
    script.cameraCount = static_cast<int>(kChannels);
    script.flood = true;
    script.floodChannels = kChannels;
    script.floodPerSecond = 25;
    script.floodFrameBytes = 64;
    connectAndPlay(script, 0xFFFF, PlaySpeed::Forward(16));
    ASSERT_TRUE(listener.shown.waitFor(
        [&](const std::vector<Paced>& all) {
            return !all.empty() && all.back().timeStampMs >= all.front().timeStampMs + kCoveredMs;
        },
        kPlayWait))
        << listener.shown.size() << " pictures";
    const std::vector<Paced> all = listener.shown.all();
    std::vector<bool> channels(kChannels, false);
    for (const Paced& p : all) {
        if (p.channel >= 0 && p.channel < static_cast<int>(kChannels)) channels[static_cast<size_t>(p.channel)] = true;
    }
    EXPECT_EQ(std::count(channels.begin(), channels.end(), true), static_cast<long>(kChannels));
    const double recorded = static_cast<double>(all.back().timeStampMs - all.front().timeStampMs) / 1000;
    const double paced = static_cast<double>(all.back().atUs - all.front().atUs) / 1e6;
    ASSERT_GT(paced, 0);
    EXPECT_NEAR(recorded / paced, 16, 1.6) << recorded << " s of recording in " << paced << " s";
}

// A PacedListener whose display can be held inside the report of a picture
// (the next one, or the one stamped as asked) until the test lets it go.
class HoldingListener : public PacedListener {
public:
    using PacedListener::PacedListener;
    void playbackClientVideoFrameReceived(PlaybackClient* client, int channel, const DateTime* time,
                                          const uint8_t* payload, uint32_t length, bool isKey, uint16_t width,
                                          uint16_t height, uint32_t syncKeyID, uint16_t syncIndex, uint64_t timeStamp,
                                          uint32_t timeStampScale, uint32_t codec) override {
        PacedListener::playbackClientVideoFrameReceived(client, channel, time, payload, length, isKey, width, height,
                                                        syncKeyID, syncIndex, timeStamp, timeStampScale, codec);
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_holding || (_heldAt && timeStamp != *_heldAt)) {
            return;
        }
        _held = true;
        _changed.notify_all();
        _changed.wait(lock, [this] { return !_holding; });
        _held = false;
        if (std::exchange(_throwOnRelease, false)) {
            throw std::runtime_error("the listener failed");
        }
    }

    // The display stops in the report of its next picture, which throws
    // once let go when asked to.
    bool holdDisplay(bool throwOnRelease = false) {
        std::unique_lock<std::mutex> lock(_mutex);
        _holding = true;
        _heldAt.reset();
        _throwOnRelease = throwOnRelease;
        return _changed.wait_for(lock, kWait, [this] { return _held; });
    }
    // The display is to stop in the report of the picture stamped stampMs.
    void holdAt(uint64_t stampMs) {
        std::lock_guard<std::mutex> lock(_mutex);
        _heldAt = stampMs;
        _holding = true;
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, kWait, [this] { return _held; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(_mutex);
        _holding = false;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::optional<uint64_t> _heldAt;
    bool _holding = false;
    bool _held = false;
    bool _throwOnRelease = false;
};

// However a test ends, the display goes on and nothing reports to the
// listener once it has gone.
struct LetGo {
    HoldingListener& listener;
    PlaybackClient*& client;
    ~LetGo() {
        listener.release();
        if (client != nullptr) {
            client->setFrameJudgedHookForTest(nullptr);
            client->joinMediaDisplayThread();
            client->clearListener();
        }
    }
};

// An hour of recording, 10:00 to 11:00 on channel 0 at five pictures a
// second, and a listener that can hold the display in a picture's report.
class PlaybackClientJumps : public PlaybackClientPacing {
protected:
    static constexpr int64_t kTenOClock = 1709287200;                // 2024-03-01 10:00:00
    static constexpr uint64_t kJumpMs = (kTenOClock + 1800) * 1000;  // 10:30:00

    void connectToTheHour() {
        legacypeer::Script script;
        script.continuous = {kTenOClock, kTenOClock + 3600, 5, 0x1};
        peer.setScript(script);
        client = PlaybackClientPool::instance()->consume(&holding);
        ASSERT_TRUE(client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
        TimeTable table;
        client->requestTimeTable(Date(2024, 3, 1), BitMask32(0x1), table);
    }

    // A jump to 10:30 and a forward play from there, until it has shown 5 s on.
    void playOnFromTheJump() {
        const size_t start = holding.shown.size();
        client->jump(BitMask32(0x1), BitMask32(0), jumpTo, 0);
        client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward());
        ASSERT_TRUE(holding.shown.waitFor(
            [&](const std::vector<Paced>& all) {
                return all.size() > start && all.back().timeStampMs >= kJumpMs + 5000;
            },
            kWait))
            << "the forward play runs";
    }

    const DateTime jumpTo{Date(2024, 3, 1), Time(10, 30, 0, 0)};
    HoldingListener holding{clock};
    const LetGo letGo{holding, client};
};

// A jump and a backward play right after a forward play, five rounds on one
// connection, from a DVR that sends the play as fast as the client reads,
// asked while the display is held in a picture's report: the jump returns
// only once that picture has reached the listener (it does not return while
// the picture is held), no picture of the forward play is shown after it,
// and the backward play's first picture is shown at once, not behind a wait
// the forward play's pictures set: on the pacers' clock, which runs on only
// when the display waits, within half a second of the play.
TEST_F(PlaybackClientJumps, NoPictureOfAPlayAJumpAndAPlayReplacedIsShown) {
    // How long the jump is given to return, wrongly, while the picture is
    // held: well within the longest wait for a picture being handed on.
    constexpr auto kHeldFor = std::chrono::milliseconds(300);
    static_assert(kHeldFor < std::chrono::milliseconds(CPlaybackPacer::kHandOnWaitMs));
    ASSERT_NO_FATAL_FAILURE(connectToTheHour());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(playOnFromTheJump());
        ASSERT_TRUE(holding.holdDisplay());
        const size_t mark = holding.shown.size();
        auto asked = std::async(std::launch::async, [&] {
            client->jump(BitMask32(0x1), BitMask32(0), jumpTo, 0);
            const int64_t at = clock.NowUs();
            client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Backward());
            return at;
        });
        EXPECT_EQ(asked.wait_for(kHeldFor), std::future_status::timeout)
            << "the jump returned while a picture of the play was being shown";
        holding.release();
        const int64_t playAsked = asked.get();
        ASSERT_TRUE(holding.shown.waitForCount(mark + 3, kWait)) << "the backward play runs";
        const std::vector<Paced> all = holding.shown.all();
        for (size_t i = mark; i < all.size(); ++i) {
            EXPECT_LE(all[i].timeStampMs, kJumpMs) << "a picture of the forward play, " << i - mark << " after";
        }
        EXPECT_LT(all[mark].atUs - playAsked, 500000) << "the backward play's first picture waited";
    }
}

// A pause, a jump or a new play in place of the one running, asked while
// the display is held in a picture's report, returns only once that picture
// has reached the listener; when the report throws, the call returns as it
// ends, not at the longest wait for a picture being handed on, and the
// display goes on with the next play.
TEST_F(PlaybackClientJumps, AControlCallWaitsForThePictureOnItsWayWhateverItsReportDoes) {
    constexpr auto kHeldFor = std::chrono::milliseconds(300);
    constexpr auto kWithin = std::chrono::milliseconds(CPlaybackPacer::kHandOnWaitMs / 2);
    static_assert(kHeldFor < kWithin);
    const struct {
        const char* name;
        std::function<void(PlaybackClient&)> call;
        bool reportThrows;
    } cases[] = {
        {"a new play", [](PlaybackClient& c) { c.play(BitMask32(0x1), BitMask32(0), PlaySpeed::Backward()); }, false},
        {"a new play, the report throwing",
         [](PlaybackClient& c) { c.play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward(2)); }, true},
        {"a jump, the report throwing", [this](PlaybackClient& c) { c.jump(BitMask32(0x1), BitMask32(0), jumpTo, 0); },
         true},
        {"a pause, the report throwing", [](PlaybackClient& c) { c.pause(); }, true},
    };
    ASSERT_NO_FATAL_FAILURE(connectToTheHour());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // After a throw this also shows that the display went on.
        ASSERT_NO_FATAL_FAILURE(playOnFromTheJump());
        ASSERT_TRUE(holding.holdDisplay(c.reportThrows));
        auto asked = std::async(std::launch::async, [&] { c.call(*client); });
        EXPECT_EQ(asked.wait_for(kHeldFor), std::future_status::timeout)
            << "the call returned while a picture of the play it ended was being shown";
        holding.release();
        EXPECT_EQ(asked.wait_for(kWithin), std::future_status::ready)
            << "the call waited for a picture that had been handed on";
        asked.get();
    }
    ASSERT_NO_FATAL_FAILURE(playOnFromTheJump());
}

// The reader judges a frame of the play as the play's and is held up before
// it queues it; meanwhile a jump goes out and empties the queue, so the
// frame is queued after the jump, and the DVR's answer to the pause ahead of
// the jump is read before the display reaches it. Once the jump has returned
// that frame is not shown: the next picture is the jump's.
TEST_F(PlaybackClientJumps, AFrameReadBeforeAJumpAndQueuedAfterItIsNotShown) {
    ASSERT_NO_FATAL_FAILURE(connectToTheHour());
    ASSERT_NO_FATAL_FAILURE(playOnFromTheJump());

    // The display first: with the reader held it would soon have nothing
    // left to show.
    ASSERT_TRUE(holding.holdDisplay());
    // Holds the reader in the next frame it judges as the play's, and tells
    // when, once let go, it has judged a picture of the jump as the run's.
    struct {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = true;
        bool holding = false;
        bool open = false;
        bool jumpJudged = false;
    } gate;
    client->setFrameJudgedHookForTest([&](const MediaFrame& frame, bool ofRunInForce) {
        std::unique_lock<std::mutex> lock(gate.mutex);
        if (!ofRunInForce) {
            return;
        }
        if (gate.armed) {
            gate.armed = false;
            gate.holding = true;
            gate.changed.notify_all();
            gate.changed.wait(lock, [&] { return gate.open; });
        } else if (gate.open && frame.timeStamp() <= kJumpMs) {
            gate.jumpJudged = true;
            gate.changed.notify_all();
        }
    });
    auto letReaderGo = [&] {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    };
    // The reader goes on, and the hook is gone before the gate is.
    struct OpenAtEnd {
        std::function<void()> open;
        PlaybackClient* client;
        ~OpenAtEnd() {
            open();
            client->setFrameJudgedHookForTest(nullptr);
        }
    } openAtEnd{letReaderGo, client};

    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, kWait, [&] { return gate.holding; })) << "no frame read";
    }
    const size_t mark = holding.shown.size();
    auto asked = std::async(std::launch::async, [&] { client->jump(BitMask32(0x1), BitMask32(0), jumpTo, 0); });
    // The jump has emptied the queue once the play is no longer in force
    // (its requests reach the DVR only once the reader goes on).
    ASSERT_TRUE(test_support::Eventually([&] { return !client->isPlayingForTest(); })) << "the jump did not go out";
    letReaderGo();
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, kWait, [&] { return gate.jumpJudged; })) << "the jump shows nothing";
    }
    holding.release();
    asked.get();
    // The display hands on in the order queued: the frame held up, if at
    // all, before the jump's picture.
    ASSERT_TRUE(holding.shown.waitFor(
        [&](const std::vector<Paced>& all) {
            return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end(),
                               [&](const Paced& p) { return p.timeStampMs == kJumpMs; });
        },
        kWait))
        << "the jump's picture is not shown";
    const std::vector<Paced> all = holding.shown.all();
    ASSERT_GT(all.size(), mark);
    EXPECT_EQ(all[mark].timeStampMs, kJumpMs)
        << "a picture of the play was shown after the jump: " << static_cast<int64_t>(all[mark].timeStampMs - kJumpMs)
        << " ms on";
}

// Channels 0 and 1 at 25 pictures a second, a key frame opening every sixth
// second from 10:00: a play after a pause, either way, goes on at the paused
// picture. The DVR goes back there from the key frame at or before it in the
// play's direction and sends every frame from there: those up to the paused
// picture are handed on at once (on the pacers' clock, at the moment of the
// first), and the play is paced from the paused picture, each frame by its
// time from it.
TEST_F(PlaybackClientJumps, APlayAfterAPauseGoesOnAtThePausedPicture) {
    constexpr unsigned kPerSecond = 25;
    constexpr int64_t kKeyEvery = 6;
    constexpr int64_t kFrameMs = 1000 / kPerSecond;
    constexpr int64_t kPlayedMs = 2000;
    const BitMask32 channels(0x3);
    legacypeer::Script script;
    script.continuous = {kTenOClock, kTenOClock + 3600, kPerSecond, 0x3, 1, static_cast<unsigned>(kKeyEvery)};
    peer.setScript(script);
    client = PlaybackClientPool::instance()->consume(&holding);
    ASSERT_TRUE(client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
    TimeTable table;
    client->requestTimeTable(Date(2024, 3, 1), channels, table);
    // The second of a stamp, and the key frames' seconds around it.
    const auto secondOf = [](uint64_t stampMs) { return static_cast<int64_t>(stampMs / 1000); };
    const auto keyAtOrBefore = [](int64_t second) { return second - (second - kTenOClock) % kKeyEvery; };
    const auto keyAtOrAfter = [&](int64_t second) {
        return keyAtOrBefore(second) + ((second - kTenOClock) % kKeyEvery == 0 ? 0 : kKeyEvery);
    };
    // Plays until the play has shown kPlayedMs past `from` in its direction.
    const auto playPast = [&](bool forward, uint64_t from) {
        client->play(channels, BitMask32(0), forward ? PlaySpeed::Forward() : PlaySpeed::Backward());
        return holding.shown.waitFor(
            [&](const std::vector<Paced>& all) {
                return !all.empty() && (forward ? all.back().timeStampMs >= from + kPlayedMs
                                                : all.back().timeStampMs + kPlayedMs <= from);
            },
            kWait);
    };
    client->jump(channels, BitMask32(0), DateTime(Date(2024, 3, 1), Time(10, 30, 3, 0)), 0);
    ASSERT_TRUE(playPast(true, (kTenOClock + 1803) * 1000));
    for (const bool forward : {true, false, true}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        client->pause();
        const size_t start = holding.shown.size();
        ASSERT_GT(start, 0u);
        const uint64_t pausedMs = holding.shown.all().back().timeStampMs;
        ASSERT_TRUE(playPast(forward, pausedMs)) << "the play after the pause stopped";
        const std::vector<Paced> all = holding.shown.all();
        const Paced& first = all[start];
        const int64_t paused = secondOf(pausedMs);
        EXPECT_EQ(secondOf(first.timeStampMs), forward ? keyAtOrBefore(paused) : keyAtOrAfter(paused))
            << "not from the key frame of the paused picture";
        for (size_t i = start; i < all.size(); ++i) {
            const int64_t past = forward ? static_cast<int64_t>(all[i].timeStampMs - pausedMs)
                                         : static_cast<int64_t>(pausedMs - all[i].timeStampMs);
            const int64_t atMs = (all[i].atUs - first.atUs) / 1000;
            if (past <= 0) {
                ASSERT_EQ(atMs, 0) << "a frame up to the paused picture paced, " << -past << " ms before it";
            } else {
                // Handed on 50 ms before it is due, from the first frame past
                // the paused picture.
                ASSERT_LE(atMs, past) << past << " ms past the paused picture";
                ASSERT_GE(atMs, past - kFrameMs - LegacyPacing::leadMs) << past << " ms past the paused picture";
            }
        }
    }
}

// A play that goes on after a time table's fetch, or over a connection made
// afresh because the DVR never answered the pause of a play asked in place of
// the running one, goes on at the picture shown last, inside its second: a
// jump names whole seconds, so the DVR sends again the pictures between the
// one it is put at and the one shown. Those come at once, as after a pause
// (on the pacers' clock, at the moment of the first), and from the picture
// after the shown one every picture comes once, paced, none left out: forward
// none of the shown second's is paced again, backward none between the shown
// one and the second's start is passed over. Five pictures a second; the
// shown picture is the fourth of its second.
TEST_F(PlaybackClientJumps, APlayGoesOnAtTheShownPictureAfterAFetchOrOverANewConnection) {
    constexpr uint64_t kFrameMs = 200;
    constexpr uint64_t kPlayedMs = 2000;
    enum class GoesOnAfter { Fetch, NewConnection };
    struct Case {
        const char* name;
        GoesOnAfter after;
        bool forward;
    };
    const Case cases[] = {
        {"a fetch, forward", GoesOnAfter::Fetch, true},
        {"a fetch, backward", GoesOnAfter::Fetch, false},
        {"a new connection, forward", GoesOnAfter::NewConnection, true},
        {"a new connection, backward", GoesOnAfter::NewConnection, false},
    };
    // Each case on a client of its own; one that fails leaves the next to run.
    const auto goesOn = [&](const Case& c) {
        if (client != nullptr) {
            client->joinMediaDisplayThread();
            client->clearListener();
            client->disconnect();
            PlaybackClientPool::instance()->release(client);
            client = nullptr;
        }
        HoldingListener listener{clock};
        const LetGo letGo{listener, client};
        legacypeer::Script script;
        script.continuous = {kTenOClock, kTenOClock + 3600, 5, 0x1};
        // The pause asked with the play in place of the running one.
        script.pauseAnswersDropped = c.after == GoesOnAfter::NewConnection ? 1 : 0;
        peer.setScript(script);
        const size_t connection = peer.connectionCount();
        client = PlaybackClientPool::instance()->consume(&listener);
        ASSERT_TRUE(client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
        TimeTable table;
        client->requestTimeTable(Date(2024, 3, 1), BitMask32(0x1), table);
        const PlaySpeed speed = c.forward ? PlaySpeed::Forward() : PlaySpeed::Backward();
        // 10:30:02.6 forward, 10:29:57.4 backward.
        const uint64_t shownMs = c.forward ? kJumpMs + 2600 : kJumpMs - 2600;
        listener.holdAt(shownMs);
        client->jump(BitMask32(0x1), BitMask32(0), jumpTo, 0);
        client->play(BitMask32(0x1), BitMask32(0), speed);
        ASSERT_TRUE(listener.waitHeld()) << "the play does not reach the picture";

        std::future<void> asked;
        if (c.after == GoesOnAfter::Fetch) {
            TimeTable fetched;
            client->requestTimeTable(Date(2024, 3, 1), BitMask32(0x1), fetched);
            ASSERT_EQ(fetched.channels().asUint32(), 0x1u) << "the table did not come";
        } else {
            // Returns once the held picture has been handed on.
            asked = std::async(std::launch::async, [&] { client->play(BitMask32(0x1), BitMask32(0), speed); });
            ASSERT_TRUE(peer.waitForLogins(connection + 2, kWait)) << "the connection was not made afresh";
        }
        // The jump back and the play on the connection in use.
        ASSERT_TRUE(peer.waitForRequest(peer.connectionCount() - 1, kPlayRequest, c.after == GoesOnAfter::Fetch ? 4 : 2,
                                        kWait));
        const size_t mark = listener.shown.size();
        listener.release();
        if (asked.valid()) asked.get();
        ASSERT_TRUE(listener.shown.waitFor(
            [&](const std::vector<Paced>& all) {
                return all.size() > mark && (c.forward ? all.back().timeStampMs >= shownMs + kPlayedMs
                                                       : all.back().timeStampMs + kPlayedMs <= shownMs);
            },
            kWait))
            << "the play does not go on";
        std::vector<Paced> all = listener.shown.all();
        ASSERT_EQ(all[mark - 1].timeStampMs, shownMs);
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(mark));
        uint64_t expected = shownMs;
        for (const Paced& p : all) {
            const int64_t past = c.forward ? static_cast<int64_t>(p.timeStampMs - shownMs)
                                           : static_cast<int64_t>(shownMs - p.timeStampMs);
            const int64_t atMs = (p.atUs - all.front().atUs) / 1000;
            if (past <= 0) {
                ASSERT_EQ(atMs, 0) << "a picture up to the shown one paced, " << -past << " ms before it";
                continue;
            }
            expected = c.forward ? expected + kFrameMs : expected - kFrameMs;
            // Before it: a picture twice; beyond it: pictures left out.
            ASSERT_EQ(p.timeStampMs, expected) << "came " << past << " ms past the shown picture";
            ASSERT_LE(atMs, past) << past << " ms past the shown picture";
            ASSERT_GE(atMs, past - static_cast<int64_t>(kFrameMs) - LegacyPacing::leadMs)
                << past << " ms past the shown picture";
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        goesOn(c);
    }
}

// Four channels at 25 pictures a second, a key frame opening every twelfth
// second: a jump to the 11th second reads from the key frame, and the DVR
// sends the 1,100 frames before the time's unshown. They cost the display no
// rest of its own, so the jump's picture comes as soon as they are read
// (at 10 ms a step, they would hold it 11 s).
TEST_F(PlaybackClientJumps, AJumpsPictureComesOnceTheFramesBeforeItAreRead) {
    constexpr auto kWithin = std::chrono::milliseconds(3000);
    const BitMask32 channels(0xF);
    legacypeer::Script script;
    script.continuous = {kTenOClock, kTenOClock + 3600, 25, 0xF, 1, 12};
    peer.setScript(script);
    client = PlaybackClientPool::instance()->consume(&holding);
    ASSERT_TRUE(client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
    TimeTable table;
    client->requestTimeTable(Date(2024, 3, 1), channels, table);
    const auto asked = std::chrono::steady_clock::now();
    client->jump(channels, BitMask32(0), DateTime(Date(2024, 3, 1), Time(10, 0, 11, 0)), 0);
    ASSERT_TRUE(holding.shown.waitForCount(4, kWait)) << "the jump shows nothing";
    EXPECT_LE(std::chrono::steady_clock::now() - asked, kWithin);
    for (const Paced& p : holding.shown.all()) {
        EXPECT_EQ(p.timeStampMs, static_cast<uint64_t>(kTenOClock + 11) * 1000) << "channel " << p.channel;
    }
}

// A listener whose reports of the 3rd to the 5th picture throw something
// that is no standard exception.
class OddlyThrowingListener : public PacedListener {
public:
    using PacedListener::PacedListener;
    void playbackClientVideoFrameReceived(PlaybackClient* client, int channel, const DateTime* time,
                                          const uint8_t* payload, uint32_t length, bool isKey, uint16_t width,
                                          uint16_t height, uint32_t syncKeyID, uint16_t syncIndex, uint64_t timeStamp,
                                          uint32_t timeStampScale, uint32_t codec) override {
        PacedListener::playbackClientVideoFrameReceived(client, channel, time, payload, length, isKey, width, height,
                                                        syncKeyID, syncIndex, timeStamp, timeStampScale, codec);
        const size_t nth = shown.size();
        if (nth >= 3 && nth <= 5) throw static_cast<int>(nth);
    }
};

// Whatever a picture's report throws, only that picture is lost: the play
// goes on.
TEST_F(PlaybackClientPacing, AReportThrowingAnythingLosesOnlyItsPicture) {
    OddlyThrowingListener throwing{clock};
    legacypeer::Script script;
    script.frameSpacingMs = 200;
    script.framesPerChannel = 30;
    peer.setScript(script);
    client = PlaybackClientPool::instance()->consume(&throwing);
    ASSERT_TRUE(client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
    client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward());
    EXPECT_TRUE(throwing.shown.waitForCount(30, kPlayWait)) << throwing.shown.size() << " pictures";
    client->joinMediaDisplayThread();
    client->clearListener();
}

TEST(PlaybackClientPool, ReleaseKeepsClientsForReuseInReleaseOrder) {
    RecordingListener listener;
    PlaybackClientPool* pool = PlaybackClientPool::instance();
    pool->shutdown();  // no client left idle by an earlier test
    PlaybackClient* a = pool->consume(&listener);
    PlaybackClient* b = pool->consume(&listener);
    EXPECT_NE(a, b);
    pool->release(b);
    pool->release(a);
    // Twice, and a client the pool never handed out: nothing changes.
    pool->release(b);
    pool->release(nullptr);
    PlaybackClient* first = pool->consume(&listener);
    PlaybackClient* second = pool->consume(&listener);
    PlaybackClient* third = pool->consume(&listener);
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    EXPECT_NE(third, a);
    EXPECT_NE(third, b);
    for (PlaybackClient* client : {first, second, third}) {
        pool->release(client);
    }
    // The clients this test made are no other test's to reuse in turn.
    pool->shutdown();
}

}  // namespace
