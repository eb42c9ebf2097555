// A Legacy DVR that ignores pauses and sends frames as fast as the client
// reads them, live and recorded, with the client's buffer bounds lowered:
// what the client holds for it stays within the bounds while the flood
// runs, the session stays up, and once the flood and the play have stopped
// the client holds nothing for it any more.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "networkkit/session/SessionContextImpl.h"
#include "basekit/util/HeldBytes.h"
#include "simulators/legacy/LegacyPeer.h"
#include "tests/DIRALibrary/DIRA_Legacy/LegacyPools.h"
#include "tests/support/Eventually.h"
#include "tests/support/Recorder.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TcpBuffering.h"

using namespace Legacy;

namespace {

constexpr auto kWait = std::chrono::seconds(60);
constexpr uint64_t kMediaBoundBytes = 256 * 1024;
constexpr unsigned kKeyInterval = 10;
constexpr size_t kFrameBytes = 4096;

const auto* const poolShutdown = ::testing::AddGlobalTestEnvironment(new legacytest::PoolShutdown);

// Waits for a state nothing signals, within kWait.
template <class Condition>
bool Within(Condition condition) {
    return test_support::Eventually(condition, kWait);
}

// Waits until the DVR has flooded, after its first `sent` frames, more than
// `held` bytes and what the kernel holds of the connections together: the
// client has read on since then, whatever the machine's speed. (The DVR
// counts a round of frames, one a channel, before it writes it.)
bool OffersMoreThan(const legacypeer::LegacyPeer& peer, uint64_t sent, uint64_t held) {
    constexpr uint64_t kLargestRound = 32;
    return Within([&] {
        const uint64_t frames = peer.floodFramesSent();
        const uint64_t offered = frames > sent + kLargestRound ? (frames - sent - kLargestRound) * kFrameBytes : 0;
        return test_support::MoreThanHeldAndBuffered(offered, held);
    });
}

// The receive buffers of a client's connections: the most any one grew, and
// whether every one is back at its resting size.
struct ReceiveBuffers {
    SelectDispatcher& dispatcher;

    uint64_t peak() const {
        return fold([](const HeldBytes& h, uint64_t v) { return std::max(v, h.peak()); });
    }
    uint64_t held() const {
        return fold([](const HeldBytes& h, uint64_t v) { return v + h.held(); });
    }
    bool withinBounds() const {
        for (int i = 0; i < dispatcher.connectionCountForTest(); ++i) {
            const HeldBytes& grown = dispatcher.contextAtForTest(i)->receiveQueue()->heldBytes();
            if (grown.peak() > grown.bound()) return false;
        }
        return true;
    }
    // What all of them may hold at once.
    uint64_t bounds() const {
        return fold([](const HeldBytes& h, uint64_t v) { return v + h.bound(); });
    }

    template <class F>
    uint64_t fold(F f) const {
        uint64_t value = 0;
        for (int i = 0; i < dispatcher.connectionCountForTest(); ++i) {
            value = f(dispatcher.contextAtForTest(i)->receiveQueue()->heldBytes(), value);
        }
        return value;
    }
};

// Counts the recorded frames shown per channel, and can stall the display:
// while stalled, a frame's report does not return.
class DisplayListener : public IPlaybackClientListener {
public:
    struct Shown {
        uint64_t timeStamp;
        bool key;
    };

    void playbackClientDisconnected(PlaybackClient*, int, int) override {
        m_state.update([](State& s) { ++s.disconnects; });
    }
    void playbackClientPlaybackStarted(PlaybackClient*, int) override {}
    void playbackClientVideoFrameReceived(PlaybackClient*, int channel, const DateTime*, const uint8_t*, uint32_t,
                                          bool isKey, uint16_t, uint16_t, uint32_t, uint16_t, uint64_t timeStamp,
                                          uint32_t, uint32_t) override {
        m_state.update([&](State& s) {
            s.shown[channel].push_back({timeStamp, isKey});
            ++s.total;
        });
        m_state.waitFor([](const State& s) { return !s.stalled; }, kLongestStall);
    }
    void playbackClientAudioFrameReceived(PlaybackClient*, MediaFrame*) override {}
    void playbackClientPaused(int) override {
        m_state.update([](State& s) { ++s.pauses; });
    }
    void playbackClientEventListReceived(PlaybackClient*, const EventList*) override {}
    void playbackClientEventCalendarReceived(PlaybackClient*, const std::list<Date>*) override {}

