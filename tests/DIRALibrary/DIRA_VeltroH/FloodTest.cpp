// A DVR that heeds no pause and floods the client, live and in playback,
// against the VeltroH back-end with its bounds lowered: the memory the
// frames take stays within the bounds while the flood runs, the session stays
// up (its keep-alive goes on), playback goes on at each channel's next key
// frame, and nothing is held once the flood and the play have stopped.

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>

#include "BackEndFixture.h"
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"
#include "DIRALibrary/src/DIRA_VeltroH/VeltroHLimits.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHConnection.h"
#include "tests/support/Eventually.h"
#include "tests/support/Recorder.h"
#include "tests/support/listeners/NullListeners.h"

namespace veltroh_test {
namespace {

using test_support::Eventually;

// Room for a flood on a machine loaded by the sanitizers and other tests.
constexpr auto kFloodWait = 60000ms;
constexpr uint64_t kBufferingBoundBytes = 2u << 20;
// A keep-alive answer waits behind the flood's frames: its time-out leaves
// room for a machine loaded by the sanitizers, and a wait for the keep-alive
// to go on spans more than one time-out.
constexpr uint32_t kKeepAliveMs = 250;
constexpr uint32_t kKeepAliveTimeoutMs = 4000;
constexpr size_t kKeepAlivesPastATimeOut = kKeepAliveTimeoutMs / kKeepAliveMs + 1;
constexpr uint32_t kKeyEvery = 8;  // a key frame, then seven that depend on it

// An H.264 stand-in that carries its channel and index: a sequence parameter
// set opens every kKeyEvery-th frame, the others are predicted slices.
std::vector<uint8_t> FloodFrame(uint8_t channel, uint32_t index) {
    std::vector<uint8_t> f(200, 0xAB);
    const uint8_t head[] = {0,
                            0,
                            0,
                            1,
                            static_cast<uint8_t>(index % kKeyEvery == 0 ? 0x67 : 0x41),
                            channel,
                            static_cast<uint8_t>(index >> 24),
                            static_cast<uint8_t>(index >> 16),
                            static_cast<uint8_t>(index >> 8),
                            static_cast<uint8_t>(index)};
    std::copy(std::begin(head), std::end(head), f.begin());
    return f;
}

// Counts what reaches the listeners, keeping no frame: a flood would bury a
// listener that records everything. Holds the recorded frames on demand:
// while held, a recorded frame's report does not return.
class FloodListener final : public IMDSIListener,
                            public test_support::NullLiveListener,
                            public test_support::NullPlaybackListener,
                            public ISetupListener {
public:
    struct State {
        int searchConnected = -1, liveConnected = -1;  // -1: no result yet
        unsigned searchDisconnects = 0, liveDisconnects = 0;
        uint64_t liveFrames = 0, liveBytesWrong = 0;
        uint64_t playbackFrames = 0;
        uint64_t resumedAfterGap = 0;    // frames shown after frames of their channel were dropped
        uint64_t dependentAfterGap = 0;  // of those, ones that need the dropped frames
        std::map<unsigned, uint32_t> lastIndex;
    };

    // The size every live picture has.
    void expectLivePicture(size_t size) { m_livePicture = size; }
    void holdPlayback(bool on) { m_held.set(on); }

    State state() const { return m_state.get(); }
    bool waitUntil(const std::function<bool(const State&)>& pred, std::chrono::milliseconds timeout) const {
        return m_state.waitFor(pred, timeout);
    }

    void mainSessionConnectResult(unsigned long, bool) override {}
    void mainSessionDisconnected(unsigned long, bool) override {}
    void liveSessionConnectResult(unsigned long, bool ok) override {
        m_state.update([&](State& s) { s.liveConnected = ok ? 1 : 0; });
    }
    void liveSessionDisconnected(unsigned long, bool) override {
        m_state.update([](State& s) { ++s.liveDisconnects; });
    }
    void searchSessionConnectResult(unsigned long, bool ok) override {
        m_state.update([&](State& s) { s.searchConnected = ok ? 1 : 0; });
    }
    void searchSessionDisconnected(unsigned long, bool) override {
        m_state.update([](State& s) { ++s.searchDisconnects; });
    }
    void setupSessionConnectResult(unsigned long, bool) override {}
    void setupSessionDisconnected(unsigned long, bool) override {}

    void videoFrameReceived(unsigned long, eDIRACodecID, unsigned, const uint8_t*, unsigned size) override {
        m_state.update([&](State& s) {
            ++s.liveFrames;
            s.liveBytesWrong += size != m_livePicture;
        });
    }

    void videoFrameReceived(unsigned long, eDIRACodecID, unsigned channel, _DIRA_SYSTEMTIME, const uint8_t* data,
                            unsigned size, bool, int, int) override {
        // Longer than any test holds them: the fixture ends a hold.
        m_held.waitFor([](bool held) { return !held; }, 4 * kFloodWait);
        if (size < 10) return;
        const bool key = data[4] == 0x67;
        const uint32_t index = (uint32_t{data[6]} << 24) | (uint32_t{data[7]} << 16) | (uint32_t{data[8]} << 8) |
                               uint32_t{data[9]};
        m_state.update([&](State& s) {
            ++s.playbackFrames;
            auto last = s.lastIndex.find(channel);
            const bool first = last == s.lastIndex.end();
            if (first ? index != 0 : index != last->second + 1) {
                ++s.resumedAfterGap;
                s.dependentAfterGap += !key;
            }
            s.lastIndex[channel] = index;
        });
    }

    void osdImageReceived(const uint8_t*, int, int, int) override {}
    void osdSizeInfoReceived(int, int, int, int, int, int) override {}
    void setupSessionClosed(int) override {}
    void loginResultReceived(bool) override {}

private:
    std::atomic<size_t> m_livePicture{0};
    test_support::Watched<State> m_state;
    test_support::Watched<bool> m_held;
};

class VeltroHFloodTest : public VeltroHBackEndTest {
protected:
    void SetUp() override {
        VeltroHBackEndTest::SetUp();
        timing.set({.keepAliveIntervalMs = kKeepAliveMs, .keepAliveTimeoutMs = kKeepAliveTimeoutMs});
        VrH::VeltroHBuffers::Set({.searchFrameBytes = kBufferingBoundBytes});
        config.streaming.floodChannels = 4;
        config.streaming.timeStampStep = 40;
        config.streaming.framesPerFile = 250;
        config.streaming.frame = [](uint8_t channel, uint32_t index, bool) { return FloodFrame(channel, index); };
        config.maxPiece = 61;
    }
    void TearDown() override {
        flood.holdPlayback(false);
        if (dvr) dvr->stopFlood();
        VeltroHBackEndTest::TearDown();
        VrH::VeltroHBuffers::Reset();
    }

