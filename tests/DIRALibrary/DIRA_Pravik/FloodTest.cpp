// The back-end through the DIRA functions against a simulated Pravik DVR
// that ignores pause and flow control: once live pictures or a play are asked
// for, it sends the frames of four channels as fast as the client reads them,
// in split writes, until the connection ends. Every eighth frame of a channel
// is a key frame, and the fourth of every eight is larger than the frame
// bound (lowered for the test).
//
// The client holds no more than its sessions' bounds while the flood runs (a
// frame above the bound alone is more than that), the sessions stay up, a
// channel shows nothing from a dropped frame up to its next key frame, and
// once the flood ends with the session nothing is held any more.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/PravikLimits.h"
#include "basekit/util/HeldBytes.h"
#include "simulators/pravik/PravikPeer.h"
#include "tests/support/Eventually.h"
#include "tests/support/Recorder.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/listeners/RecordingListener.h"
#include "tests/support/listeners/NullListeners.h"

namespace {

using namespace std::chrono_literals;
using peer::PravikConnection;
using test_support::RecordingListener;
using test_support::ReportKind;

constexpr auto kFloodWait = 20s;

constexpr Pravik::PravikBufferBounds kSmall{.frameBytes = 64 * 1024, .answerBytes = 8 * 1024};
constexpr unsigned kChannels = 4;
constexpr uint32_t kKeyEvery = 8;
constexpr uint32_t kOversizedAt = 3;
// The bounds of the client's four sessions together; a frame above the frame
// bound is larger than all of them.
const uint64_t kClientBound = kChannels * Pravik::PravikSessionBound(kSmall);
constexpr size_t kOversized = 512 * 1024;

// An H.264 frame numbered within its channel: a start code, an IDR or a
// non-IDR slice header, then the number.
std::vector<uint8_t> FloodPayload(uint32_t index) {
    const bool key = index % kKeyEvery == 0;
    std::vector<uint8_t> p(index % kKeyEvery == kOversizedAt ? kOversized : 64, 0x5A);
    p[0] = p[1] = p[2] = 0;
    p[3] = 1;
    p[4] = key ? 0x65 : 0x41;
    for (int i = 0; i < 4; ++i) p[5 + static_cast<size_t>(i)] = static_cast<uint8_t>(index >> (8 * i));
    return p;
}

// The pictures shown, channel by channel; counts only, for a flood.
class Shown final : public test_support::NullLiveListener, public test_support::NullPlaybackListener {
public:
    // Every channel has shown a key frame after its first dropped frame.
    bool waitPastADropOnEveryChannel() {
        return m_state.waitFor(
            [](const State& s) {
                for (uint32_t highest : s.highest)
                    if (highest < kKeyEvery) return false;
                return true;
            },
            kFloodWait);
    }
    bool waitForMore(size_t than) {
        return m_state.waitFor([than](const State& s) { return s.total > than; }, kFloodWait);
    }
    size_t total() {
        return m_state.read([](const State& s) { return s.total; });
    }
    // Frames shown that were above the bound or depend on one that was.
    size_t wrong() {
        return m_state.read([](const State& s) { return s.wrong; });
    }

    void videoFrameReceived(unsigned long, eDIRACodecID, unsigned channel, const uint8_t* data,
                            unsigned size) override {
        note(channel, data, size);
    }
    void videoFrameReceived(unsigned long, eDIRACodecID, unsigned channel, _DIRA_SYSTEMTIME, const uint8_t* data,
                            unsigned size, bool, int, int) override {
        note(channel, data, size);
    }

private:
    struct State {
        size_t total = 0;
        size_t wrong = 0;
        std::array<uint32_t, kChannels> highest{};
    };

    void note(unsigned channel, const uint8_t* data, unsigned size) {
        m_state.update([&](State& s) {
            ++s.total;
            if (channel >= kChannels || size < 9) {
                ++s.wrong;
            } else {
                uint32_t index = 0;
                for (int i = 0; i < 4; ++i) index |= uint32_t{data[5 + i]} << (8 * i);
                if (index % kKeyEvery >= kOversizedAt) ++s.wrong;
                s.highest[channel] = std::max(s.highest[channel], index);
            }
        });
    }