    void stall(bool on) {
        m_state.update([on](State& s) { s.stalled = on; });
    }
    bool waitShown(uint64_t total) {
        return m_state.waitFor([total](const State& s) { return s.total >= total; }, kWait);
    }
    bool waitPauses(int count) {
        return m_state.waitFor([count](const State& s) { return s.pauses >= count; }, kWait);
    }
    // Waits until every channel of 0 .. channels - 1 has shown count more frames than it had.
    bool waitEachShows(unsigned channels, size_t count, const std::map<int, size_t>& before) {
        return m_state.waitFor(
            [&](const State& s) {
                for (unsigned ch = 0; ch < channels; ++ch) {
                    const auto had = before.find(static_cast<int>(ch));
                    const size_t base = had == before.end() ? 0 : had->second;
                    const auto now = s.shown.find(static_cast<int>(ch));
                    if (now == s.shown.end() || now->second.size() < base + count) return false;
                }
                return true;
            },
            kWait);
    }
    uint64_t total() {
        return m_state.read([](const State& s) { return s.total; });
    }
    int disconnects() {
        return m_state.read([](const State& s) { return s.disconnects; });
    }
    std::map<int, size_t> counts() {
        return m_state.read([](const State& s) {
            std::map<int, size_t> out;
            for (const auto& [channel, frames] : s.shown) out[channel] = frames.size();
            return out;
        });
    }
    std::map<int, std::vector<Shown>> shown() {
        return m_state.read([](const State& s) { return s.shown; });
    }

private:
    // Longer than any test keeps the display stalled: the fixture ends a stall.
    static constexpr auto kLongestStall = 4 * kWait;

    struct State {
        bool stalled = false;
        std::map<int, std::vector<Shown>> shown;
        uint64_t total = 0;
        int pauses = 0;
        int disconnects = 0;
    };
    test_support::Watched<State> m_state;
};

class LegacyFlood : public ::testing::Test {
protected:
    LegacyFlood() {
        // Each test's clients are made with its bounds.
        PlaybackClientPool::instance()->shutdown();
        LiveClientPool::instance()->shutdown();
        HeldBytes::ResetProcessPeak();
    }
    ~LegacyFlood() override {
        display.stall(false);
        liveListener.hold(false);
        if (playback != nullptr) {
            playback->joinMediaDisplayThread();
            playback->disconnect();
            PlaybackClientPool::instance()->release(playback);
        }
        if (live != nullptr) {
            live->disconnect();
            LiveClientPool::instance()->release(live);
        }
        peer.stop();
        PlaybackClientPool::instance()->shutdown();
        LiveClientPool::instance()->shutdown();
    }

    static legacypeer::Script floodScript(unsigned channels) {
        legacypeer::Script script;
        script.flood = true;
        script.floodChannels = channels;
        script.floodKeyInterval = kKeyInterval;
        script.floodFrameBytes = kFrameBytes;
        script.fault = legacypeer::Fault::RandomSplit;
        script.splitMost = 1500;
        return script;
    }

    static uint32_t maskOf(unsigned channels) { return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1; }

    void connectPlayback(const legacypeer::Script& script) {
        peer.setScript(script);
        playback = PlaybackClientPool::instance()->consume(&display);
        ASSERT_TRUE(playback->connect("127.0.0.1", static_cast<int>(peer.port()) + 1, "admin", "1234", nullptr));
        TimeTable table;
        playback->requestTimeTable(Date(2024, 3, 1), BitMask32(maskOf(script.floodChannels)), table);
    }

    // Slow to take each live picture, as a slow decoder is, and held on
    // demand: while held, a picture's report does not return, so the
    // connection is not read.
    class SlowLiveListener : public ILiveClientListener {
    public:
        void liveClientDisconnected(LiveClient*, int) override { ++disconnects; }
        void liveClientCameraStatusReceived(LiveClient*, const CameraStatusInfo*, int) override {}
        void liveClientVideoFrameReceived(LiveClient*, int, const DateTime*, const uint8_t*, uint32_t, bool, uint16_t,
                                          uint16_t, uint32_t, uint16_t, uint64_t, uint32_t, uint32_t) override {
            held.update([](Hold& h) { ++h.frames; });
            held.waitFor([](const Hold& h) { return !h.on; }, 4 * kWait);
            ++frames;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        void hold(bool on) {
            held.update([on](Hold& h) { h.on = on; });
        }
        // Until a picture's report is held.
        bool waitHeld() {
            return held.waitFor([](const Hold& h) { return h.on && h.frames > 0; }, kWait);
        }
        void liveClientAudioFrameReceived(LiveClient*, MediaFrame*) override {}
        void liveClientEventInfoReceived(LiveClient*, const INetEventInfo*) override {}
        void liveClientAlarmCommandReceived(LiveClient*, const IAlarmCommand*) override {}
        void liveClientCameraCovertReceived(LiveClient*, const CameraCovertInfo*, int) override {}

        std::atomic<uint64_t> frames{0};
        std::atomic<int> disconnects{0};

    private:
        struct Hold {
            bool on = false;
            uint64_t frames = 0;  // reports begun
        };
        test_support::Watched<Hold> held;
    };

