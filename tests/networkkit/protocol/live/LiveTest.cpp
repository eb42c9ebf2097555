/*
 * Tests the live message set at three levels: bodies the analyzer writes, compared byte by byte;
 * bodies it reads from memory, judged by the recorded hook lines; and the whole facade against a
 * simulated DVR. The in-memory tests call the analyzer directly and need no startup. The DVR tests
 * share a fixture and begin with its connect(), which waits for the camera table, so what they
 * send next goes out on a working session. Replies arrive asynchronously, so these tests wait on
 * the log before they compare.
 */
#include <gtest/gtest.h>

#include <thread>

#include "live/LiveCases.h"
#include "simulators/legacy/LegacyPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace wirebytes;

// ------------------------------------------------------------------ writers

TEST(LiveWriters, BodiesByteForByte) {
    LiveClientPacketAnalyzer a;
    // The arguments are camera, command and preset number, written in that order after a kind byte
    // of 3. Command 1 carries 16 more bytes; 2 and 255 do not.
    CameraPtzPresetCommand goTo(3, 2, 7);
    CameraPtzPresetCommand set(3, 1, 7);
    CameraPtzPresetCommand other(3, 255, 7);
    AlarmListCommand noRelays;
    std::vector<unsigned char> voice(2048, 0x11);
    VoiceData voiceData(2048, voice.data());
    expectWritten({
        {"video mask 0", [&](Packet* p) { return a.writeVideoChannelMask(p, BitMask32(0)); }, 0x103, zeros(4)},
        {"audio mask", [&](Packet* p) { return a.writeAudioChannelMask(p, BitMask32(0x5)); }, 0x10B, be32(5)},
        {"zoom-in stop on 3",
         [&](Packet* p) {
             // The command dies with the lambda, before the bytes can be compared, so the writer
             // has to put its content into the packet during the call.
             CameraPtzCommand stop(3, 8, CameraPtzCommand::STOP, 0);
             return a.writePtzCommand(p, &stop);
         },
         0x104, padded(u8(1) + u8(3) + u8(8) + u8(2) + u8(0))},
        {"preset go-to", [&](Packet* p) { return a.writePtzCommand(p, &goTo); }, 0x104, u8(3) + u8(3) + u8(2) + u8(7)},
        {"preset set", [&](Packet* p) { return a.writePtzCommand(p, &set); }, 0x104,
         u8(3) + u8(3) + u8(1) + u8(7) + zeros(16)},
        {"preset other", [&](Packet* p) { return a.writePtzCommand(p, &other); }, 0x104,
         u8(3) + u8(3) + u8(255) + u8(7)},
        {"relay on",
         [&](Packet* p) {
             AlarmCommand on(2, true);
             return a.writeAlarmCommand(p, &on);
         },
         0x107, padded(u8(1) + u8(2) + u8(0) + u8(0xFF) + u8(0) + zeros(32))},
        {"relay list of 0", [&](Packet* p) { return a.writeAlarmCommand(p, &noRelays); }, 0x107,
         padded(u8(2) + u8(0) + u8(1) + zeros(36))},
        {"voice 2048", [&](Packet* p) { return a.writeVoiceCommand(p, &voiceData); }, 0x10C,
         padded(u8(3) + be16(2048) + zeros(6) + std::string(2048, 0x11))},
        {"query empty mask",
         [&](Packet* p) {
             return a.writeQuery(p, LIVE_QUERY_STORAGE_SPACE,
                                 Interval(DateTime(2024, 3, 1, 0, 0, 0, 0), DateTime(2024, 3, 2, 0, 0, 0, 0)), 0);
         },
         0x111, be32(2) + dateTime(2024, 3, 1, 0, 0, 0) + dateTime(2024, 3, 2, 0, 0, 0) + zeros(4)},
    });
    Packet packet;
    ASSERT_TRUE(a.writeAlarmCommand(&packet, &noRelays));
    // remaining() counts from the first byte of the frame, so the 8-byte header is part of the
    // sum.
    EXPECT_EQ(packet.remaining(), 8 + 40) << "39 bytes of body, padded to 40";
}

TEST(LiveWriters, OutOfBoundsListsAreRefusedByTheWriter) {
    LiveClientPacketAnalyzer a;
    Packet packet;
    VoiceData empty(0, nullptr);
    EXPECT_THROW(a.writeVoiceCommand(&packet, &empty), AssertionFailException);
    CameraPtzPresetListCommand list;
    // One more than the 16 presets the reader accepts, so both directions keep to the same limit.
    list.count = 17;
    EXPECT_THROW(a.writePtzCommand(&packet, &list), AssertionFailException);
}

