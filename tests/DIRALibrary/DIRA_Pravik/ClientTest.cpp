// The Pravik client: its record-data and mask bookkeeping, and its result
// codes against the simulated Pravik DVR.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikclient.h"
#include "simulators/pravik/PravikPeer.h"
#include "tests/support/Eventually.h"

namespace {

using namespace Pravik;

using namespace std::chrono_literals;
using peer::PravikConnection;

// Upper limit given to the simulator's waits. The wait calls' results are checked, so an event
// that does not come within it fails the test.
constexpr auto kWait = 10s;

// ---- record data ----

std::vector<uint8_t> RecordFrame(int64_t time, uint8_t kind, const std::vector<uint8_t>& status) {
    // The wire time is 32 bits wide, so the 64-bit time is narrowed here; the cases keep their
    // times small and positive so that nothing is lost.
    return peer::pravikwire::recordStatus(static_cast<uint32_t>(time), kind, status);
}

// Reads the frame's bytes in place as the status structure and lets the client code update the
// context. The result is true for the frame of kind 0 without status bytes and false for the day
// frames, as the first test below checks.
bool Apply(PravikClientContext& context, const std::vector<uint8_t>& frame) {
    return pravikApplyRecordStatus(context, reinterpret_cast<LPPravikRecordStatusInfo>(frame.data()));
}

// The bit is the number of whole 86400-second days between recordStart and the frame's time: 14 *
// 86400 + 5 seconds after the start is five seconds into day 15, so bit 14. Any of the non-zero
// status values used here, 1 or 7, counts as recorded.
TEST(PravikRecordStatus, DayFramesSetTheirDaysBits) {
    auto context = std::make_unique<PravikClientContext>();
    // This start is not a multiple of 86400, so days run from recordStart and not from midnight
    // UTC. The frame one second earlier lies in the same UTC day and still must set no bit.
    context->recordStart = 1000000;
    struct Case {
        int64_t time;
        std::vector<uint8_t> status;
        uint32_t mask;  // after the frame
    };
    // Offset 31 * 86400 would give bit 31, which a 32-bit mask could hold, yet it must be refused
    // because a month ends at bit 30. The frame before the start must not round up to day 1
    // either.
    const Case cases[] = {
        {1000000, {1}, 1u << 0},                    // day 1
        {1000000 + 14 * 86400 + 5, {7}, 1u << 14},  // day 15
        {1000000 + 30 * 86400, {1}, 1u << 30},      // day 31
        {1000000 + 2 * 86400, {0}, 0},              // not recorded
        {1000000 + 31 * 86400, {1}, 0},             // beyond the month's 31 days
        {1000000 - 1, {1}, 0},                      // before the start
        {1000000 + 86400, {1, 1}, 0},               // not one byte
    };
    for (const Case& c : cases) {
        // Cleared before each frame so that the expected mask shows this frame's effect alone, not
        // bits left by an earlier case.
        context->recordDayMask = 0;
        EXPECT_FALSE(Apply(*context, RecordFrame(c.time, 5, c.status)));
        EXPECT_EQ(context->recordDayMask, c.mask) << c.time;
    }
    EXPECT_TRUE(Apply(*context, RecordFrame(0, 0, {})));
}

// The table has one entry per second from recordStart, and a block of 3600 is copied only if both
// its ends fit. The last block that fits starts at 90000 - 3600 = 86400; one second later it would
// need entry 90000, one past the end.
TEST(PravikRecordStatus, SecondBlocksLandWhollyInTheTableOrNotAtAll) {
    auto context = std::make_unique<PravikClientContext>();
    context->recordStart = 500000;
    struct Case {
        int64_t offset;
        bool stored;
    };
    // The last two cases lie outside on either side: one starts a second too early though most of
    // its block would fit, the other starts at 93600, wholly past the end.
    const Case cases[] = {{0, true},   {3600, true},         {90000 - 3600, true}, {90000 - 3599, false},
                          {-1, false}, {86400 + 7200, false}};
    for (const Case& c : cases) {
        std::memset(context->recordTable, 0, sizeof(context->recordTable));
        Apply(*context, RecordFrame(context->recordStart + c.offset, 0, std::vector<uint8_t>(3600, 9)));
        // Counting over the whole table also finds a block that was cut short or written at a
        // wrong place, which looking at the expected entries alone would miss.
        const auto stored = std::count(std::begin(context->recordTable), std::end(context->recordTable), 9);
        EXPECT_EQ(stored, c.stored ? 3600 : 0) << c.offset;
        if (c.stored) {
            // First and last entry of the block; together with the count of 3600 they pin the
            // block to exactly this range.
            EXPECT_EQ(context->recordTable[c.offset], 9) << c.offset;
            EXPECT_EQ(context->recordTable[c.offset + 3599], 9) << c.offset;
        }
    }
    std::memset(context->recordTable, 0, sizeof(context->recordTable));
    // Starts at entry 0 and would easily fit, so only its length of 3599 can be the reason it is
    // refused.
    Apply(*context, RecordFrame(context->recordStart, 0, std::vector<uint8_t>(3599, 9)));
    EXPECT_EQ(context->recordTable[0], 0) << "only whole hour blocks";
}

// Channels come in words of 32 bits: bit 0 of word 1 is channel 0 + 32 = 32. The setter returns
// the bits that differ from the word it held, and the switch list is built from the changed bits
// and the new state, for the main stream (0) and then for the second stream (1).
TEST(PravikMasks, ChangedBitsBecomeStartsAndStops) {
    PravikLiveSession live;
    EXPECT_EQ(live.setMainChannels(1, 0x1), 0x1u);
    EXPECT_EQ(live.setMainChannels(1, 0x1), 0u) << "the same word again changes nothing";
    const auto first = pravikVideoSwitches(1, 0x1, 0x1, 0, 0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].channel, 32);
    EXPECT_TRUE(first[0].start);
    // Main bits 1 and 2 changed and only bit 2 is now set, so channel 1 stops and channel 2
    // starts. In the second stream bit 1 changed and is set, so channel 1 starts there. The list
    // goes by channel first and by stream within a channel.
    const auto both = pravikVideoSwitches(0, 0x6, 0x4, 0x2, 0x2);
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0].channel, 1);
    EXPECT_EQ(both[0].stream, 0);
    EXPECT_FALSE(both[0].start);
    EXPECT_EQ(both[1].channel, 1);
    EXPECT_EQ(both[1].stream, 1);
    EXPECT_TRUE(both[1].start);
    EXPECT_EQ(both[2].channel, 2);
    EXPECT_TRUE(both[2].start);
}