    // The back-end, connected with the flood listener in place of the fixture's.
    void ConnectFlooded() {
        StartDvr();
        handle = DIRA_CREATE(DIRA_MODEL_VELTROH_ENC);
        ASSERT_NE(handle, 0u);
        DIRA_REGISTER_LISTENER(handle, 7, &flood, &flood, &flood, &flood);
        ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr->port(), config.user.c_str(), config.password.c_str()),
                  DIRA_OK);
    }

    // Waits until the DVR has read `more` further keep-alive requests on the
    // connection: the client goes on sending them only while their answers
    // come within the keep-alive time-out.
    bool KeepAliveGoesOn(int connection, size_t more) {
        const size_t before = CountOf(dvr->requests(connection), peer::vh::kOSInfo);
        return dvr->waitFor(
            [&](const std::vector<VeltroHRequest>& all) {
                size_t n = 0;
                for (const auto& r : all) n += r.connection == connection && r.id == peer::vh::kOSInfo;
                return n >= before + more;
            },
            kFloodWait);
    }

    // Outlives the back-end, which reports to it until it is closed.
    FloodListener flood;
};

// The DVR streams four channels as fast as the client reads and heeds no
// pause. The client buffers up to the bound, holds the DVR back for a while,
// then reads on and drops whole frames: the keep-alive answers behind the
// frames still come in time, and each channel goes on at its next key frame.
TEST_F(VeltroHFloodTest, PlaybackKeepsItsBufferingWithinTheBoundAndGoesOnAtKeyFrames) {
    ConnectFlooded();
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    ASSERT_TRUE(flood.waitUntil([](const auto& s) { return s.searchConnected == 1; }, kWait));
    const unsigned mask = 0xF;
    ASSERT_EQ(DIRA_START_SEARCH(handle, &mask, 1, At(10, 20, 30), 0, 0.0), DIRA_OK);
    // The frames are held until the flood has filled the buffering, however
    // quickly they would be played.
    flood.holdPlayback(true);
    DIRA_PLAY_FORWARD(handle, 16);

    const HeldBytes& held = BackEnd()->PlayerForTest().BufferingForTest().heldBytes();
    ASSERT_TRUE(Eventually([&] { return held.dropping(); }, kFloodWait)) << "the flood fills the buffering";
    EXPECT_LE(held.peak(), kBufferingBoundBytes);
    flood.holdPlayback(false);
    EXPECT_TRUE(KeepAliveGoesOn(1, kKeepAlivesPastATimeOut)) << "the keep-alive answers are read in time";
    ASSERT_TRUE(flood.waitUntil([](const auto& s) { return s.resumedAfterGap >= 4; }, kFloodWait))
        << "playback goes on after the drops";
    const auto during = flood.state();
    EXPECT_EQ(during.dependentAfterGap, 0u) << "a channel goes on only at a key frame";
    EXPECT_EQ(during.searchDisconnects, 0u);
    EXPECT_LE(held.peak(), kBufferingBoundBytes);
    EXPECT_EQ(dvr->pausedChannels(1), std::vector<uint8_t>{}) << "the flood heeds no pause";

    dvr->stopFlood();
    // A pause keeps the frames for a play that goes on; a jump drops them.
    DIRA_SEARCH_PAUSE(handle);
    EXPECT_LE(held.peak(), kBufferingBoundBytes);
    ASSERT_EQ(DIRA_START_SEARCH(handle, &mask, 1, At(10, 20, 30), 0, 0.0), DIRA_OK);
    EXPECT_TRUE(Eventually([&] { return held.held() == 0; }, kFloodWait)) << held.held();
    for (unsigned channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(BackEnd()->PlayerForTest().BufferedFramesForTest(channel), 0u) << channel;
    }
    EXPECT_EQ(flood.state().searchDisconnects, 0u);
    EXPECT_LE(held.peak(), kBufferingBoundBytes);
}