TEST(LiveAnalyzer, ReadsWhatFitsAndDropsTheRest) {
    SelectDispatcher dispatcher{1, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    RecordingLive facade(&dispatcher);
    expectHooks(facade, liveCases());
}

TEST(LiveAnalyzer, MediaFramesKeptOnlyWhenWholeAndForOneVideoChannel) {
    // 8 bytes of numbers, 12 of text and 8 zeros make 28, the option size stated by the accepted
    // row. The row with 29 asks for one byte more than the body has.
    const std::string options = be16(0) + be16(1) + be16(2) + be16(20) + "HiSi3531h264" + zeros(8);
    // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, which would fit in the 4 bytes present, so a check on
    // a 32-bit sum would let that row through. Mask 0x4 is bit 2, hence ch2. Mask 0x6 names two
    // channels: video is then dropped, while audio is kept with channel -1.
    const struct {
        const char* name;
        std::string body;
        std::string hook;  // empty: dropped
    } cases[] = {
        {"header only", mediaHeader(0, 0x4, 0, 0), "video ch2 #1 size 0 first -1 codec "},
        {"media and codec", mediaHeader(0, 0x4, 4, 28) + "\x07\x07\x07\x07" + options,
         "video ch2 #1 size 4 first 7 codec h264"},
        {"media one byte short", mediaHeader(0, 0x4, 5, 0) + "\x07\x07\x07\x07", ""},
        {"options past the payload", mediaHeader(0, 0x4, 4, 29) + "\x07\x07\x07\x07" + options, ""},
        {"sizes adding past 32 bits", mediaHeader(0, 0x4, 0xFFFFFFFF, 2) + zeros(4), ""},
        {"video of two channels", mediaHeader(0, 0x6, 0, 0), ""},
        {"video of no channel", mediaHeader(0, 0, 0, 0), ""},
        {"audio of two channels", mediaHeader(1, 0x6, 0, 0), "audio ch-1 #1 size 0 first -1 codec "},
        {"type 3", mediaHeader(3, 0x4, 0, 0), ""},
        {"63 bytes", mediaHeader(0, 0x4, 0, 0).substr(0, 63), ""},
    };
    SelectDispatcher dispatcher{1, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    RecordingLive facade(&dispatcher);
    for (const auto& c : cases) {
        Received frame(0x101, c.body);
        facade.analyzer.analyze(-1, frame.packet(), &facade);
        // take() also empties the log, so a row is judged by its own hooks alone, and a dropped
        // frame must leave nothing behind.
        EXPECT_EQ(facade.log.take(), c.hook.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.hook})
            << c.name;
    }
}

// ------------------------------------------------- against the simulated DVR

class LiveDvrTest : public ::testing::Test {
protected:
    LiveDvrTest() { facade.startup(); }
    ~LiveDvrTest() override {
        facade.shutdown();
        peer.stop();
    }
    int connect(legacypeer::Fault fault) {
        legacypeer::Script script;
        script.fault = fault;
        peer.setScript(script);
        const int handle = facade.connect(simulatedDvr(peer.port()), nullptr);
        // EXPECT and not ASSERT, because ASSERT returns without a value and compiles only in void
        // functions. A failed check here therefore does not stop the calling test.
        EXPECT_GE(handle, 1000);
        EXPECT_TRUE(facade.log.waitCount("cameras", 1));
        return handle;
    }

    legacypeer::LegacyPeer peer;
    SelectDispatcher dispatcher{3, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    // Members are destroyed in reverse order, so the facade goes before the dispatcher it points
    // to.
    RecordingLive facade{&dispatcher};
};

TEST_F(LiveDvrTest, CameraTableThenFramesOfTheMaskedChannelsWithWritesSplitAnywhere) {
    const int handle = connect(legacypeer::Fault::RandomSplit);
    ASSERT_EQ(facade.log.matching("cameras").size(), 1u);
    EXPECT_EQ(facade.log.matching("cameras")[0].substr(0, 20), "cameras 4 [CAM 1 -1 ");

    // 0x5 sets bits 0 and 2, so channels 0 and 2 are expected. The comparison takes in all video
    // lines logged by then, so a frame of another channel fails it.
    facade.sendVideoChannelMask(handle, BitMask32(0x5));
    ASSERT_TRUE(facade.log.waitCount("video", 6));
    EXPECT_EQ(facade.log.matching("video"),
              (std::vector<std::string>{
                  "video ch0 #0 size 16 first 0 codec h264", "video ch2 #0 size 18 first 2 codec h264",
                  "video ch0 #1 size 16 first 0 codec h264", "video ch2 #1 size 18 first 2 codec h264",
                  "video ch0 #2 size 16 first 0 codec h264", "video ch2 #2 size 18 first 2 codec h264"}));
    facade.sendAudioChannelMask(handle, BitMask32(0x2));
    ASSERT_TRUE(facade.log.waitCount("audio", 1));
    EXPECT_EQ(facade.log.matching("audio"), std::vector<std::string>{"audio ch1 #0 size 17 first 1 codec g711"});
    EXPECT_TRUE(peer.violations().empty());
}

TEST_F(LiveDvrTest, PtzRelaysQueriesAndEvents) {
    const int handle = connect(legacypeer::Fault::None);
    CameraPtzCommand start(1, 1, CameraPtzCommand::START, 0);
    facade.sendPtzCommand(handle, &start);
    // Command 255 makes the simulated DVR answer with its preset list, here for camera 1.
    CameraPtzPresetCommand preset(1, 255, 0);
    facade.sendPtzCommand(handle, &preset);
    ASSERT_TRUE(facade.log.waitCount("presets", 1));
    EXPECT_EQ(facade.log.matching("presets")[0], "presets 1 2 HOME GATE");

    AlarmCommand relay(3, true);
    facade.sendAlarmCommand(handle, &relay);
    ASSERT_TRUE(facade.log.waitCount("relay 3 1", 1));

    const Interval day(DateTime(2024, 3, 1, 0, 0, 0, 0), DateTime(2024, 3, 1, 23, 59, 59, 0));
    // One reply is expected for each type, in the order sent. Type 5 is answered with error code
    // 1, which gives "query error 1 5".
    for (uint32_t type = 0; type <= 5; ++type) {
        facade.sendQuery(handle, static_cast<LiveQueryType>(type), day, BitMask32(0xF));
    }
    ASSERT_TRUE(facade.log.waitCount("query", 6));
    EXPECT_EQ(facade.log.matching("query"),
              (std::vector<std::string>{"query events 2", "query interval 4", "query storage 1000 250",
                                        "query zone 540", "query reboot 4", "query error 1 5"}));

    peer.sendEvent(0, 3, 0x9);
    ASSERT_TRUE(facade.log.waitCount("event 3 00000009 body time", 1));
    peer.sendEvent(0, 1, 0x2);
    ASSERT_TRUE(facade.log.waitCount("events 00000002 00000002 00000002 10 00", 1));
    const auto requests = peer.requests(0);
    ASSERT_GE(requests.size(), 4u);
    EXPECT_TRUE(peer.violations().empty());
}

TEST_F(LiveDvrTest, MalformedMessagesAreDroppedAndTheSessionStaysUp) {
    const int handle = connect(legacypeer::Fault::None);
    for (const auto& c : liveCases()) {
        if (c.hooks.empty()) {
            peer.sendFrame(0, static_cast<uint16_t>(c.type), c.body);
        }
    }
    peer.sendFrame(0, 0x101, mediaHeader(0, 0x3, 0, 0));
    // A last good message arrives after every bad one, on the same session.
    peer.sendFrame(0, 0x102, padded(u8(3) + u8(1) + u8(2)));
    ASSERT_TRUE(facade.log.waitCount("status 2", 1));
    EXPECT_EQ(facade.log.matching("disconnected").size(), 0u);
    EXPECT_EQ(facade.connectionState(handle), ConnectionState::CONNECTED);
    // The media frame above names two video channels (mask 0x3) and must leave no line. The status
    // message was sent after it, so this check does not come too early.
    EXPECT_EQ(facade.log.matching("video").size(), 0u);
}

TEST_F(LiveDvrTest, ConcurrentSendersNeverInterleaveFrames) {
    const int handle = connect(legacypeer::Fault::None);
    auto sender = [&](uint32_t type) {
        for (int i = 0; i < 200; ++i) {
            facade.sendQuery(handle, static_cast<LiveQueryType>(type), Interval(), BitMask32(0));
        }
    };
    std::thread a(sender, 6);
    std::thread b(sender, 7);
    a.join();
    b.join();
    // Two threads send 200 requests each, so 400 must arrive. Bytes of two frames mixed on the
    // wire would upset the peer's framing and show as a violation or as a count never reached.
    ASSERT_TRUE(peer.waitForRequest(0, 0x111, 400, 10s));
    EXPECT_TRUE(peer.violations().empty());
    facade.disconnect(handle);
    // The handle is tried again only after "released" is logged; from then on, sending on it must
    // throw.
    ASSERT_TRUE(facade.log.waitCount("released", 1));
    EXPECT_THROW(facade.sendVideoChannelMask(handle, BitMask32(1)), InvalidSessionHandleException);
}

}  // namespace