    test_support::ScopedSetting<LegacyBuffers> buffers{{.mediaQueueBytes = kMediaBoundBytes}};
    test_support::ScopedSetting<LegacyTiming> timing;
    legacypeer::LegacyPeer peer;
    DisplayListener display;
    SlowLiveListener liveListener;
    PlaybackClient* playback = nullptr;
    LiveClient* live = nullptr;
};

struct PlaybackFloodCase {
    int speed;
    unsigned channels;
};

class LegacyPlaybackFlood : public LegacyFlood, public ::testing::WithParamInterface<PlaybackFloodCase> {};

TEST_P(LegacyPlaybackFlood, HeldWithinTheBoundsWhileTheSessionPlaysOn) {
    const PlaybackFloodCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connectPlayback(floodScript(c.channels)));
    const std::shared_ptr<MediaQueue> queue = playback->mediaQueueForTest();
    ASSERT_EQ(queue->heldBytes().bound(), kMediaBoundBytes);
    ReceiveBuffers receive{playback->dispatcherForTest()};
    // The display holds its first frame until the queue behind it is full,
    // however quickly it would take frames at this speed.
    display.stall(true);
    playback->play(BitMask32(maskOf(c.channels)), BitMask32(0), PlaySpeed::Forward(c.speed));

    // The queue has filled up to its bound: the next frame did not fit.
    constexpr uint64_t kLargestRecord = 8192;
    ASSERT_TRUE(Within([&] { return queue->heldBytes().peak() + kLargestRecord > kMediaBoundBytes; }));
    // While the DVR floods on, the play goes on: more frames are shown.
    display.stall(false);
    ASSERT_TRUE(display.waitShown(display.total() + 4 * c.channels));
    EXPECT_LE(queue->heldBytes().peak(), kMediaBoundBytes);
    EXPECT_TRUE(receive.withinBounds());
    EXPECT_LE(HeldBytes::ProcessPeak(), kMediaBoundBytes + receive.bounds());
    EXPECT_NE(playback->handle(), -1);
    EXPECT_EQ(display.disconnects(), 0);

    // Paused, the DVR floods on and the connection is read on; nothing more
    // is queued.
    playback->pause();
    ASSERT_TRUE(display.waitPauses(1));
    ASSERT_TRUE(Within([&] { return queue->heldBytes().held() == 0; }));
    ASSERT_TRUE(OffersMoreThan(peer, peer.floodFramesSent(), kMediaBoundBytes + receive.bounds()))
        << "the connection was not read on";
    EXPECT_EQ(queue->heldBytes().held(), 0u);

