// The back-end through the DIRA functions against a simulated Pravik DVR
// that ignores pause and flow control: once live pictures or a play are asked
// for, it sends the frames of four channels as fast as the client reads them,
// in split writes, until the connection ends. Every eighth frame of a channel
// is a key frame, and the fourth of every eight is larger than the frame
// bound (lowered for the test). The frames come in each of the forms DVRs
// send H.264 and MPEG-4 in: the stream frame's header does not mark key
// frames, so the channel's gate knows them by their bytes alone.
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
#include <ostream>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/PravikLimits.h"
#include "basekit/util/HeldBytes.h"
#include "simulators/pravik/PravikPeer.h"
#include "tests/support/Eventually.h"
#include "tests/support/Recorder.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TcpBuffering.h"
#include "tests/support/listeners/RecordingListener.h"
#include "tests/support/listeners/NullListeners.h"

namespace {

using namespace std::chrono_literals;
using peer::PravikConnection;
using test_support::RecordingListener;
using test_support::ReportKind;

// Room for a flood on a machine loaded by the sanitizers and other tests.
constexpr auto kFloodWait = 60s;

constexpr Pravik::PravikBufferBounds kSmall{.frameBytes = 64 * 1024, .answerBytes = 8 * 1024};
constexpr unsigned kChannels = 4;
constexpr uint32_t kKeyEvery = 8;
constexpr uint32_t kOversizedAt = 3;
// The bounds of the client's four sessions together; a frame above the frame
// bound is larger than all of them.
const uint64_t kClientBoundBytes = kChannels * Pravik::PravikSessionBoundBytes(kSmall);
constexpr size_t kOversized = 512 * 1024;

// The frames of a flood in one of the forms DVRs send: the type byte, and
// how a key frame and a frame that depends on it begin.
struct FloodForm {
    const char* name;
    uint8_t frameType;
    std::vector<uint8_t> key;
    std::vector<uint8_t> delta;
};

const FloodForm kForms[] = {
    {"H264", 0x4D, {0, 0, 0, 1, 0x65}, {0, 0, 0, 1, 0x41}},
    {"H264ParameterSetsBeforeTheIdrSliceWithThreeByteStartCodes",
     0x4D,
     {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65},
     {0, 0, 1, 0x41}},
    {"H264WithoutAStartCode", 0x4D, {0x65, 0x88}, {0x41, 0x9A}},
    {"Mpeg4VopWithoutItsLeadingZeros", 0x4E, {0x01, 0xB6, 0x10}, {0x01, 0xB6, 0x50}},
    {"Mpeg4ObjectLayerBeforeTheVop", 0x4E, {0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x10}, {0, 0, 1, 0xB6, 0x50}},
};

void PrintTo(const FloodForm& form, std::ostream* out) { *out << form.name; }

// A frame numbered within its channel: the form's beginning, filler, then
// the number in its last four bytes.
std::vector<uint8_t> FloodPayload(const FloodForm& form, uint32_t index) {
    const bool key = index % kKeyEvery == 0;
    std::vector<uint8_t> p(index % kKeyEvery == kOversizedAt ? kOversized : 64, 0x5A);
    const std::vector<uint8_t>& begin = key ? form.key : form.delta;
    std::copy(begin.begin(), begin.end(), p.begin());
    for (size_t i = 0; i < 4; ++i) p[p.size() - 4 + i] = static_cast<uint8_t>(index >> (8 * i));
    return p;
}

// The payload bytes of the flooded frames from the first-th to the one before
// last (counted over all channels; a frame's index is its count within its
// channel).
uint64_t FloodedBytes(const FloodForm& form, uint64_t first, uint64_t last) {
    uint64_t bytes = 0;
    for (uint64_t n = first; n < last; ++n) bytes += FloodPayload(form, static_cast<uint32_t>(n / kChannels)).size();
    return bytes;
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
    // Every channel has gone on past one more frame above the bound: it has
    // shown the key frame after it.
    bool waitPastAnotherDropOnEveryChannel() {
        const std::array<uint32_t, kChannels> from = m_state.read([](const State& s) { return s.highest; });
        return m_state.waitFor(
            [&](const State& s) {
                for (unsigned c = 0; c < kChannels; ++c) {
                    const uint32_t nextKey = (from[c] / kKeyEvery + 1) * kKeyEvery;
                    if (s.highest[c] < nextKey + kKeyEvery) return false;
                }
                return true;
            },
            kFloodWait);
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
        size_t wrong = 0;
        std::array<uint32_t, kChannels> highest{};
    };

    void note(unsigned channel, const uint8_t* data, unsigned size) {
        m_state.update([&](State& s) {
            if (channel >= kChannels || size < 16) {
                ++s.wrong;
            } else {
                uint32_t index = 0;
                for (unsigned i = 0; i < 4; ++i) index |= uint32_t{data[size - 4 + i]} << (8 * i);
                if (index % kKeyEvery >= kOversizedAt) ++s.wrong;
                s.highest[channel] = std::max(s.highest[channel], index);
            }
        });
    }

    test_support::Watched<State> m_state;
};

class PravikFlood : public ::testing::TestWithParam<FloodForm> {
protected:
    void SetUp() override {
        DIRA_RegisterFamilies();
        HeldBytes::ResetProcessPeak();
        peer::PravikPeerConfig config;
        config.flood = true;
        config.floodChannels = kChannels;
        config.splitWrites = true;
        config.frames = [form = GetParam()](uint8_t, uint32_t index, bool) {
            return peer::PravikPeerFrame{form.frameType, FloodPayload(form, index)};
        };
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
        EXPECT_LE(HeldBytes::ProcessPeak(), kClientBoundBytes);
        EXPECT_EQ(shown.wrong(), 0u);
    }

