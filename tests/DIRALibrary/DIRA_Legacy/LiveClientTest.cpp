/*
 * Drives a LiveClient through real loopback connections to a scripted DVR and compares what comes
 * back, either as return values or as text lines in the listener's log. A test fills in a Script,
 * and the fixture hands it to the peer, takes a client from the pool and connects; the calls that
 * follow are then checked against the log or against the requests the peer recorded. Reports are
 * waited for, since they need not have arrived when a call returns. The fixture holds one client
 * at a time, so a test that connects again releases the previous client first. The closing tests
 * cover the audio parameter tables and the pool without any connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"
#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "mediakit/codec/CodecInfo.h"
#include "networkkit/protocol/SyncOptions.h"
#include "tests/networkkit/protocol/HookLog.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/loopback/LoopbackServer.h"
#include "simulators/legacy/LegacyPeer.h"

using namespace Legacy;

namespace {

// Limit for the waits on the log and on the peer's requests. The tests that measure elapsed time
// compare against bounds of their own instead.
constexpr auto kWait = std::chrono::milliseconds(20000);

// Takes the lowest byte as the first character: 0x34363268 gives 0x68, 0x32, 0x36, 0x34, which
// reads "h264". The result has four characters whatever the code is, so a zero byte stays in the
// string and makes a comparison fail.
std::string fourCCText(uint32_t code) {
    return std::string{static_cast<char>(code), static_cast<char>(code >> 8), static_cast<char>(code >> 16),
                       static_cast<char>(code >> 24)};
}

// Logs every report of the client, one line each.
class RecordingListener : public ILiveClientListener {
public:
    // The first word of a line is what tests pass to waitCount and matching, so changing the
    // wording here means changing the expectations too.
    void liveClientDisconnected(LiveClient*, int reason) override { log.note("closed " + std::to_string(reason)); }
    void liveClientCameraStatusReceived(LiveClient*, const CameraStatusInfo* info, int status) override {
        log.note("status " + std::to_string(info->camera) + " " + std::to_string(status));
    }
    void liveClientVideoFrameReceived(LiveClient*, int channel, const DateTime*, const uint8_t* payload,
                                      uint32_t length, bool, uint16_t, uint16_t height, uint32_t, uint16_t, uint64_t,
                                      uint32_t, uint32_t codec) override {
        // Every payload byte of the simulated DVR's frames is the channel.
        bool uniform = true;
        for (uint32_t i = 0; i < length; ++i) {
            uniform = uniform && payload[i] == channel;
        }
        // " mixed" appears only when some byte differs from the channel number, so an expected
        // "video ch2 18 h264 h480" also asserts that the 18 payload bytes are all 2. An empty
        // payload counts as uniform.
        log.note("video ch" + std::to_string(channel) + " " + std::to_string(length) + (uniform ? "" : " mixed") + " " +
                 fourCCText(codec) + " h" + std::to_string(height));
    }
    void liveClientAudioFrameReceived(LiveClient*, MediaFrame* frame) override {
        CodecInfo info;
        frame->codecInfo(info);
        // Codec and profile are joined without a space, so codec "g711" with profile "pcmu" is
        // logged as "g711pcmu".
        log.note("audio ch" + std::to_string(frame->channel()) + " " + fourCCText(info.codec) +
                 fourCCText(info.profile));
    }
    void liveClientEventInfoReceived(LiveClient*, const INetEventInfo* info) override {
        log.note("event " + std::to_string(info->kind()));
    }
    void liveClientAlarmCommandReceived(LiveClient*, const IAlarmCommand* command) override {
        // The cast is not checked at run time: it relies on the client passing an AlarmCommand
        // here, the same type the relay test sends.
        const auto* relay = static_cast<const AlarmCommand*>(command);
        log.note("relay " + std::to_string(relay->relay) + " " + (relay->on ? "on" : "off"));
    }
    void liveClientCameraCovertReceived(LiveClient*, const CameraCovertInfo* info, int covert) override {
        log.note("covert " + std::to_string(info->camera) + " " + std::to_string(covert));
    }

    HookLog log;
};

// Owns the peer, the listener and the pointer to the current client. The client itself belongs to
// the pool and is only borrowed between consume and release.
class LiveClientTest : public ::testing::Test {
protected:
    // Lets go of the client while the listener and the peer still exist, because members are
    // destroyed only after this body. Tests that release a client leave the pointer set, so
    // disconnect and release may run a second time here; the pool test below shows that a repeated
    // release changes nothing.
    ~LiveClientTest() override {
        if (client != nullptr) {
            client->disconnect();
            LiveClientPool::instance()->release(client);
        }
        peer.stop();
    }

    // Sets the script before connecting, so the DVR already follows it for the login. The client
    // pointer is overwritten and stays set even when the connect fails, which lets the destructor
    // return that client as well.
    bool connect(const legacypeer::Script& script, int* error = nullptr, const char* password = "1234") {
        peer.setScript(script);
        client = LiveClientPool::instance()->consume(&listener);
        return client->connect("127.0.0.1", peer.port(), "admin", password, error);
    }

    // Members are destroyed in reverse order, so these settings outlive both the listener and the
    // peer.
    test_support::ScopedSetting<LegacyTiming> timing;
    legacypeer::LegacyPeer peer;
    RecordingListener listener;
    LiveClient* client = nullptr;
};

// Splitting the DVR's bytes at random makes the client reassemble the frames. The camera table is
// read straight after connect without a wait, so connect must not return before the table is
// complete.
TEST_F(LiveClientTest, ConnectReturnsWithTheCameraTable) {
    legacypeer::Script script;
    script.fault = legacypeer::Fault::RandomSplit;
    ASSERT_TRUE(connect(script));
    EXPECT_GE(client->handle(), 1000);
    EXPECT_EQ(client->dispatcherForTest().connectTimeout(), 5) << "the protocol's connect limit";
    const CameraInfo cameras = client->getCamerainfo();
    EXPECT_EQ(cameras.count, 4);
    EXPECT_STREQ(cameras.titles[0], "CAM 1");
    EXPECT_STREQ(cameras.titles[3], "CAM 4");
    EXPECT_STREQ(cameras.ptzModelNames[1], "PELCO-D");
    ASSERT_NE(client->productInfo(), nullptr);
    EXPECT_EQ(client->productInfo()->productCode(), 1008u);
    // A T.I. product without audio parameters of its own.
    const AudioParameters audio = client->audioParameters();
    EXPECT_EQ(audio.samplesPerFrame, 2048u);
    EXPECT_EQ(audio.sampleRate, 16000u);
    EXPECT_TRUE(peer.violations().empty());
}

// One connection per payload layout, each with a client from the pool, so that nothing of one
// layout's session carries over to the next.
TEST_F(LiveClientTest, StreamsTheMaskedChannelsInEachPayloadLayout) {
    using Layout = legacypeer::Script::Layout;
    // Expected payloads are 16 bytes for channel 0 and 18 for channel 2, except in the last row,
    // where both are 44 bytes and the height is 240 instead of 480. In the third row the DVR is
    // scripted with "mpg4" while the listener must still see h264.
    const struct {
        const char* name;
        Layout layout;
        bool codecOptions;
        const char* codec;
        std::vector<std::string> frames;  // channels 0 and 2
    } cases[] = {
        {"whole H.264", Layout::Whole, true, "h264", {"video ch0 16 h264 h480", "video ch2 18 h264 h480"}},
        {"whole Motion JPEG", Layout::Whole, true, "mjpg", {"video ch0 16 mjpg h480", "video ch2 18 mjpg h480"}},
        {"count prefixed, no codec",
         Layout::CountPrefixed,
         true,
         "mpg4",
         {"video ch0 16 h264 h480", "video ch2 18 h264 h480"}},
        {"IVNE header, D1", Layout::Hr320, true, "mpg4", {"video ch0 44 mpg4 h240", "video ch2 44 mpg4 h240"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        legacypeer::Script script;
        script.layout = c.layout;
        script.videoCodec = c.codec;
        script.codecOptions = c.codecOptions;
        int error = 0;
        ASSERT_TRUE(connect(script, &error)) << error;
        // 0x5 is binary 101, so bits 0 and 2 ask for channels 0 and 2. A frame of channel 1 or 3
        // would break the comparison below.
        client->sendVideoChannelMask(BitMask32(0x5));
        ASSERT_TRUE(listener.log.waitCount("video", 6, kWait));
        const auto frames = listener.log.matching("video");
        // The match is exact in number and order: three rounds of channel 0 followed by channel 2.
        // A seventh frame would fail it as well as a missing one.
        EXPECT_EQ(frames, (std::vector<std::string>{c.frames[0], c.frames[1], c.frames[0], c.frames[1], c.frames[0],
                                                    c.frames[1]}));
        client->disconnect();
        // The close is awaited before the log is emptied; a report arriving later would be counted
        // in the next row. Reason 0 stands for the client's own disconnect, in contrast to the 102
        // in CloseReasons.
        ASSERT_TRUE(listener.log.waitCount("closed", 1, kWait));
        EXPECT_EQ(listener.log.matching("closed"), std::vector<std::string>{"closed 0"});
        listener.log.take();
        LiveClientPool::instance()->release(client);
    }
    EXPECT_TRUE(peer.violations().empty());
}

TEST_F(LiveClientTest, AudioEventsRelaysAndPtz) {
    legacypeer::Script script;
    ASSERT_TRUE(connect(script));
    // Bit 1 of 0x2 selects channel 1, hence "audio ch1" below.
    client->sendAudioChannelMask(BitMask32(0x2));
    ASSERT_TRUE(listener.log.waitCount("audio", 1, kWait));
    EXPECT_EQ(listener.log.matching("audio")[0], "audio ch1 g711pcmu");

    // The second argument comes back as the event's kind, and the two events must be reported in
    // the order they were sent, 3 before 1.
    peer.sendEvent(0, 3, 0x9);
    peer.sendEvent(0, 1, 0x2);
    ASSERT_TRUE(listener.log.waitCount("event", 2, kWait));
    EXPECT_EQ(listener.log.matching("event"), (std::vector<std::string>{"event 3", "event 1"}));

    AlarmCommand relay(3, true);
    client->sendAlarmCommand(&relay);
    ASSERT_TRUE(listener.log.waitCount("relay", 1, kWait));
    EXPECT_EQ(listener.log.matching("relay")[0], "relay 3 on");

    CameraPtzCommand zoom(1, 5, CameraPtzCommand::START, 3);
    client->sendPtzCommand(&zoom);
    // The listener has no callback for PTZ, so the outgoing requests are looked for at the DVR.
    ASSERT_TRUE(peer.waitForRequest(0, 0x104, 1, kWait));
    ASSERT_TRUE(peer.waitForRequest(0, 0x107, 1, kWait));

    // Camera reports after the table: status and covert reach the listener.
    peer.sendFrame(0, 0x102, std::string{3, 2, 1});
    // The first byte tells the report, 3 for status and 4 for covert, followed by the camera and
    // the value. So {3, 2, 1} becomes "status 2 1", and {4, 1, 1} sets covert[1] to 1.
    peer.sendFrame(0, 0x102, std::string{4, 1, 1});
    peer.sendFrame(0, 0x102, std::string{3, 20, 1});  // no such camera
    // The covert report was sent after the status of camera 2, so once its line is logged the
    // status line is there too and can be read without another wait.
    ASSERT_TRUE(listener.log.waitCount("covert", 1, kWait));
    EXPECT_EQ(listener.log.matching("status"), std::vector<std::string>{"status 2 1"});
    EXPECT_EQ(client->getCamerainfo().status[2], 1);
    EXPECT_EQ(client->getCamerainfo().covert[1], 1);
    EXPECT_TRUE(peer.violations().empty());
}

// The DVR offers queries 0 and 1 only. Time zone and reboot time must therefore fail with -1,
// while the recording interval and the event list are answered.
TEST_F(LiveClientTest, QueriesOfferedByTheDvrOnly) {
    legacypeer::Script script;
    script.liveQueries = {0, 1};
    ASSERT_TRUE(connect(script));
    EXPECT_EQ(client->queryTimeZone(), -1);
    EXPECT_EQ(client->queryRebootTime(), -1);
    EXPECT_EQ(client->queryRecordingInterval(), 0);
    EXPECT_EQ(client->recordingIntervalResult().recorded.to(), DateTime(2024, 4, 2, 23, 59, 59, 0));
    const Interval day(DateTime(2024, 3, 1, 0, 0, 0, 0), DateTime(2024, 3, 1, 23, 59, 59, 0));
    EXPECT_EQ(client->queryEventList(day, BitMask32(0xF)), 0);
    EXPECT_EQ(client->eventListItems().size(), 2u);
    // Only the two offered queries went out.
    size_t queries = 0;
    // Queries share request type 0x111, so counting that type covers the four calls made above. A
    // total of 2 shows that the two refused ones were turned down in the client and never sent.
    for (const auto& request : peer.requests(0)) {
        queries += request.type == 0x111 ? 1 : 0;
    }
    EXPECT_EQ(queries, 2u);
}

// A query waits for the DVR's answer: a DVR that closes the connection
// instead ends it at once with a failure, a silent one by the call's bound.
TEST_F(LiveClientTest, PendingQueryEndsOnCloseAndBySilence) {
    using Clock = std::chrono::steady_clock;
    constexpr int kSilenceBoundMillis = 400;
    const Interval day(DateTime(2024, 3, 1, 0, 0, 0, 0), DateTime(2024, 3, 1, 23, 59, 59, 0));
    const struct {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. The common signature
        // lets one loop run the five queries; those that need no interval ignore it.
        int (*query)(LiveClient*, const Interval&);
    } queries[] = {
        {"event list", [](LiveClient* c, const Interval& i) { return c->queryEventList(i, BitMask32(0xF)); }},
        {"recording interval", [](LiveClient* c, const Interval&) { return c->queryRecordingInterval(); }},
        {"storage space", [](LiveClient* c, const Interval&) { return c->queryStorageSpace(); }},
        {"time zone", [](LiveClient* c, const Interval&) { return c->queryTimeZone(); }},
        {"reboot time", [](LiveClient* c, const Interval&) { return c->queryRebootTime(); }},
    };
    for (const auto& q : queries) {
        for (const bool closing : {true, false}) {
            SCOPED_TRACE(std::string(q.name) + (closing ? ", the DVR closes" : ", the DVR is silent"));
            // With a closing DVR the call limit stays at its default, so an early return can only
            // come from the close. With a silent DVR the limit itself is under test and is cut to
            // 400 ms to keep the run short.
            timing.set({.callMs = closing ? LegacyLimits{}.callMs : kSilenceBoundMillis});
            legacypeer::Script script;
            script.liveQueries = {0, 1, 2, 3, 4};
            script.stallOn = 0x111;
            script.closeOnStall = closing;
            if (client != nullptr) {
                client->disconnect();
                LiveClientPool::instance()->release(client);
            }
            ASSERT_TRUE(connect(script));
            // The log is not emptied between passes, so the close is awaited relative to the
            // number already there.
            const size_t closes = listener.log.matching("closed").size();
            const auto start = Clock::now();
            const int result = q.query(client, day);
            const auto waited = Clock::now() - start;
            if (closing) {
                EXPECT_EQ(result, SynchronousCommander::Failed);
                // Returning in under half the call limit rules out that the query merely ran into
                // its timeout.
                EXPECT_LT(waited, std::chrono::milliseconds(LegacyLimits{}.callMs / 2));
                ASSERT_TRUE(listener.log.waitCount("closed", closes + 1, kWait));
            } else {
                EXPECT_EQ(result, SynchronousCommander::TimedOut);
                // Allows one millisecond for rounding: with a bound of 400 the wait must last at
                // least 399 ms. The upper bound of 10400 ms leaves room for a slow machine.
                EXPECT_GE(waited, std::chrono::milliseconds(kSilenceBoundMillis - 1));
                EXPECT_LT(waited, std::chrono::milliseconds(kSilenceBoundMillis + 10000));
            }
        }
    }
}

// Covers a session ended by the DVR, reported as 102, and a login refused for a wrong password. In
// both cases the handle must read -1 afterwards.
TEST_F(LiveClientTest, CloseReasons) {
    legacypeer::Script script;
    ASSERT_TRUE(connect(script));
    peer.close(0);
    ASSERT_TRUE(listener.log.waitCount("closed", 1, kWait));
    EXPECT_EQ(listener.log.matching("closed")[0], "closed 102");
    EXPECT_EQ(client->handle(), -1);
    // A second disconnect after the end returns at once.
    client->disconnect();
    // Needed before the next connect, which replaces the client pointer and would otherwise leave
    // this client checked out of the pool.
    LiveClientPool::instance()->release(client);

    int error = 0;
    EXPECT_FALSE(connect(script, &error, "wrong"));
    // Any code from 308 to 311 is accepted for the refused login.
    EXPECT_GE(error, 308) << "connections " << peer.connectionCount();
    EXPECT_LE(error, 311);
    EXPECT_EQ(client->handle(), -1);
}

TEST_F(LiveClientTest, SilentDvrEndsTheConnectAtTheLimit) {
    legacypeer::Script script;
    script.fault = legacypeer::Fault::SilentAfterAccept;
    peer.setScript(script);
    client = LiveClientPool::instance()->consume(&listener);
    // The DVR accepts the connection and then says nothing, so it is the call limit that ends this
    // connect, not the connect limit used in the next test.
    timing.set({.callMs = 200});
    int error = 0;
    EXPECT_FALSE(client->connect("127.0.0.1", peer.port(), "admin", "1234", &error));
    EXPECT_EQ(error, SynchronousCommander::TimedOut);
    EXPECT_EQ(client->handle(), -1);
    // The half-open connection is given up.
    ASSERT_TRUE(listener.log.waitCount("closed", 1, kWait));
}

// A DVR that never accepts fails the connect with 108 at the connect limit,
// set in whole seconds, or finer where a test shortened it.
TEST_F(LiveClientTest, ConnectNeverAcceptedFailsAtTheConnectLimit) {
    // Both limits must read as 1 from connectTimeout(), which counts whole seconds: 1000 ms is
    // exactly one, and 300 ms is rounded up rather than down to 0. The elapsed time is still
    // checked against the finer value, at least 299 ms for the second.
    const uint32_t limits[] = {1000, 300};
    loopback::FullBacklogListener silent;
    for (const uint32_t limit : limits) {
        SCOPED_TRACE(limit);
        timing.set({.connectMs = limit});
        if (client != nullptr) {
            // Released without a disconnect, as the failed connect has left no session: its handle
            // was checked to be -1.
            LiveClientPool::instance()->release(client);
        }
        client = LiveClientPool::instance()->consume(&listener);
        const auto asked = std::chrono::steady_clock::now();
        int error = 0;
        EXPECT_FALSE(client->connect("127.0.0.1", silent.port(), "admin", "1234", &error));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(limit - 1));
        EXPECT_EQ(error, 108);
        EXPECT_EQ(client->dispatcherForTest().connectTimeout(), 1);
        EXPECT_EQ(client->handle(), -1);
    }
}

TEST_F(LiveClientTest, ClosedPortFailsWithTheReason) {
    // The port is read while the peer still runs. Stopping the peer then leaves a port number on
    // which nothing listens any more.
    const uint16_t port = peer.port();
    peer.stop();
    client = LiveClientPool::instance()->consume(&listener);
    int error = 0;
    EXPECT_FALSE(client->connect("127.0.0.1", port, "admin", "1234", &error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(client->handle(), -1);
}

// Checks both sources of audio parameters directly, without a client: the table by product code,
// and the values a DVR supplies itself.
TEST(AudioCodecTest, ParametersByProductOrFromTheDvr) {
    const struct {
        uint32_t product;
        uint32_t samples;
        uint32_t rate;
    } cases[] = {{308, 1440, 8000}, {1102, 2048, 16000}, {504, 480, 8000}, {999, 480, 8000}};
    for (const auto& c : cases) {
        ProductInfo product(2, c.product, "", "");
        const AudioParameters p = AudioCodec::productParameters(&product);
        EXPECT_EQ(p.channels, 1u) << c.product;
        EXPECT_EQ(p.bitsPerSample, 16u) << c.product;
        EXPECT_EQ(p.samplesPerFrame, c.samples) << c.product;
        EXPECT_EQ(p.sampleRate, c.rate) << c.product;
    }
    RemoteAudioInfo remote;
    // A freshly made RemoteAudioInfo counts as having no parameters, and so does a null pointer;
    // only after the fields below are filled in do the DVR's values apply.
    EXPECT_FALSE(AudioCodec::hasRemoteParameters(&remote));
    EXPECT_FALSE(AudioCodec::hasRemoteParameters(nullptr));
    remote.field2 = 5;
    remote.sampleRate = 11025;
    remote.samplesPerFrame = 320;
    remote.channels = 2;
    remote.bitsPerSample = 8;
    ASSERT_TRUE(AudioCodec::hasRemoteParameters(&remote));
    const AudioParameters p = AudioCodec::remoteParameters(&remote);
    EXPECT_EQ(p.channels, 2u);
    EXPECT_EQ(p.bitsPerSample, 8u);
    EXPECT_EQ(p.samplesPerFrame, 320u);
    EXPECT_EQ(p.sampleRate, 11025u);
}

TEST_F(LiveClientTest, TheDvrsOwnAudioParametersWin) {
    legacypeer::Script script;
    // The last word packs two values: (2 << 16) | 8 is 0x20008, with 2 channels in the upper half
    // and 8 bits per sample in the lower. The results differ from the 2048 samples at 16000 Hz
    // that the first test gets without remote parameters.
    script.remoteAudio = {0x67373131, 11025, 320, (2u << 16) | 8};
    ASSERT_TRUE(connect(script));
    const AudioParameters p = client->audioParameters();
    EXPECT_EQ(p.channels, 2u);
    EXPECT_EQ(p.bitsPerSample, 8u);
    EXPECT_EQ(p.samplesPerFrame, 320u);
    EXPECT_EQ(p.sampleRate, 11025u);
    // No voice encoder is fitted: nothing goes out, the whole input is used.
    const std::vector<uint8_t> voice(1000, 0x55);
    EXPECT_EQ(client->sendVoice(voice.data(), static_cast<int>(voice.size())), 1000);
    EXPECT_TRUE(peer.violations().empty());
}

TEST(LiveClientPoolTest, HandsClientsOutAndTakesThemBack) {
    RecordingListener a;
    RecordingListener b;
    LiveClientPool* pool = LiveClientPool::instance();
    pool->shutdown();  // no client left idle by an earlier test
    LiveClient* first = pool->consume(&a);
    LiveClient* second = pool->consume(&b);
    EXPECT_NE(first, second);
    pool->release(first);
    pool->release(first);  // already released: nothing changes
    // Had the double release put the client back twice, this call and the next consume would both
    // hand out the same client. The check that third differs from first catches that.
    EXPECT_EQ(pool->consume(&b), first);
    LiveClient* third = pool->consume(&a);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    pool->release(first);
    pool->release(second);
    pool->release(third);
}

// The pool's clients and their dispatcher threads end with the tests.
class PoolShutdown : public ::testing::Environment {
public:
    void TearDown() override { LiveClientPool::instance()->shutdown(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so it must not be deleted here; the variable exists only to make the call happen.
const auto* const poolShutdown = ::testing::AddGlobalTestEnvironment(new PoolShutdown);

}  // namespace