    // The flood ends: the receive buffers are back at their resting size.
    peer.stopFlood();
    // What the DVR wrote before it stopped may still arrive: waited for, not
    // read at a moment.
    EXPECT_TRUE(Within([&] { return receive.held() == 0 && HeldBytes::ProcessHeld() == 0; }))
        << receive.held() << " bytes in the receive buffers, " << HeldBytes::ProcessHeld() << " in all";
    EXPECT_NE(playback->handle(), -1);
    EXPECT_TRUE(peer.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(SpeedsAndChannels, LegacyPlaybackFlood,
                         ::testing::Values(PlaybackFloodCase{1, 4}, PlaybackFloodCase{32, 16}),
                         [](const ::testing::TestParamInfo<PlaybackFloodCase>& info) {
                             return "speed" + std::to_string(info.param.speed) + "_" +
                                    std::to_string(info.param.channels) + "channels";
                         });

// The display stalls while the DVR floods: the queue stays full, the
// connection is held back for a while and then read on with frames dropped,
// so the session never falls silent; once the display goes on, each channel
// goes on at a key frame.
TEST_F(LegacyFlood, AStalledDisplayCostsFramesNotTheSession) {
    constexpr unsigned kChannels = 2;
    timing.set({.holdBackMs = 300});
    ASSERT_NO_FATAL_FAILURE(connectPlayback(floodScript(kChannels)));
    const std::shared_ptr<MediaQueue> queue = playback->mediaQueueForTest();
    display.stall(true);
    playback->play(BitMask32(maskOf(kChannels)), BitMask32(0), PlaySpeed::Forward(1));

    ASSERT_TRUE(Within([&] { return queue->heldBytes().dropping(); }));
    ReceiveBuffers receive{playback->dispatcherForTest()};
    ASSERT_TRUE(OffersMoreThan(peer, peer.floodFramesSent(), kMediaBoundBytes + receive.bounds()))
        << "the connection was not read on";
    EXPECT_NE(playback->handle(), -1);
    EXPECT_EQ(display.disconnects(), 0);
    EXPECT_LE(queue->heldBytes().peak(), kMediaBoundBytes);

    const std::map<int, size_t> before = display.counts();
    display.stall(false);
    // What the queue held when the display stalled, and more behind it.
    ASSERT_TRUE(
        display.waitEachShows(kChannels, kMediaBoundBytes / kFrameBytes / kChannels + 3 * kKeyInterval, before));
    // A channel whose frames were dropped goes on at a key frame.
    constexpr uint64_t kFrameMs = 1000 / 25;
    size_t gaps = 0;
    for (const auto& [channel, frames] : display.shown()) {
        for (size_t i = 1; i < frames.size(); ++i) {
            ASSERT_GT(frames[i].timeStamp, frames[i - 1].timeStamp) << channel;
            if (frames[i].timeStamp - frames[i - 1].timeStamp > kFrameMs) {
                ++gaps;
                EXPECT_TRUE(frames[i].key) << "channel " << channel << " frame " << i;
            }
        }
    }
    EXPECT_GT(gaps, 0u);
}

// Live pictures as fast as the client reads them while the client is slow
// to take each one: the live connection's receive buffer grows, to its limit
// and no further, and is back at its resting size once the flood ends.
TEST_F(LegacyFlood, LiveReceiveBufferStaysWithinItsLimit) {
    // Whole rounds in one write each: the DVR outruns the client at once.
    legacypeer::Script script = floodScript(16);
    script.fault = legacypeer::Fault::None;
    peer.setScript(script);
    live = LiveClientPool::instance()->consume(&liveListener);
    ASSERT_TRUE(live->connect("127.0.0.1", peer.port(), "admin", "1234", nullptr));
    ReceiveBuffers receive{live->dispatcherForTest()};
    // The first picture's report is held, and the connection is not read,
    // until the DVR has sent more than a read at rest takes: the client is
    // outrun, however quick it is, and the next read fills the buffer.
    liveListener.hold(true);
    live->sendVideoChannelMask(BitMask32(0xFFFF));
    ASSERT_TRUE(liveListener.waitHeld());
    const uint64_t whileHeld = peer.floodFramesSent();
    constexpr uint64_t kRound = 16;
    ASSERT_TRUE(Within([&] {
        return peer.floodFramesSent() >= whileHeld + SessionContextImpl::RECEIVE_CAPACITY / kFrameBytes + kRound;
    }));
    liveListener.hold(false);
    ASSERT_TRUE(Within([&] { return receive.peak() > 0; })) << "a read filled the receive buffer";
    // Then the DVR sends far more than the buffers may hold, and the client
    // reads it.
    ASSERT_TRUE(OffersMoreThan(peer, peer.floodFramesSent(), receive.bounds()));
    const uint64_t frames = liveListener.frames.load();
    ASSERT_TRUE(Within([&] { return liveListener.frames.load() >= frames + kRound; }));
    EXPECT_TRUE(receive.withinBounds());
    EXPECT_LE(HeldBytes::ProcessPeak(), receive.bounds());
    EXPECT_NE(live->handle(), -1);

    peer.stopFlood();
    // What the DVR wrote before it stopped may still arrive: waited for, not
    // read at a moment.
    EXPECT_TRUE(Within([&] { return receive.held() == 0 && HeldBytes::ProcessHeld() == 0; }))
        << receive.held() << " bytes in the receive buffers, " << HeldBytes::ProcessHeld() << " in all";
    EXPECT_NE(live->handle(), -1);
    EXPECT_EQ(liveListener.disconnects.load(), 0);
    EXPECT_TRUE(peer.violations().empty());
}

}  // namespace
