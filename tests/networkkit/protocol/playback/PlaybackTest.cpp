/*
 * Checks the playback client in both directions, first without a connection and then against a
 * simulated DVR. The writers are compared byte for byte, and the reader is fed the shared table of
 * bodies. In the DVR test requests go out through the facade, replies come back as lines in its
 * log, and the peer keeps the requests it received. Since the replies arrive on their own time,
 * the test waits for a number of lines before it reads the log.
 */
#include <gtest/gtest.h>

#include "playback/PlaybackCases.h"
#include "simulators/legacy/LegacyPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace wirebytes;

TEST(PlaybackWriters, BodiesByteForByte) {
    PlaybackClientPacketAnalyzer a;
    // Each field has a value that can be found again in the expected body: type 1, the day, mask
    // 3, direction 1, parameter 4 and audio mask 1, in that order.
    PlayRequest play;
    play.type = PlayRequest::PLAY;
    play.interval = kDay;
    play.channelMask = 0x3;
    play.direction = PlayRequest::FORWARD;
    play.parameter = 4;
    play.audioMask = 1;
    // Numbers go out with the high byte first, so 1900 is 07 6C and 2100 is 08 34. A true flag is
    // written as FF, not 01. Both jumps share type 0x20B and have eight zero bytes after the
    // position; the jump to an event adds its mask 5 behind them, while the jump to a position
    // with a last argument of 0 ends there.
    expectWritten({
        {"calendar 1900..2100",
         [&](Packet* p) { return a.writeRecordingCalendarRequest(p, Date(1900, 1, 1), Date(2100, 12, 31)); }, 0x201,
         "\x07\x6C\x01\x01\x08\x34\x0C\x1F"},
        {"time table", [&](Packet* p) { return a.writeRecordingTimeTableRequest(p, kDay, 0x3); }, 0x202,
         kDayBytes + be32(3)},
        {"section list mask first", [&](Packet* p) { return a.writeSectionListRequest(p, kDay, 0x3); }, 0x204,
         be32(3) + kDayBytes},
        {"play", [&](Packet* p) { return a.writePlayRequest(p, play); }, 0x206,
         be32(1) + kDayBytes + be32(3) + be32(1) + be32(4) + be32(1)},
        {"pause", [&](Packet* p) { return a.writePauseRequest(p, position(1, 2, 3)); }, 0x207,
         be32(1) + be32(2) + be32(3)},
        {"event calendar",
         [&](Packet* p) { return a.writeEventCalendarRequest(p, Date(2024, 3, 1), Date(2024, 3, 31), false); }, 0x209,
         padded(be16(2024) + u8(3) + u8(1) + be16(2024) + u8(3) + u8(31) + u8(0))},
        {"event list continue", [&](Packet* p) { return a.writeEventListContinueRequest(p, 7, true); }, 0x20A,
         "\xFF" + be32(7) + zeros(3)},
        {"jump to position", [&](Packet* p) { return a.writeJumpToPositionRequest(p, position(1, 2, 3), 0); }, 0x20B,
         be32(1) + be32(2) + be32(3) + zeros(8)},
        {"jump to event", [&](Packet* p) { return a.writeJumpToEventRequest(p, position(1, 2, 3), 0x5); }, 0x20B,
         be32(1) + be32(2) + be32(3) + zeros(8) + be32(5)},
        {"text-in list of none", [&](Packet* p) { return a.writeTextInEventListRequest(p, kDay, {}, true, 9); }, 0x20F,
         padded(kDayBytes + be32(9) + be32(0) + "\xFF")},
        {"text-in list of two",
         [&](Packet* p) {
             // An empty text still counts: the body says 2 and carries an entry for it.
             return a.writeTextInEventListRequest(p, kDay, {"a", ""}, false, 9);
         },
         0x20F, padded(kDayBytes + be32(9) + be32(2) + str("a") + str("") + u8(0))},
        {"storage change", [&](Packet* p) { return a.writeStorageChangeRequest(p, ""); }, 0x213, padded(str(""))},
    });
}

TEST(PlaybackTypes, OrderCopyAndMove) {
    const Interval any(DateTime(2024, 3, 1, 10, 0, 0, 0), DateTime(2024, 3, 1, 11, 0, 0, 0));
    // Sections compare as unsigned numbers. Taken as signed, 0xFFFFFFFF would be -1 and sort in
    // front of 1.
    EXPECT_TRUE(TimeSlice::timeTableLess(TimeSlice(1, any, 0), TimeSlice(0xFFFFFFFFu, any, 0)));
    // Section and start are equal here, while the end and the last argument differ. Neither may
    // decide the order, so the slices tie.
    EXPECT_FALSE(TimeSlice::timeTableLess(TimeSlice(1, any, 1), TimeSlice(1, Interval(any.from(), any.from()), 2)));
    StorageTypeInfo source(static_cast<StorageType>(2), "disk");
    StorageTypeInfo copy(source);
    // Checked before the move, to show that copying left the source its name.
    EXPECT_EQ(source.name, "disk");
    StorageTypeInfo moved(std::move(source));
    EXPECT_EQ(moved.name, "disk");
    EXPECT_EQ(source.name, "");  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(copy.name, "disk");
}