// ---- against the simulated DVR ----

class CountingListener : public IPravikClientListener {
public:
    void onRecvLiveFrame(int, LPPravikStreamFrame) override {}
    void onRecvSearchFrame(int, LPPravikStreamFrame) override {}
    void onRecvEvent(int, const uint8_t*) override {}
    // Runs on the client's own threads while the test thread reads the count, hence the atomic.
    void onDisconnected(int) override { ++disconnected; }
    // Losses are kept in the order they are reported, each with its live flag and connection
    // number, so tests can compare both order and identity.
    void onStreamSessionLost(int, bool live, uint32_t connection) override {
        std::lock_guard<std::mutex> lock(mutex);
        streamLosses.emplace_back(live, connection);
    }
    void onLiveFrameDropped(int, uint8_t) override {}
    void onSearchFrameDropped(int, uint8_t) override {}
    // Returns a copy made under the lock, so a test can poll and compare it while further losses
    // are still being added.
    std::vector<std::pair<bool, uint32_t>> losses() {
        std::lock_guard<std::mutex> lock(mutex);
        return streamLosses;
    }
    std::atomic<int> disconnected{0};

private:
    std::mutex mutex;
    std::vector<std::pair<bool, uint32_t>> streamLosses;
};

// Shared setup for the tests with a simulator. The client keeps a pointer to the listener, so the
// listener is declared first and is destroyed last.
class PravikClientTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The client goes first: destroying it joins its threads, so no callback can run once the
        // simulator is being stopped. A test that has already reset the client is fine, as a
        // second reset does nothing.
        client.reset();
        if (dvr) dvr->stop();
    }

    // Brings up the simulator and creates a client without connecting it. It must come before
    // connect(), which uses both.
    void start(peer::PravikPeerConfig config = {}) {
        dvr = std::make_unique<peer::PravikPeer>(std::move(config));
        dvr->start();
        client = std::make_unique<PravikClient>(&listener, 7);
    }

    // Tests that script silence pass a short limit to stay quick; those that check for an early
    // end pass a long one, so that a timeout cannot be mistaken for it.
    int connect(const char* password = "1234", int limitMs = 5000) {
        return client->connect("127.0.0.1", dvr->port(), "admin", password, limitMs);
    }

    CountingListener listener;
    std::unique_ptr<peer::PravikPeer> dvr;
    std::unique_ptr<PravikClient> client;
};