// Live pictures longer than the receive buffer, as fast as the client reads:
// each is read into memory of its own, which goes back as soon as the
// picture is handed on, and the session stays up.
TEST_F(VeltroHFloodTest, LivePicturesLongerThanTheReceiveBufferAreHeldOneAtATime) {
    constexpr size_t kPicture = VrH::CVeltroHConnection::kRecvBufferSize + 300000;
    config.streaming.live = peer::VeltroHLiveVideo::Jpeg;
    config.streaming.floodChannels = 2;
    config.streaming.frame = [](uint8_t channel, uint32_t index, bool) {
        std::vector<uint8_t> picture(kPicture, static_cast<uint8_t>(index));
        picture[0] = 0xFF;
        picture[1] = 0xD8;
        picture[2] = channel;
        return picture;
    };
    config.maxPiece = 65521;
    flood.expectLivePicture(kPicture);
    ConnectFlooded();
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_OK);
    ASSERT_TRUE(flood.waitUntil([](const auto& s) { return s.liveConnected == 1; }, kWait));
    const unsigned mask = 0x3;
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &mask, 1, -1), DIRA_OK);

    ASSERT_TRUE(flood.waitUntil([](const auto& s) { return s.liveFrames >= 20; }, kFloodWait));
    EXPECT_TRUE(KeepAliveGoesOn(1, kKeepAlivesPastATimeOut)) << "the keep-alive answers are read in time";
    const HeldBytes& body = BackEnd()->ConnectionForTest(DIRA_SESSION_LIVE).heldBytes();
    // A picture's body: 29 bytes of its own fields before the picture.
    EXPECT_EQ(body.peak(), kPicture + 29) << "one body at a time";
    EXPECT_LE(body.peak(), VrH::CVeltroHConnection::kBodyBoundBytes);

    dvr->stopFlood();
    EXPECT_TRUE(Eventually([&] { return !dvr->flooding(1); }, kFloodWait));
    const uint64_t shown = flood.state().liveFrames;
    // Whatever the DVR sent before it stopped arrives; then nothing is held.
    EXPECT_TRUE(KeepAliveGoesOn(1, 5));
    EXPECT_TRUE(Eventually([&] { return body.held() == 0; }, kFloodWait)) << body.held();
    const auto after = flood.state();
    EXPECT_GE(after.liveFrames, shown);
    EXPECT_EQ(after.liveBytesWrong, 0u) << "every picture whole";
    EXPECT_EQ(after.liveDisconnects, 0u);
}

}  // namespace
}  // namespace veltroh_test