TEST(PlaybackAnalyzer, ReadsWhatFitsAndDropsTheRest) {
    // Declared before the facade, which takes a pointer to it, so that it is destroyed after the
    // facade.
    SelectDispatcher dispatcher{1, "Playback Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    RecordingPlayback facade(&dispatcher);
    expectHooks(facade, playbackCases());
}

TEST(PlaybackAnalyzer, ReaderCalledForAnotherTypeIsAProgrammingError) {
    SelectDispatcher dispatcher{1, "Playback Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    RecordingPlayback facade(&dispatcher);
    // A body of one zero word is also a valid empty calendar, so the message type is the one thing
    // wrong with this packet.
    Received frame(0x202, be32(0));
    try {
        facade.analyzer.analyzeRecordingCalendar(-1, frame.packet(), &facade);
        FAIL() << "no assertion";
    } catch (const AssertionFailException& e) {
        // The condition's text is compared too, so that an assertion raised somewhere else does
        // not pass for this one.
        EXPECT_NE(std::string(e.message()).find("packet->messageType() == PLAYBACK_MESSAGE_RECORDING_CALENDAR"),
                  std::string::npos);
    }
}

// ------------------------------------------------- against the simulated DVR

class PlaybackDvrTest : public ::testing::Test {
protected:
    PlaybackDvrTest() { facade.startup(); }
    // The client closes first, while the peer is still there to talk to; the peer stops after it.
    ~PlaybackDvrTest() override {
        facade.shutdown();
        peer.stop();
    }

    legacypeer::LegacyPeer peer;
    SelectDispatcher dispatcher{3, "Playback Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    RecordingPlayback facade{&dispatcher};
};

TEST_F(PlaybackDvrTest, CalendarSlicesFramesInTimeOrderAndPause) {
    legacypeer::Script script;
    // Replies may arrive in pieces cut at random places. The expected lines do not depend on the
    // cuts, because a message must be put together before its hook runs.
    script.fault = legacypeer::Fault::RandomSplit;
    script.splitSeed = 7;
    peer.setScript(script);
    // Playback is served one port above the peer's base port; the setup test uses the second port
    // above it.
    const int handle = facade.connect(simulatedDvr(static_cast<uint16_t>(peer.port() + 1)), nullptr);
    ASSERT_GE(handle, 1000);
    // Nothing was requested in this test yet: the calendar comes from the request that the login
    // hook sends.
    ASSERT_TRUE(facade.log.waitCount("calendar", 1));
    EXPECT_EQ(facade.log.matching("calendar")[0], "calendar 2024-3-1 2024-3-15 2024-4-2");
    ASSERT_TRUE(peer.waitForRequest(0, 0x201, 1, 5s));
    EXPECT_EQ(hex(peer.requests(0).back().payload), "07 6C 01 01 08 34 0C 1F");

    facade.sendRecordingTimeTableRequest(handle, kDay, 0x3);
    ASSERT_TRUE(facade.log.waitCount("slices", 1));
    EXPECT_EQ(facade.log.matching("slices")[0], "slices (1 08:00:00) (1 12:00:00) (2 10:00:00)");

    PlayRequest play;
    play.type = PlayRequest::PLAY;
    play.interval = Interval(DateTime(2024, 3, 1, 8, 0, 0, 0), DateTime(2024, 3, 1, 9, 0, 0, 0));
    play.channelMask = 0x3;
    play.direction = PlayRequest::FORWARD;
    play.parameter = 1;
    facade.sendPlayRequest(handle, play);
    // Two channels at three seconds make six frames. They are ordered by time and then by channel,
    // and their size grows with the position: 8, 9 and 10 bytes at positions 0, 1 and 2.
    ASSERT_TRUE(facade.log.waitCount("frame", 6));
    EXPECT_EQ(facade.log.matching("frame"),
              (std::vector<std::string>{"frame ch0 08:00:00 1 pos 0 size 8", "frame ch1 08:00:00 1 pos 0 size 8",
                                        "frame ch0 08:00:01 1 pos 1 size 9", "frame ch1 08:00:01 1 pos 1 size 9",
                                        "frame ch0 08:00:02 1 pos 2 size 10", "frame ch1 08:00:02 1 pos 2 size 10"}));

    facade.sendPauseRequest(handle, position(1, 2, 0));
    ASSERT_TRUE(facade.log.waitCount("pause", 1));
    EXPECT_EQ(facade.log.matching("pause")[0], "pause 4");

    EventListRequest events;
    events.interval = kDay;
    events.channelMask = 0x3;
    events.eventTypes = 0x7F;
    events.count = 10;
    facade.sendEventListRequest(handle, events);
    ASSERT_TRUE(facade.log.waitCount("events", 1));
    EXPECT_EQ(facade.log.matching("events")[0], "events 01 (2 5 10:30:00 77 3)");
    // The replies to this request and the next are not checked. They must leave the session usable
    // for the jump that follows.
    facade.sendEventListContinueRequest(handle, 7, true);
    facade.sendEventCalendarRequest(handle, Date(2024, 3, 1), Date(2024, 3, 31), false);
    facade.sendJumpToEventRequest(handle, position(1, 2, 3), 0x2);
    // The log is not emptied between steps, so counts add up: six frames from playing, one from
    // the jump, then two from the step.
    ASSERT_TRUE(facade.log.waitCount("frame", 7));
    play.type = PlayRequest::STEP;
    facade.sendPlayRequest(handle, play);
    ASSERT_TRUE(facade.log.waitCount("frame", 9));
    EXPECT_EQ(facade.log.matching("frame").back(), "frame ch1 08:00:00 1 pos 0 size 8");
    // The lines alone would not show that the peer objected to a request or that the connection
    // was lost on the way, so both are checked at the end.
    EXPECT_TRUE(peer.violations().empty());
    EXPECT_EQ(facade.log.matching("disconnected").size(), 0u);
}

}  // namespace