TEST_F(PravikClientTest, LoginRefusalsGiveTheirCodes) {
    start();
    struct Case {
        int scripted;
        int expected;
    };
    // Each scripted answer serves one login only, so the next round gets its own code and the
    // plain connect after the loop succeeds on the same client.
    for (const Case& c : {Case{405, PravikLogin405}, Case{408, PravikLogin408}, Case{401, PravikLoginRefused}}) {
        dvr->script("Login", {.result = c.scripted, .times = 1});
        EXPECT_EQ(connect(), c.expected) << c.scripted;
    }
    EXPECT_TRUE(dvr->requests("LoginSession").empty()) << "no task session after a refused login";
    EXPECT_EQ(connect(), PravikOk);
    // A refused login is told by the return value alone; the listener hears of no disconnect.
    EXPECT_EQ(listener.disconnected.load(), 0);
}

TEST_F(PravikClientTest, RefusedConnectionGives1001) {
    start();
    // Read while the simulator is still running, then used after the stop, so the client dials a
    // port that was real but no longer has a listener.
    const uint16_t port = dvr->port();
    dvr->stop();
    EXPECT_EQ(client->connect("127.0.0.1", port, "admin", "1234", 5000), PravikConnectFailed);
    EXPECT_EQ(listener.disconnected.load(), 0);
}

TEST_F(PravikClientTest, SilentTaskLoginTimesOutAndClosesBoth) {
    start();
    // The first login has been accepted by now and the command connection is open. When the task
    // login stays unanswered, connect() must fail and close that connection as well, not only the
    // task one.
    dvr->script("LoginSession", {.result = std::nullopt, .mute = true, .times = 1});
    EXPECT_EQ(connect("1234", 1000), PravikNoAnswer);
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Command, kWait));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Task, kWait));
}

TEST_F(PravikClientTest, QueriesCheckTheirArgumentsFirst) {
    peer::PravikPeerConfig config;
    // One character longer than the name field can show: 63 characters and the terminating zero
    // remain, as checked below.
    config.cameras[2].name = std::string(64, 'x');
    config.cameras[3].signal = "Lost";
    start(config);
    ASSERT_EQ(connect(), PravikOk);
    PravikDeviceInfo device{};
    // The caller states the structure's size, and a wrong one is refused before anything is sent,
    // which the empty request list shows.
    device.size = 223;
    EXPECT_EQ(client->getDeviceInfo(&device), PravikBadArgument);
    EXPECT_TRUE(dvr->requests("NDeviceInfo").empty());
    device.size = sizeof(device);
    ASSERT_EQ(client->getDeviceInfo(&device), PravikOk);
    EXPECT_EQ(device.cameraCount, 4);
    EXPECT_EQ(device.relayCount, 2);
    // Bias is in minutes with UTC = local time + Bias, so -540 means nine hours ahead of UTC.
    EXPECT_EQ(device.timeZone.Bias, -540);

    PravikCameraInfo camera{};
    camera.size = sizeof(camera);
    // With four cameras the valid numbers are 0 to 3, so 4 and -1 sit just outside. The single
    // NCameraInfo request counted below shows that both were refused without being sent.
    EXPECT_EQ(client->getCameraInfo(4, &camera), PravikBadArgument);
    EXPECT_EQ(client->getCameraInfo(-1, &camera), PravikBadArgument);
    ASSERT_EQ(client->getCameraInfo(2, &camera), PravikOk);
    EXPECT_EQ(std::string(camera.name), std::string(63, 'x'));
    int status = 0;
    ASSERT_EQ(client->getCameraStatus(3, &status), PravikOk);
    // The signal text "Lost" configured for camera 3 comes back as status 2.
    EXPECT_EQ(status, 2);
    EXPECT_EQ(dvr->requests("NCameraInfo").size(), 1u);

    dvr->script("NCameraStatus", {.result = 500, .times = 1});
    EXPECT_EQ(client->getCameraStatus(0, &status), PravikRefused);
}

