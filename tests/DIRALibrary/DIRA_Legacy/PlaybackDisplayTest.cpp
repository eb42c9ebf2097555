/*
 * Drives a pooled PlaybackClient against a simulated DVR on the loopback address and checks both
 * ends: the requests the peer received, and the frames and pause reports the listener was given. A
 * typical test scripts the peer, connects, sends a play, step or jump, and then waits for a count
 * of requests or frames before it reads them, because the answers arrive while the test goes on.
 * The client pool is shared by the whole process, so the fixture empties it first and hands its
 * client back in a neutral state. A listener must outlive the display that calls it, so display
 * threads are joined before a listener goes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "simulators/legacy/LegacyPeer.h"
#include "simulators/WireBytes.h"
#include "tests/support/Recorder.h"

using namespace Legacy;

namespace {

using Clock = std::chrono::steady_clock;
// Upper limit for one wait, not a delay that the tests count on. It is generous so that a loaded
// machine does not fail a test that is merely slow.
constexpr auto kDisplayWait = std::chrono::milliseconds(30000);
constexpr uint16_t kTimeTableType = 0x202;
constexpr uint16_t kPlayType = 0x206;
// Used in both directions: the client asks for a pause with this type, and the tests send the
// DVR's own pause to the client with it.
constexpr uint16_t kPauseRequest = 0x207;


// One displayed frame. The arrival time is taken inside the callback, so the gaps between entries
// show the client's pacing and not when the test got round to reading them.
struct Shown {
    Clock::time_point at;
    int channel;
    uint64_t timeStamp;  // milliseconds (scale 1000)
    int second;
};

// Keeps every displayed frame and pause report with the time it came.
class DisplayListener : public IPlaybackClientListener {
public:
    void playbackClientDisconnected(PlaybackClient*, int, int) override {}
    void playbackClientPlaybackStarted(PlaybackClient*, int) override {}
    void playbackClientVideoFrameReceived(PlaybackClient*, int channel, const DateTime* time, const uint8_t*, uint32_t,
                                          bool, uint16_t, uint16_t, uint32_t, uint16_t, uint64_t timeStamp, uint32_t,
                                          uint32_t) override {
        // The DateTime is read here, during the call, and only the plain number is kept, so
        // nothing in the record depends on how long the pointer stays valid.
        _shown.add({Clock::now(), channel, timeStamp, time->second()});
    }
    void playbackClientAudioFrameReceived(PlaybackClient*, MediaFrame*) override {}
    void playbackClientPaused(int reason) override { _pauses.add(reason); }
    void playbackClientEventListReceived(PlaybackClient*, const EventList*) override {}
    void playbackClientEventCalendarReceived(PlaybackClient*, const std::list<Date>*) override {}

    // Counts run from the listener's construction, not from the last wait: after three frames,
    // waiting for three more means waitFrames(6). The result is false when the time runs out, so
    // callers assert it.
    bool waitFrames(size_t count) { return _shown.waitForCount(count, kDisplayWait); }
    bool waitPauses(size_t count) { return _pauses.waitForCount(count, kDisplayWait); }
    std::vector<Shown> frames() { return _shown.all(); }
    std::vector<int> pauseReports() { return _pauses.all(); }

private:
    test_support::Recorder<Shown> _shown;
    test_support::Recorder<int> _pauses;
};

// Holds one peer, one listener and one client for a test. The client stays null until a test takes
// it from the pool, and teardown relies on that to tell whether there is anything to give back.
class PlaybackDisplayTest : public ::testing::Test {
protected:
    // Each test starts from an empty pool: what it reuses is its own client.
    PlaybackDisplayTest() { PlaybackClientPool::instance()->shutdown(); }
    ~PlaybackDisplayTest() override {
        if (client != nullptr) {
            // The pool hands the client to later tests as it is left.
            client->setNoDelay(false);
            // The order matters: the display is joined while the listener still exists, the
            // connection is closed next, and only then may the pool give the client to someone
            // else. Some tests have disconnected already, so this disconnect may be a second one.
            client->joinMediaDisplayThread();
            client->disconnect();
            PlaybackClientPool::instance()->release(client);
        }
        peer.stop();
    }

    // The script is set before connecting so that it governs the connection from its start. The
    // function returns void because ASSERT_TRUE leaves it with a plain return.
    void connect(const legacypeer::Script& script) {
        peer.setScript(script);
        client = PlaybackClientPool::instance()->consume(&listener);
        ASSERT_TRUE(client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
        TimeTable table;
        // Loads the table for 1 March 2024 and channels 0 and 1 up front. Jumps within that day
        // then need no table request, which the jump test relies on when it counts them.
        client->requestTimeTable(Date(2024, 3, 1), BitMask32(0x3), table);
    }

    // Returns the payloads of one request type in the order the peer lists them. It looks at
    // connection 0 alone, so a test that connects more than once has to ask the peer by connection
    // index.
    std::vector<std::string> requestsOf(uint16_t type) {
        std::vector<std::string> out;
        for (const auto& r : peer.requests(0)) {
            if (r.type == type) out.push_back(r.payload);
        }
        return out;
    }

    legacypeer::LegacyPeer peer;
    DisplayListener listener;
    PlaybackClient* client = nullptr;
};

// The expected values fit a whole number of microseconds per tick, computed first and then
// multiplied. For 90000/90000 that is 1000000 / 90000 = 11, times 90000 = 990000, not a full
// second. A scale above 1000000 gives 0 per tick, hence 0 for 7/1000001, and a scale of 0 must
// give 0 without dividing.
TEST(PlaybackClientTimeStamps, MicrosecondsByScale) {
    const struct {
        uint64_t timeStamp;
        uint32_t scale;
        uint64_t micros;
    } cases[] = {
        {0, 1000, 0},    {5, 0, 0},       {5, 1000, 5000}, {90000, 90000, 990000},
        {7, 1000000, 7}, {7, 1000001, 0}, {3, 1, 3000000}, {1000, 3, 333333000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaybackClient::timeStampToMicroseconds(c.timeStamp, c.scale), c.micros)
            << c.timeStamp << "/" << c.scale;
    }
}

// Recording time covered against wall-clock time, over a few seconds of
// frames sent as fast as the client reads them.
class PlaybackPace : public PlaybackDisplayTest, public ::testing::WithParamInterface<int> {};

// The spacing grows with the speed, so the wall-clock gap stays at 50 ms: at speed 3 the frames
// are 150 ms apart in the recording and 150 / 3 = 50 ms apart on display. The run therefore takes
// about as long at each speed.
TEST_P(PlaybackPace, ForwardFollowsTheSpeed) {
    const int speed = GetParam();
    const int effective = speed;
    legacypeer::Script script;
    script.frameSpacingMs = 50 * static_cast<uint32_t>(effective);
    script.framesPerChannel = 90;
    connect(script);
    client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward(speed));
    ASSERT_TRUE(listener.waitFrames(90));
    const std::vector<Shown> shown = listener.frames();
    for (size_t i = 1; i < shown.size(); ++i) {
        // Strictly rising stamps also keep the unsigned subtraction below from wrapping.
        ASSERT_GT(shown[i].timeStamp, shown[i - 1].timeStamp) << i;
    }
    // The first frames set the reference; measure behind them.
    const Shown& first = shown[10];
    const Shown& last = shown.back();
    // From index 10 to index 89 there are 79 gaps of 50 ms, so the expected time is 3950 ms and
    // the 10 percent tolerance allows 395 ms either way.
    const double media = static_cast<double>(last.timeStamp - first.timeStamp) / effective;
    const double wall = std::chrono::duration<double, std::milli>(last.at - first.at).count();
    EXPECT_NEAR(wall, media, media * 0.10) << "speed " << speed;
}

INSTANTIATE_TEST_SUITE_P(Speeds, PlaybackPace, ::testing::Values(1, 3, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Puts the speed in the test name; the default suffix would be the
                             // index in the value list.
                             return "speed" + std::to_string(info.param);
                         });

// Six frames 40 ms apart run from 1000 to 1200, and a backward play has to show them from 1200
// down. Mask 0x2 has bit 1 set, which is why the frames must report channel 1.
TEST_F(PlaybackDisplayTest, BackwardShowsLatestFirst) {
    legacypeer::Script script;
    script.frameSpacingMs = 40;
    script.framesPerChannel = 6;
    connect(script);
    client->play(BitMask32(0x2), BitMask32(0), PlaySpeed::Backward(1));
    // Backward speeds are kept as negative numbers, while the request carries direction and speed
    // as separate words.
    EXPECT_EQ(client->speedForTest(), -1);
    ASSERT_TRUE(listener.waitFrames(6));
    const std::vector<std::string> plays = requestsOf(kPlayType);
    ASSERT_EQ(plays.size(), 1u);
    // The payload is read as big-endian words at byte offsets. In these tests the word at 0 is 1
    // for a play, 2 for a step and 3 for a jump; 20 holds the channel mask, 24 is 2 for backward,
    // and 28 is the speed, or the section in a jump.
    EXPECT_EQ(wire::getBE<uint32_t>(plays[0], 0), 1u);
    EXPECT_EQ(wire::getBE<uint32_t>(plays[0], 20), 0x2u);
    EXPECT_EQ(wire::getBE<uint32_t>(plays[0], 24), 2u);
    EXPECT_EQ(wire::getBE<uint32_t>(plays[0], 28), 1u);
    std::vector<uint64_t> stamps;
    for (const Shown& s : listener.frames()) {
        EXPECT_EQ(s.channel, 1);
        stamps.push_back(s.timeStamp);
    }
    EXPECT_EQ(stamps, (std::vector<uint64_t>{1200, 1160, 1120, 1080, 1040, 1000}));
}

TEST_F(PlaybackDisplayTest, SecondPlayWaitsForThePauseAnswer) {
    legacypeer::Script script;
    script.frameSpacingMs = 40;
    script.framesPerChannel = 3;
    connect(script);
    client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward(1));
    ASSERT_TRUE(listener.waitFrames(3));
    client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward(2));
    // The new speed is in force as soon as play returns, even though its request is still held
    // back for the pause answer.
    EXPECT_EQ(client->speedForTest(), 2);
    // Pause first, carrying the last shown position; the held play follows
    // the pause answer.
    ASSERT_TRUE(peer.waitForRequest(0, kPlayType, 2, kDisplayWait));
    const auto requests = peer.requests(0);
    std::vector<uint16_t> order;
    for (const auto& r : requests) {
        if (r.type == kPlayType || r.type == kPauseRequest) order.push_back(r.type);
    }
    EXPECT_EQ(order, (std::vector<uint16_t>{kPlayType, kPauseRequest, kPlayType}));
    const std::vector<std::string> pauses = requestsOf(kPauseRequest);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(wire::getBE<uint32_t>(pauses[0], 0), 1u);
    // Positions count from zero, so three shown frames give position 2.
    EXPECT_EQ(wire::getBE<uint32_t>(pauses[0], 4), 2u);  // the third frame
    EXPECT_EQ(wire::getBE<uint32_t>(requestsOf(kPlayType)[1], 28), 2u);
    // Three frames of the first play and three of the second.
    ASSERT_TRUE(listener.waitFrames(6));
    EXPECT_TRUE(client->isPlayingForTest());
    // The answer that released the held play is no pause for the listener.
    EXPECT_TRUE(listener.pauseReports().empty());

    // A pause of its own is reported after the frames before it.
    client->pause();
    ASSERT_TRUE(listener.waitPauses(1));
    // The reason tells the pauses apart: 4 here for a requested pause, 2 after a jump and 9 for
    // the one the tests send as the DVR's own.
    EXPECT_EQ(listener.pauseReports(), std::vector<int>{4});
    EXPECT_EQ(client->speedForTest(), 0);
    EXPECT_FALSE(client->isPlayingForTest());
}

TEST_F(PlaybackDisplayTest, StepSendsOneFrameAndKeepsTheSpeed) {
    legacypeer::Script script;
    connect(script);
    // The last argument is the direction: false makes the word at 24 the same 2 that a backward
    // play sends.
    client->step(BitMask32(0x1), BitMask32(0), false);
    ASSERT_TRUE(listener.waitFrames(1));
    const std::vector<std::string> plays = requestsOf(kPlayType);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(wire::getBE<uint32_t>(plays[0], 0), 2u);
    EXPECT_EQ(wire::getBE<uint32_t>(plays[0], 24), 2u);
    EXPECT_EQ(wire::getBE<uint32_t>(plays[0], 28), 1u);
    // 1900-01-01 00:00:00 to 2100-12-31 23:59:59.
    EXPECT_EQ(plays[0].substr(4, 4), std::string("\x07\x6c\x01\x01", 4));
    EXPECT_EQ(plays[0].substr(12, 4), std::string("\x08\x34\x0c\x1f", 4));
    // A step asks the DVR for speed 1 but leaves the client's own speed at 0, since no play is in
    // force.
    EXPECT_EQ(client->speedForTest(), 0);
    EXPECT_EQ(listener.frames().front().timeStamp, 1000u);
}

TEST_F(PlaybackDisplayTest, JumpChoosesTheSectionThatRecordedTheTime) {
    legacypeer::Script script;
    connect(script);
    const size_t tablesBefore = requestsOf(kTimeTableType).size();
    // The section sent depends on the time as well as on the section asked for. Section 0 goes out
    // as 2 at 10:30, as 1 at 12:30 and as 0 at 15:30, while at 10:30 section 1 goes out as 2 and
    // section 2 as 0.
    const struct {
        int hour;
        uint32_t channels;
        int section;
        uint32_t sent;
    } cases[] = {
        {10, 0x1, 0, 2}, {12, 0x1, 0, 1}, {8, 0x3, 0, 1}, {10, 0x1, 1, 2}, {10, 0x1, 2, 0}, {15, 0x1, 0, 0},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        client->jump(BitMask32(c.channels), BitMask32(0), DateTime(2024, 3, 1, c.hour, 30, 0, 0), c.section);
        ++n;
        // Jumps share the play request type, so waiting for the n-th one ensures that the last
        // payload belongs to this jump and not to the one before.
        ASSERT_TRUE(peer.waitForRequest(0, kPlayType, n, kDisplayWait));
        const std::string jump = requestsOf(kPlayType).back();
        EXPECT_EQ(wire::getBE<uint32_t>(jump, 0), 3u);
        EXPECT_EQ(wire::getBE<uint32_t>(jump, 28), c.sent) << c.hour << " " << c.section;
        EXPECT_EQ(client->speedForTest(), 0);
    }
    // The day's table was there: no further request.
    EXPECT_EQ(requestsOf(kTimeTableType).size(), tablesBefore);
    // Frames after a jump are shown.
    ASSERT_TRUE(listener.waitFrames(1));

    // Another day: its table is fetched first.
    client->jump(BitMask32(0x1), BitMask32(0), DateTime(2024, 3, 15, 10, 30, 0, 0), 0);
    // Read without a wait: the table request must have reached the peer by the time jump returns.
    EXPECT_EQ(requestsOf(kTimeTableType).size(), tablesBefore + 1);
    EXPECT_TRUE(client->timeTableCovers(Interval(Date(2024, 3, 15)), BitMask32(0x1)));
}

TEST_F(PlaybackDisplayTest, ChangeChannelsReplaysOnlyWhilePlaying) {
    legacypeer::Script script;
    script.framesPerChannel = 2;
    script.frameSpacingMs = 40;
    connect(script);
    // Nothing is playing yet, so this must send no request. The check for exactly one play request
    // further down proves it, because a replay sent here would have arrived before that play.
    client->changeChannels(BitMask32(0x1));
    client->play(BitMask32(0x3), BitMask32(0), PlaySpeed::Forward(1));
    ASSERT_TRUE(peer.waitForRequest(0, kPlayType, 1, kDisplayWait));
    EXPECT_EQ(requestsOf(kPlayType).size(), 1u);
    client->changeChannels(BitMask32(0x2));
    ASSERT_TRUE(peer.waitForRequest(0, kPlayType, 2, kDisplayWait));
    std::string replay = requestsOf(kPlayType).back();
    // The replay carries the new mask and keeps speed 1. The word at 32 is all ones for the change
    // from 0x3 to 0x2, and 0 for the change back to 0x3.
    EXPECT_EQ(wire::getBE<uint32_t>(replay, 20), 0x2u);
    EXPECT_EQ(wire::getBE<uint32_t>(replay, 28), 1u);
    EXPECT_EQ(wire::getBE<uint32_t>(replay, 32), 0xFFFFFFFFu);
    client->changeChannels(BitMask32(0x3));
    ASSERT_TRUE(peer.waitForRequest(0, kPlayType, 3, kDisplayWait));
    replay = requestsOf(kPlayType).back();
    EXPECT_EQ(wire::getBE<uint32_t>(replay, 32), 0u);
}

TEST_F(PlaybackDisplayTest, UnaskedPauseIsReportedAndEndsTheDisplay) {
    legacypeer::Script script;
    script.framesPerChannel = 4;
    script.frameSpacingMs = 40;
    connect(script);
    client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward(1));
    ASSERT_TRUE(listener.waitFrames(4));
    // The DVR stops on its own (end of the recording).
    peer.sendFrame(0, kPauseRequest, std::string("\0\0\0\x09", 4));
    ASSERT_TRUE(listener.waitPauses(1));
    EXPECT_EQ(listener.pauseReports(), std::vector<int>{9});
    EXPECT_EQ(listener.frames().size(), 4u);
    EXPECT_FALSE(client->isPlayingForTest());

    // A step starts the display again.
    client->step(BitMask32(0x1), BitMask32(0), true);
    ASSERT_TRUE(listener.waitFrames(5));
    // No play is in force since the DVR's own pause: a jump goes out alone.
    client->jump(BitMask32(0x1), BitMask32(0), DateTime(2024, 3, 1, 10, 30, 0, 0), 0);
    // The third request of this type, after the play and the step.
    ASSERT_TRUE(peer.waitForRequest(0, kPlayType, 3, kDisplayWait));
    EXPECT_EQ(requestsOf(kPauseRequest), std::vector<std::string>{});
}

// The DVR answers a jump with its pictures and a pause, and a pause request
// with a pause; it reads requests in order, so such an answer may arrive
// after the client has sent its next request. A pause answering a request
// that a later one replaced must not end the later one's display.
TEST_F(PlaybackDisplayTest, PauseAnsweringAReplacedRequestEndsNothing) {
    enum Action { Jump, Play, FasterPlay, StepForward, Pause, WaitPlayFrames, WaitPause };
    const struct {
        // In the cases below a jump or a step shows one frame and a play shows three, so "1 + 3"
        // is a jump followed by a play. The two flags choose whether the peer's pause answer
        // crosses the client's next request.
        const char* name;
        bool jumpCrosses;
        bool pauseCrosses;
        std::vector<Action> actions;
        size_t frames;            // shown by the end
        bool exact;               // else at least: what arrived before a pause request may be dropped by it
        std::vector<int> pauses;  // reported; 9 is the DVR's own closing pause
    } cases[] = {
        {"jump, its pause after the play", true, false, {Jump, Play}, 1 + 3, true, {9}},
        {"jump, its pause before the play", false, false, {Jump, WaitPause, Play}, 1 + 3, true, {2, 9}},
        {"jump, its pause after a step", true, false, {Jump, StepForward}, 1 + 1, true, {9}},
        {"jump, play, then a play replacing it", true, false, {Jump, Play, FasterPlay}, 3, false, {9}},
        {"pause, its answer after the play", false, true, {Play, WaitPlayFrames, Pause, Play}, 3 + 3, true, {9}},
        // The jump's own pause ends its display: nothing is shown after it.
        {"pause, its answer after a jump", false, true, {Play, WaitPlayFrames, Pause, Jump}, 3 + 1, true, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        legacypeer::Script script;
        // The action loop adds 3 to its count for each play, so the two numbers must change
        // together.
        script.framesPerChannel = 3;
        script.frameSpacingMs = 40;
        script.jumpAnswerCrossesNextRequest = c.jumpCrosses;
        script.pauseAnswerCrossesNextRequest = c.pauseCrosses;
        script.fault = legacypeer::Fault::RandomSplit;
        peer.setScript(script);
        DisplayListener shown;
        // Only the first round takes a client from the pool. Later rounds reopen the same one with
        // their own listener, and the fixture releases it at the end.
        if (client == nullptr) {
            client = PlaybackClientPool::instance()->consume(&shown);
        } else {
            client->open(&shown);
        }
        // Ends this round's display and connection before its listener goes.
        struct Round {
            PlaybackClient* client;
            ~Round() {
                client->joinMediaDisplayThread();
                client->disconnect();
                client->clearListener();
            }
        } round{client};
        ASSERT_TRUE(client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
        // Each round opens a new connection on the same peer, so its requests are found under the
        // newest index.
        const size_t connection = peer.connectionCount() - 1;
        // The day's table is there: a jump sends nothing else first.
        TimeTable table;
        client->requestTimeTable(Date(2024, 3, 1), BitMask32(0x1), table);
        // Pacing is not under test here, so frames are shown without delay and the rounds stay
        // short.
        client->setNoDelay(true);
        size_t played = 0;
        size_t playRequests = 0;
        for (const Action action : c.actions) {
            switch (action) {
                case Jump:
                    client->jump(BitMask32(0x1), BitMask32(0), DateTime(2024, 3, 1, 10, 30, 0, 0), 0);
                    ++playRequests;
                    break;
                case Play:
                case FasterPlay:
                    client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward(action == Play ? 1 : 2));
                    played += 3;
                    ++playRequests;
                    break;
                case StepForward:
                    client->step(BitMask32(0x1), BitMask32(0), true);
                    ++playRequests;
                    break;
                case Pause:
                    client->pause();
                    break;
                case WaitPlayFrames:
                    // Counts frames of plays alone. That is enough because the cases that use this
                    // wait have no jump or step before it.
                    ASSERT_TRUE(shown.waitFrames(played));
                    break;
                case WaitPause:
                    ASSERT_TRUE(shown.waitPauses(1));
                    break;
            }
        }
        if (c.pauses.back() == 9) {
            // Every request went out and was answered (a held play after its
            // pause answer): the DVR's own pause comes behind all of it.
            ASSERT_TRUE(peer.waitForRequest(connection, kPlayType, playRequests, kDisplayWait));
            // The expected frames must be on display before the closing pause is sent, so that
            // this pause cannot be what cuts them short.
            ASSERT_TRUE(shown.waitFrames(c.frames));
            peer.sendFrame(connection, kPauseRequest, std::string("\0\0\0\x09", 4));
        }
        ASSERT_TRUE(shown.waitPauses(c.pauses.size()));
        // The whole list is compared, so a pause report that belonged to a replaced request would
        // show up as an extra entry.
        EXPECT_EQ(shown.pauseReports(), c.pauses);
        if (c.exact) {
            EXPECT_EQ(shown.frames().size(), c.frames);
        } else {
            EXPECT_GE(shown.frames().size(), c.frames);
        }
        EXPECT_TRUE(peer.violations().empty());
    }
}

TEST_F(PlaybackDisplayTest, ReopenDuringPlaybackWaitsForTheOldDisplay) {
    legacypeer::Script script;
    // 200 frames at 40 ms make 8 seconds of recording, so the display is still busy when the test
    // disconnects after two frames.
    script.framesPerChannel = 200;
    script.frameSpacingMs = 40;
    connect(script);
    client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward(1));
    ASSERT_TRUE(listener.waitFrames(2));
    client->disconnect();
    PlaybackClientPool::instance()->release(client);
    // The old display thread may still hold a frame of the old queue.
    DisplayListener other;
    PlaybackClient* again = PlaybackClientPool::instance()->consume(&other);
    // The pool must return the same client. The test needs it to provoke the overlap, and the
    // fixture's pointer stays the right one to release.
    ASSERT_EQ(again, client);
    ASSERT_TRUE(client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
    client->step(BitMask32(0x1), BitMask32(0), true);
    ASSERT_TRUE(other.waitFrames(1));
    client->joinMediaDisplayThread();
    // The local listener is destroyed before the fixture's teardown runs, so the display is joined
    // and the client is given the fixture's listener first.
    client->open(&listener);
}

TEST_F(PlaybackDisplayTest, AReusedClientIsPacedAfterAnUnpacedUse) {
    legacypeer::Script script;
    script.framesPerChannel = 60;
    script.frameSpacingMs = 50;
    connect(script);
    // Leaves the client unpaced on release, on purpose: the second use never sets the option and
    // must still be paced.
    client->setNoDelay(true);
    client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward(1));
    ASSERT_TRUE(listener.waitFrames(60));
    client->disconnect();
    PlaybackClientPool::instance()->release(client);

    DisplayListener other;
    ASSERT_EQ(PlaybackClientPool::instance()->consume(&other), client);
    ASSERT_TRUE(client->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
    TimeTable table;
    client->requestTimeTable(Date(2024, 3, 1), BitMask32(0x1), table);
    client->play(BitMask32(0x1), BitMask32(0), PlaySpeed::Forward(1));
    ASSERT_TRUE(other.waitFrames(60));
    // Paced frames cannot come faster than their recording; unpaced ones
    // come as fast as the DVR sends them.
    const std::vector<Shown> shown = other.frames();
    const Shown& first = shown[10];
    const Shown& last = shown.back();
    const double media = static_cast<double>(last.timeStamp - first.timeStamp);
    const double wall = std::chrono::duration<double, std::milli>(last.at - first.at).count();
    // 49 gaps of 50 ms are 2450 ms of recording, so the display must take at least 1960 ms. There
    // is no upper limit, so a slow machine cannot fail the test.
    EXPECT_GE(wall, media * 0.8);
    client->joinMediaDisplayThread();
    client->open(&listener);
}

TEST_F(PlaybackDisplayTest, DisconnectDuringPlaybackReturns) {
    legacypeer::Script script;
    // 3000 frames at 40 ms are 120 seconds of recording, so a disconnect that waited for the
    // display to play out would far exceed the 2 second limit.
    script.framesPerChannel = 3000;
    script.frameSpacingMs = 40;
    connect(script);
    client->play(BitMask32(0x3), BitMask32(0), PlaySpeed::Forward(1));
    ASSERT_TRUE(listener.waitFrames(2));
    const auto start = Clock::now();
    client->disconnect();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    // A handle of -1 stands for no connection.
    EXPECT_EQ(client->handle(), -1);
}

}  // namespace
