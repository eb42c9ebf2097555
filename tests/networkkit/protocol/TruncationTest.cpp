/*
 * Feeds shortened and over-limit message bodies to the live, playback and setup analyzers and
 * checks that they do not throw and that no session is lost. The bodies come from the shared case
 * tables and from the over-limit tables here, whose empty hook lists mean that the message must be
 * dropped. One test hands the frames straight to the analyzers in memory. The other sends the same
 * cuts through connections to a simulated peer, which brings the session's framing into play.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "live/LiveCases.h"
#include "simulators/legacy/LegacyPeer.h"
#include "playback/PlaybackCases.h"
#include "setup/SetupCases.h"

namespace {

using namespace std::chrono_literals;
using namespace wirebytes;

// Every cut of a body: each length for bodies up to 2 KB; for the larger
// ones (the 64 000-byte motion grid) the first 256 lengths, every 997th
// and the last 64, so the run stays short under the sanitizers.
std::vector<size_t> cuts(size_t size) {
    // n == size meets the last condition, so the whole body is among its own cuts. The motion grid
    // body of 64016 bytes gives 257 lengths from 0 to 256, 64 multiples of 997 and 65 lengths from
    // 63952 up: 386 instead of 64017.
    std::vector<size_t> out;
    for (size_t n = 0; n <= size; ++n) {
        if (size <= 2048 || n <= 256 || n % 997 == 0 || n + 64 >= size) {
            out.push_back(n);
        }
    }
    return out;
}

// Bodies whose counts and lengths lie past their limits or past the bytes
// that follow them: none may reach a hook.
std::vector<ReadCase> liveOverLimits() {
    // An interval that ends before it starts gets a message dropped by itself, as liveCases()
    // expects. This one is in order, which leaves the item count as the field to refuse.
    const std::string anyInterval = dateTime(2024, 3, 1, 0, 0, 0) + dateTime(2024, 3, 2, 0, 0, 0);
    return {
        {"255 cameras", 0x102, u8(1) + u8(255) + zeros(64), {}},
        {"255 presets", 0x104, u8(4) + u8(0) + u8(255) + zeros(64), {}},
        {"255 relays", 0x107, u8(2) + u8(255) + zeros(64), {}},
        {"voice of 0x7FFF", 0x10C, u8(3) + be16(0x7FFF) + zeros(64), {}},
        {"voice of -1", 0x10C, u8(3) + be16(0xFFFF) + zeros(64), {}},
        {"event items 0x7FFFFFFF", 0x112, be32(0) + be32(0) + anyInterval + be32(0) + be32(0x7FFFFFFF), {}},
        {"motion grid 0x7FFF squared", 0x113, u8(3) + zeros(8) + be16(0x7FFF) + be16(0x7FFF) + zeros(64), {}},
        {"255 privacy rectangles, one present", 0x116, u8(3) + zeros(8) + u8(255) + zeros(8), {}},
        {"media of 0xFFFFFFFF", 0x101, mediaHeader(0, 1, 0xFFFFFFFF, 0), {}},
        {"options of 0xFFFFFFFF", 0x101, mediaHeader(0, 1, 0, 0xFFFFFFFF), {}},
    };
}

std::vector<ReadCase> playbackOverLimits() {
    // The largest positive signed 32-bit value: a sign check lets it pass, and multiplying it by
    // an item size of 2 or more leaves the signed range.
    const std::string huge = be32(0x7FFFFFFF);
    return {
        {"calendar", 0x201, huge + zeros(8), {}},
        {"time table", 0x202, huge + zeros(24), {}},
        {"event list", 0x203, u8(0) + u8(0) + huge + zeros(34), {}},
        {"section list", 0x204, zeros(20) + huge + zeros(4), {}},
        {"event calendar", 0x209, huge + zeros(4), {}},
        {"text-in list", 0x20F, zeros(6) + huge + zeros(93), {}},
        {"storage list", 0x212, u8(0) + huge + zeros(7), {}},
        {"storage name of 0xFFFF", 0x212, u8(0) + be32(1) + be32(1) + be16(0xFFFF) + zeros(8), {}},
        {"additional data", 0x214, huge + zeros(12), {}},
        {"recorded media of 0xFFFFFFFF", 0x205, u8(0xFF) + zeros(12) + mediaHeader(0, 1, 0xFFFFFFFF, 0), {}},
    };
}

std::vector<ReadCase> setupOverLimits() {
    return {
        {"OSD picture of 0xFFFFFFFF", 0x305, be32(1) + be32(1) + str("") + be32(0xFFFFFFFF) + zeros(8), {}},
        {"0x309 text of 0x7FFFFFFF", 0x309, be32(1) + be32(0x7FFFFFFF) + zeros(8), {}},
        {"file data of 0x80000000", 0x402, be32(0x80000000u) + be32(0) + zeros(8), {}},
    };
}

// Returns the number of frames fed.
template <class Facade>
size_t feedEveryCut(Facade& facade, const std::vector<ReadCase>& cases) {
    size_t fed = 0;
    for (const auto& c : cases) {
        for (size_t n : cuts(c.body.size())) {
            // The header states n, not the original length, so the frame is consistent in itself
            // and the shortage shows only when a field is read. A new buffer for each cut puts the
            // end of the memory right behind the last body byte.
            Received frame(c.type, c.body.substr(0, n));
            EXPECT_NO_THROW(facade.analyzer.analyze(-1, frame.packet(), &facade)) << c.name << " cut at " << n;
            // Some of these frames are complete messages and may reach a hook, the uncut one for
            // instance, so the recorded lines are thrown away. What counts here is an exception or
            // a sanitizer report.
            facade.log.take();
            ++fed;
        }
    }
    return fed;
}

TEST(EveryAnalyzer, EveryMessageCutAtEveryLengthAndCountsPastTheirLimits) {
    SelectDispatcher liveDispatcher{1, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    SelectDispatcher playbackDispatcher{1, "Playback Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    SelectDispatcher setupDispatcher{1, "Setup Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    RecordingLive live(&liveDispatcher);
    RecordingPlayback playback(&playbackDispatcher);
    RecordingSetup setup(&setupDispatcher);

    // C++ leaves open which operand of + runs first. That does no harm, because feedEveryCut()
    // empties the log after each frame.
    size_t fed = feedEveryCut(live, liveCases()) + feedEveryCut(live, liveOverLimits());
    expectHooks(live, liveOverLimits());
    fed += feedEveryCut(playback, playbackCases()) + feedEveryCut(playback, playbackOverLimits());
    expectHooks(playback, playbackOverLimits());
    fed += feedEveryCut(setup, setupCases()) + feedEveryCut(setup, setupOverLimits());
    expectHooks(setup, setupOverLimits());
    std::printf("%zu cut frames analysed\n", fed);
}

// The same cuts over real connections: each session reads every one, stays
// logged in and still hands on the good message sent after them.
TEST(EveryAnalyzer, SessionsStayUpThroughEveryCut) {
    legacypeer::LegacyPeer peer;
    SelectDispatcher liveDispatcher{3, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    SelectDispatcher playbackDispatcher{3, "Playback Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    SelectDispatcher setupDispatcher{3, "Setup Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    RecordingLive live(&liveDispatcher);
    RecordingPlayback playback(&playbackDispatcher);
    RecordingSetup setup(&setupDispatcher);
    live.startup();
    playback.startup();
    setup.startup();

    // One after the other, so the DVR numbers the connections 0, 1 and 2.
    int handles[3] = {live.connect(simulatedDvr(peer.port()), nullptr), 0, 0};
    ASSERT_TRUE(live.log.waitCount("cameras", 1));
    handles[1] = playback.connect(simulatedDvr(static_cast<uint16_t>(peer.port() + 1)), nullptr);
    ASSERT_TRUE(playback.log.waitCount("calendar", 1));
    handles[2] = setup.connect(simulatedDvr(static_cast<uint16_t>(peer.port() + 2)), nullptr);
    ASSERT_TRUE(setup.log.waitCount("titles", 1));

    const std::vector<ReadCase> sets[3] = {liveCases(), playbackCases(), setupCases()};
    const std::vector<ReadCase> limits[3] = {liveOverLimits(), playbackOverLimits(), setupOverLimits()};
    for (size_t connection = 0; connection < 3; ++connection) {
        // The loop index picks both the tables and the connection, so any other numbering would
        // send live bodies to the playback or setup session.
        ASSERT_EQ(peer.portIndexOf(connection), static_cast<int>(connection));
        for (const auto* table : {&sets[connection], &limits[connection]}) {
            for (const auto& c : *table) {
                for (size_t n : cuts(c.body.size())) {
                    // Same header layout as Received builds. With n as the stated length the next
                    // header follows directly behind the cut; the original length would make the
                    // session take the following frames for the rest of this body.
                    peer.sendRaw(connection, be16(0x0617) + be16(static_cast<uint32_t>(c.type)) +
                                                 be32(static_cast<uint32_t>(n)) + c.body.substr(0, n));
                }
            }
        }
    }
    // No row of the live tables yields status 7, so that line can come only from this frame, which
    // sits behind all the cuts in its stream.
    peer.sendFrame(0, 0x102, padded(u8(3) + u8(1) + u8(7)));
    peer.sendFrame(1, 0x207, be32(99));
    peer.sendFrame(2, 0x30F, be32(99));
    EXPECT_TRUE(live.log.waitCount("status 7", 1, 60s));
    EXPECT_TRUE(playback.log.waitCount("pause 99", 1, 60s));
    EXPECT_TRUE(setup.log.waitCount("0x30F 99", 1, 60s));
    EXPECT_EQ(live.connectionState(handles[0]), ConnectionState::CONNECTED);
    EXPECT_EQ(playback.connectionState(handles[1]), ConnectionState::CONNECTED);
    EXPECT_EQ(setup.connectionState(handles[2]), ConnectionState::CONNECTED);
    EXPECT_TRUE(live.log.matching("disconnected").empty());
    EXPECT_TRUE(playback.log.matching("disconnected").empty());
    EXPECT_TRUE(setup.log.matching("disconnected").empty());
    // RecordingLive's destructor calls shutdown() once more, so a second call has to be harmless.
    live.shutdown();
    playback.shutdown();
    setup.shutdown();
    peer.stop();
}

}  // namespace