// Every blocking operation: a refusal gives 6, silence 1000 after its limit.
TEST_F(PravikClientTest, RefusedAnswersGive6AndSilenceGives1000) {
    start();
    ASSERT_EQ(connect("1234", 1000), PravikOk);
    ASSERT_EQ(client->openPlaybackSession(), PravikOk);
    PravikDeviceInfo device{};
    device.size = sizeof(device);
    ASSERT_EQ(client->getDeviceInfo(&device), PravikOk);
    struct Case {
        const char* command;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"NDeviceInfo", [&] { return client->getDeviceInfo(&device); }},
        {"NCameraInfo",
         [&] {
             PravikCameraInfo camera{};
             camera.size = sizeof(camera);
             return client->getCameraInfo(0, &camera);
         }},
        {"NCameraStatus",
         [&] {
             int status = 0;
             return client->getCameraStatus(0, &status);
         }},
        {"NSearchCommand", [&] { return client->seek(86400); }},
        {"NGetRecordData", [&] { return client->requestRecordData(0, 0, 3600, 0); }},
    };
    // Three calls for each command: refused, unanswered, then answered normally. The last one
    // shows that a timed-out request leaves the connection usable and does not spoil the next
    // answer.
    for (const Case& c : cases) {
        dvr->script(c.command, {.result = 500, .times = 1});
        EXPECT_EQ(c.call(), PravikRefused) << c.command;
        dvr->script(c.command, {.result = std::nullopt, .mute = true, .times = 1});
        EXPECT_EQ(c.call(), PravikNoAnswer) << c.command;
        EXPECT_EQ(c.call(), PravikOk) << c.command << " answers again";
    }
}

TEST_F(PravikClientTest, HugeCameraCountIsClamped) {
    peer::PravikPeerConfig config;
    // Well above the client's limit, so the reported count must be kMaxCameras and not 300.
    config.cameras.resize(300);
    start(config);
    ASSERT_EQ(connect(), PravikOk);
    PravikDeviceInfo device{};
    device.size = sizeof(device);
    ASSERT_EQ(client->getDeviceInfo(&device), PravikOk);
    EXPECT_EQ(device.cameraCount, PravikClient::kMaxCameras);
}

TEST_F(PravikClientTest, OperationsWithoutConnectionSendNothing) {
    start();
    EXPECT_EQ(client->ptzStop(0), PravikNotConnected);
    EXPECT_EQ(client->setLiveChannel(0, 1, 0), PravikNotConnected);
    EXPECT_EQ(client->play(true, 50), PravikNotConnected);
    EXPECT_EQ(client->requestRecordData(0, 0, 86400, 0), PravikNotConnected);
    ASSERT_EQ(connect(), PravikOk);
    // Playback takes word 0 only, while live view also has word 1, so 2 is the first live word
    // refused. Neither stream session is open yet, so the argument is checked before the session.
    EXPECT_EQ(client->setPlaybackChannels(1, 0x1), PravikBadArgument);
    EXPECT_EQ(client->setLiveChannel(2, 0x1, 0), PravikBadArgument);
    ASSERT_EQ(client->openPlaybackSession(), PravikOk);
    EXPECT_EQ(client->play(false, 50), PravikOk);
    // Request 0 is the backward play, which also proves that the play(true, 50) tried before
    // connecting was not sent.
    EXPECT_EQ(dvr->requests("NSearchCommand").at(0).field("SearchCommand"), "PlayBWD");
}