    test_support::Watched<State> m_state;
};

class PravikFlood : public ::testing::Test {
protected:
    void SetUp() override {
        DIRA_RegisterFamilies();
        HeldBytes::ResetProcessPeak();
        peer::PravikPeerConfig config;
        config.flood = true;
        config.floodChannels = kChannels;
        config.splitWrites = true;
        config.frames = [](uint8_t, uint32_t index, bool) { return peer::PravikPeerFrame{0x4D, FloodPayload(index)}; };
        dvr = std::make_unique<peer::PravikPeer>(config);
        dvr->start();
        handle = DIRA_CREATE(DIRA_MODEL_PRAVIK);
        ASSERT_NE(handle, 0u);
        DIRA_REGISTER_LISTENER(handle, 0, &rec, &shown, &shown, nullptr);
        ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr->port(), "admin", "1234"), DIRA_OK);
        ASSERT_EQ(rec.count(ReportKind::MainConnectResult), 1u);
        sDIRAConnectionInfo info{};
        ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    }

    void TearDown() override {
        close();
        if (dvr) {
            EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
            dvr->stop();
        }
    }

    void close() {
        if (handle != 0) {
            DIRA_CLOSE(handle);
            DIRA_RELEASE(handle);
            handle = 0;
        }
    }

    // No session was lost.
    void expectUp() {
        EXPECT_EQ(rec.count(ReportKind::MainDisconnected), 0u);
        EXPECT_EQ(rec.count(ReportKind::LiveDisconnected), 0u);
        EXPECT_EQ(rec.count(ReportKind::SearchDisconnected), 0u);
    }

    // The flood ends with its session; what it held goes back, and nothing
    // past the bound was held or shown.
    void closeAndExpectAllGivenBack(unsigned session, PravikConnection connection, uint64_t beforeFlood) {
        ASSERT_EQ(DIRA_CLOSE_SESSION(handle, session), DIRA_OK);
        EXPECT_TRUE(dvr->waitForClosed(connection, kFloodWait));
        EXPECT_TRUE(test_support::Eventually([&] { return HeldBytes::ProcessHeld() == beforeFlood; }))
            << HeldBytes::ProcessHeld() << " bytes held, " << beforeFlood << " before the flood";
        close();
        EXPECT_EQ(HeldBytes::ProcessHeld(), 0u);
        EXPECT_LE(HeldBytes::ProcessPeak(), kClientBound);
        EXPECT_EQ(shown.wrong(), 0u);
    }

    test_support::ScopedSetting<Pravik::PravikBuffers> buffers{kSmall};
    RecordingListener rec;
    Shown shown;
    std::unique_ptr<peer::PravikPeer> dvr;
    DIRAHandle handle = 0;
};

TEST_F(PravikFlood, LiveHoldsNoMoreThanItsBoundsAndShowsFromTheNextKeyFrame) {
    const uint64_t beforeFlood = HeldBytes::ProcessHeld();
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_OK);
    ASSERT_EQ(rec.count(ReportKind::LiveConnectResult), 1u);
    const unsigned masks[2] = {(1u << kChannels) - 1, 0};
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 2, 0), DIRA_OK);

    ASSERT_TRUE(shown.waitPastADropOnEveryChannel());
    EXPECT_LE(HeldBytes::ProcessPeak(), kClientBound);
    EXPECT_EQ(shown.wrong(), 0u) << "a frame above the bound, or one that depends on it, was shown";
    // The session stays up: the pictures go on.
    ASSERT_TRUE(shown.waitForMore(shown.total() + 100));
    expectUp();

    closeAndExpectAllGivenBack(DIRA_SESSION_LIVE, PravikConnection::Live, beforeFlood);
}

// Recorded frames wait for their time on the playback session's own
// thread, so TCP holds the DVR back; a pause the DVR ignores has its frames
// read and dropped, and a play afterwards goes on.
TEST_F(PravikFlood, PlaybackHoldsNoMoreThanItsBoundsThroughAnIgnoredPause) {
    const uint64_t beforeFlood = HeldBytes::ProcessHeld();
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    ASSERT_EQ(rec.count(ReportKind::SearchConnectResult), 1u);
    const unsigned masks[2] = {(1u << kChannels) - 1, 0};
    const _DIRA_SYSTEMTIME at{2020, 3, 0, 2, 10, 0, 0, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, at, 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, 4);

    ASSERT_TRUE(shown.waitPastADropOnEveryChannel());
    EXPECT_LE(HeldBytes::ProcessPeak(), kClientBound);
    EXPECT_EQ(shown.wrong(), 0u) << "a frame above the bound, or one that depends on it, was shown";

    DIRA_SEARCH_PAUSE(handle);
    const uint64_t sent = dvr->flooded(PravikConnection::Playback);
    ASSERT_TRUE(test_support::Eventually([&] { return dvr->flooded(PravikConnection::Playback) >= sent + 2000; }))
        << "the DVR did not go on streaming after the pause";
    EXPECT_LE(HeldBytes::ProcessPeak(), kClientBound);

    DIRA_PLAY_FORWARD(handle, 4);
    ASSERT_TRUE(shown.waitForMore(shown.total() + 100));
    expectUp();

    closeAndExpectAllGivenBack(DIRA_SESSION_SEARCH, PravikConnection::Playback, beforeFlood);
}

}  // namespace
