#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "tests/networkkit/protocol/HookLog.h"
#include "simulators/legacy/LegacyPeer.h"
#include "simulators/WireBytes.h"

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
            line += " " + text(d);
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