TEST_F(PravikClientTest, PlaybackMaskChangeStopsBeforeItStarts) {
    start();
    ASSERT_EQ(connect(), PravikOk);
    ASSERT_EQ(client->openPlaybackSession(), PravikOk);
    ASSERT_EQ(client->setPlaybackChannels(0, 0x1), PravikOk);
    // From 0x1 to 0xC bit 0 goes off and bits 2 and 3 come on: one stop for channel 0, then a
    // single start carrying channels 2 and 3.
    ASSERT_EQ(client->setPlaybackChannels(0, 0xC), PravikOk);
    // Waits for the second start, the last command expected, so the request list read next is
    // complete.
    ASSERT_TRUE(dvr->waitForCommand("NStartSearch", 2, kWait));
    const auto all = dvr->requests();
    std::vector<std::string> order;
    for (const auto& r : all) {
        if (r.command == "NStartSearch" || r.command == "NStopSearch") order.push_back(r.command);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"NStartSearch", "NStopSearch", "NStartSearch"}));
    EXPECT_EQ(dvr->requests("NStopSearch").at(0).channels, std::vector<int>{0});
    EXPECT_EQ(dvr->requests("NStartSearch").at(1).channels, (std::vector<int>{2, 3}));
}

TEST_F(PravikClientTest, DroppedCommandSessionClosesAllAndReportsOnce) {
    start();
    ASSERT_EQ(connect(), PravikOk);
    ASSERT_EQ(client->openLiveSession(), PravikOk);
    ASSERT_EQ(client->openPlaybackSession(), PravikOk);
    ASSERT_TRUE(dvr->dropConnection(PravikConnection::Command));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Live, kWait));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Playback, kWait));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Task, kWait));
    client.reset();  // joins the selector threads: every report has been made
    // Four connections have closed, but the loss of the command connection counts as one
    // disconnect.
    EXPECT_EQ(listener.disconnected.load(), 1);
}


// The DVR ends the live or the playback connection: the loss is told with
// the connection's number, as its opening gave it. Closes asked for, and
// those of a lost command connection, are not told as stream losses.
TEST_F(PravikClientTest, StreamConnectionsTheDvrEndsAreTold) {
    using Loss = std::pair<bool, uint32_t>;
    start();
    ASSERT_EQ(connect(), PravikOk);
    uint32_t live = 0;
    uint32_t playback = 0;
    ASSERT_EQ(client->openLiveSession(Deadline::None(), &live), PravikOk);
    ASSERT_EQ(client->openPlaybackSession(Deadline::None(), &playback), PravikOk);
    EXPECT_NE(live, 0u);
    EXPECT_NE(playback, 0u);
    ASSERT_TRUE(dvr->dropConnection(PravikConnection::Live));
    // Waiting for the first report before dropping the second connection fixes the order that the
    // comparison below relies on.
    ASSERT_TRUE(test_support::Eventually([&] { return listener.losses().size() == 1; }));
    ASSERT_TRUE(dvr->dropConnection(PravikConnection::Playback));
    ASSERT_TRUE(test_support::Eventually([&] { return listener.losses().size() == 2; }));
    EXPECT_EQ(listener.losses(), (std::vector<Loss>{{true, live}, {false, playback}}));

    uint32_t again = 0;
    // Losing a stream connection leaves the login intact, so the live session can be opened again
    // without a new connect().
    ASSERT_EQ(client->openLiveSession(Deadline::None(), &again), PravikOk);
    EXPECT_NE(again, live) << "each connection its own number";
    client->closeLiveSession();
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Live, kWait));
    ASSERT_EQ(client->openLiveSession(), PravikOk);
    ASSERT_EQ(client->openPlaybackSession(), PravikOk);
    ASSERT_TRUE(dvr->dropConnection(PravikConnection::Command));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Live, kWait));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Playback, kWait));
    client.reset();  // joins the selector threads: every report has been made
    EXPECT_EQ(listener.disconnected.load(), 1);
    // Still the two losses from above: neither the requested close nor the lost command connection
    // has added one.
    EXPECT_EQ(listener.losses().size(), 2u);
}