    test_support::ScopedSetting<Pravik::PravikBuffers> buffers{kSmall};
    RecordingListener rec;
    Shown shown;
    std::unique_ptr<peer::PravikPeer> dvr;
    DIRAHandle handle = 0;
};

class PravikLiveFlood : public PravikFlood {};

TEST_P(PravikLiveFlood, HoldsNoMoreThanItsBoundsAndShowsFromTheNextKeyFrame) {
    const uint64_t beforeFlood = HeldBytes::ProcessHeld();
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_OK);
    ASSERT_EQ(rec.count(ReportKind::LiveConnectResult), 1u);
    const unsigned masks[2] = {(1u << kChannels) - 1, 0};
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 2, 0), DIRA_OK);

    ASSERT_TRUE(shown.waitPastADropOnEveryChannel());
    EXPECT_LE(HeldBytes::ProcessPeak(), kClientBoundBytes);
    EXPECT_EQ(shown.wrong(), 0u) << "a frame above the bound, or one that depends on it, was shown";
    // The session stays up: the pictures go on.
    ASSERT_TRUE(shown.waitPastAnotherDropOnEveryChannel());
    expectUp();

    closeAndExpectAllGivenBack(DIRA_SESSION_LIVE, PravikConnection::Live, beforeFlood);
}

// Recorded frames wait for their time on the playback session's own
// thread, so TCP holds the DVR back; a pause the DVR ignores has its frames
// read and dropped, and a play afterwards goes on.
class PravikPlaybackFlood : public PravikFlood {};

TEST_P(PravikPlaybackFlood, HoldsNoMoreThanItsBoundsThroughAnIgnoredPause) {
    const uint64_t beforeFlood = HeldBytes::ProcessHeld();
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    ASSERT_EQ(rec.count(ReportKind::SearchConnectResult), 1u);
    const unsigned masks[2] = {(1u << kChannels) - 1, 0};
    const _DIRA_SYSTEMTIME at{2020, 3, 0, 2, 10, 0, 0, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, at, 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, 4);

    ASSERT_TRUE(shown.waitPastADropOnEveryChannel());
    EXPECT_LE(HeldBytes::ProcessPeak(), kClientBoundBytes);
    EXPECT_EQ(shown.wrong(), 0u) << "a frame above the bound, or one that depends on it, was shown";

    // Paused, the client reads on: the DVR offers more than the client's
    // bounds and what the kernel holds of the connection.
    DIRA_SEARCH_PAUSE(handle);
    const uint64_t sent = dvr->flooded(PravikConnection::Playback);
    ASSERT_TRUE(test_support::Eventually(
        [&] {
            const uint64_t offered = FloodedBytes(GetParam(), sent, dvr->flooded(PravikConnection::Playback));
            return test_support::MoreThanHeldAndBuffered(offered, kClientBoundBytes);
        },
        kFloodWait))
        << "the DVR did not go on streaming after the pause";
    EXPECT_LE(HeldBytes::ProcessPeak(), kClientBoundBytes);

    // Played again, every channel goes on at a key frame past what was
    // dropped meanwhile, and then past one more drop.
    DIRA_PLAY_FORWARD(handle, 4);
    ASSERT_TRUE(shown.waitPastAnotherDropOnEveryChannel());
    ASSERT_TRUE(shown.waitPastAnotherDropOnEveryChannel());
    expectUp();

    closeAndExpectAllGivenBack(DIRA_SESSION_SEARCH, PravikConnection::Playback, beforeFlood);
}

std::string FormName(const ::testing::TestParamInfo<FloodForm>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(FrameForms, PravikLiveFlood, ::testing::ValuesIn(kForms), FormName);
// The playback session's gate is the live one's: two forms are enough.
INSTANTIATE_TEST_SUITE_P(FrameForms, PravikPlaybackFlood, ::testing::Values(kForms[0], kForms[3]), FormName);

}  // namespace