// ---- waits that the connection's end cuts short ----

// Every waiting call, with the DVR ending the connection that would carry its
// answer instead of answering: the call ends with 1004 at once, far within
// its time limit, and a later call sends nothing on the closed connection.
TEST_F(PravikClientTest, ConnectionEndedInsteadOfAnAnswerEndsTheWaitAtOnce) {
    constexpr int kLongLimitMs = 30000;
    // A well-formed answer as raw material: one case gives it a negative content length, another
    // sends only its beginning before closing.
    const std::string cameraAnswer = peer::pravikwire::answer(
        200, "NCameraInfo", 7, peer::pravikwire::xml("NCameraInfo", {{"ChannelNo", "0"}}));
    struct Case {
        const char* name;
        const char* command;
        peer::PravikScript script;
        PravikConnection ended;
        std::function<int()> call;
    };
    PravikDeviceInfo device{};
    device.size = sizeof(device);
    PravikCameraInfo camera{};
    camera.size = sizeof(camera);
    int status = 0;
    // Besides plain closes, the cases cover answers that cannot be completed. For record data
    // either connection may go: the command connection that carries the request, or the task
    // connection that brings the blocks.
    const Case cases[] = {
        {"device closed",
         "NDeviceInfo",
         {.closeInstead = true},
         PravikConnection::Command,
         [&] { return client->getDeviceInfo(&device); }},
        {"camera ContentLength -1",
         "NCameraInfo",
         {.raw = peer::pravikwire::withHeader(cameraAnswer, "ContentLength", "-1")},
         PravikConnection::Command,
         [&] { return client->getCameraInfo(0, &camera); }},
        {"status cut after 30 bytes",
         "NCameraStatus",
         {.raw = cameraAnswer, .closeAfter = 30},
         PravikConnection::Command,
         [&] { return client->getCameraStatus(0, &status); }},
        {"search command closed",
         "NSearchCommand",
         {.closeInstead = true},
         PravikConnection::Command,
         [&] { return client->seek(86400); }},
        {"record data, command closed",
         "NGetRecordData",
         {.closeInstead = true},
         PravikConnection::Command,
         [&] { return client->requestRecordData(0, 0, 7200, 0); }},
        {"record data, task dropped after a block",
         "NGetRecordData",
         {.dropTaskAfterBlocks = 1},
         PravikConnection::Task,
         [&] { return client->requestRecordData(0, 0, 7200, 0); }},
        {"live login closed",
         "LoginSession",
         {.closeInstead = true},
         PravikConnection::Live,
         [&] { return client->openLiveSession(); }},
    };
    start();
    int commandLosses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(connect("1234", kLongLimitMs), PravikOk);
        ASSERT_EQ(client->openPlaybackSession(), PravikOk);
        ASSERT_EQ(client->getDeviceInfo(&device), PravikOk);
        // The same command may have gone out before, in an earlier case or in this round's setup,
        // so requests are counted from here and not from zero.
        const size_t sent = dvr->requests(c.command).size();
        // The table is const, so the script is copied to limit it to one use; later rounds then
        // get normal answers.
        dvr->script(c.command, [&] {
            peer::PravikScript s = c.script;
            s.times = 1;
            return s;
        }());
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(), PravikConnectionLost);
        // A third of the limit, 10 seconds: far more than noticing a close takes, yet far too
        // short for a timeout to pass as one.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kLongLimitMs / 3));
        ASSERT_EQ(dvr->requests(c.command).size(), sent + 1);
        // The live case is left out because its call opens a connection of its own, so repeating
        // it would not meet a closed one.
        if (c.ended != PravikConnection::Live) {
            // The call again: the connection it needs is known to be gone.
            EXPECT_EQ(c.call(), PravikNotConnected);
            EXPECT_EQ(dvr->requests(c.command).size(), sent + 1) << "nothing is sent on a closed connection";
        }
        if (c.ended == PravikConnection::Command) {
            // The loss is reported after the call has found it; a close on
            // request before the report would leave it unreported.
            ++commandLosses;
            EXPECT_TRUE(test_support::Eventually([&] { return listener.disconnected.load() == commandLosses; }))
                << "each lost command connection is reported";
        }
        // In the task and live cases the command connection is still up. Closing it on request
        // gives no report, so commandLosses stays right and the next round starts afresh.
        client->disconnect();
        ASSERT_TRUE(dvr->waitForClosed(PravikConnection::Command, kWait));
    }
    // Five of the seven cases end the command connection; the task and live cases add nothing.
    EXPECT_EQ(listener.disconnected.load(), 5) << "each lost command connection is reported, once";
    // The message after the check is evaluated only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
}

TEST_F(PravikClientTest, LoginEndedInsteadOfAnsweredFailsAtOnce) {
    start();
    struct Case {
        const char* name;
        const char* command;
    };
    for (const Case& c : {Case{"login", "Login"}, Case{"task login", "LoginSession"}}) {
        SCOPED_TRACE(c.name);
        dvr->script(c.command, {.closeInstead = true, .times = 1});
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(connect("1234", 30000), PravikConnectionLost);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    }
    // Neither failed login leaves anything behind that keeps the same client from connecting.
    EXPECT_EQ(connect(), PravikOk);
    EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
}

// A caller's limit bounds the whole call, the wait for the record lock
// included, below the call's own time limits.
TEST_F(PravikClientTest, CallLimitBoundsTheWholeCall) {
    start();
    ASSERT_EQ(connect("1234", 30000), PravikOk);
    ASSERT_EQ(client->openPlaybackSession(), PravikOk);
    PravikDeviceInfo device{};
    device.size = sizeof(device);
    ASSERT_EQ(client->getDeviceInfo(&device), PravikOk);
    // The connection was opened with a limit of 30 seconds, so only the 200 ms given to the call
    // itself can end this wait in time.
    dvr->script("NDeviceInfo", {.mute = true, .times = 1});
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(client->getDeviceInfo(&device, Deadline(200)), PravikNoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);

    TIME_ZONE_INFORMATION tz{};
    dvr->script("NGetRecordData", {.mute = true, .times = 1});
    uint32_t mask = 0;
    // One record query holds the record lock while its answer does not come;
    // a second one gives up within its own limit.
    std::thread holder(
        [&] { EXPECT_EQ(client->getRecordDays(0, 2020, 3, tz, &mask, Deadline(6000)), PravikNoAnswer); });
    // Once the request has reached the simulator, the holder thread is sure to have the lock;
    // without this wait the second query might take it first.
    ASSERT_TRUE(dvr->waitForCommand("NGetRecordData", 1, kWait));
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(client->getRecordDays(1, 2020, 3, tz, &mask, Deadline(200)), PravikNoAnswer);
    // The holder keeps the lock for up to 6000 ms, so returning within 3000 ms shows that the
    // second query gave up waiting for the lock and did not merely follow the holder.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3000ms);
    holder.join();
    EXPECT_EQ(dvr->requests("NGetRecordData").size(), 1u) << "the second query never got the lock";
    // The lock is free again and the silent script is used up, so the same query now succeeds.
    EXPECT_EQ(client->getRecordDays(1, 2020, 3, tz, &mask, Deadline(5000)), PravikOk);
}

}  // namespace
