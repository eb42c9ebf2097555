// The Harbex back-end against a simulated DVR that floods: it sends live
// frames and recorded frames as fast as the client reads, whatever the client
// asks. The readers' buffers stay within their (lowered) bounds, frames above
// them are dropped whole (recorded ones up to their channel's next key frame)
// while the sessions go on, and nothing is held once the sessions have ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbex.h"
#include "simulators/WireBytes.h"
#include "simulators/harbex/HarbexPeer.h"
#include "tests/support/DiraTime.h"
#include "tests/support/Recorder.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/listeners/RecordingListener.h"
#include "tests/support/listeners/NullListeners.h"

using namespace std::chrono_literals;
using peer::HarbexLiveFrame;
using peer::HarbexPeer;
using peer::HarbexPeerConfig;
using test_support::RecordingListener;
using test_support::ReportKind;

namespace {

// A bound for a fault only: under the thread sanitizer on a loaded machine a
// flood of large frames takes tens of seconds to come through.
constexpr auto kFloodWait = 60s;
constexpr uint32_t kLiveBoundBytes = 128 * 1024;
constexpr uint32_t kSearchBoundBytes = 256 * 1024;
constexpr unsigned kChannels = 4;

// 2024-03-01 10:00:00 in the DVR's local time, nine hours east of UTC.
constexpr uint32_t kTenOClock = 1709251200 - 9 * 3600 + 10 * 3600;

// A frame payload that tells its channel and its index among the channel's
// frames; the rest is filler.
std::vector<uint8_t> Marked(unsigned channel, uint32_t index, size_t size) {
    std::vector<uint8_t> bytes(size, 0x5A);
    bytes[0] = static_cast<uint8_t>(channel);
    wire::putLE<uint32_t>(bytes.data() + 1, index);
    return bytes;
}

// Keeps of each frame handed on only its channel and index, so a flood costs
// the test nothing; the session reports go to a recording listener.
class FrameTally final : public test_support::NullLiveListener, public test_support::NullPlaybackListener {
public:
    using Seen = std::map<unsigned, std::vector<uint32_t>>;

    Seen seen() const {
        return m_state.read([](const State& s) { return s.seen; });
    }
    bool waitUntil(const std::function<bool(const Seen&)>& done) const {
        return m_state.waitFor([&](const State& s) { return done(s.seen); }, kFloodWait);
    }

    void videoFrameReceived(unsigned long, eDIRACodecID, unsigned channel, const uint8_t* data,
                            unsigned size) override {
        add(channel, data, size);
    }
    void videoFrameReceived(unsigned long, eDIRACodecID, unsigned channel, _DIRA_SYSTEMTIME, const uint8_t* data,
                            unsigned size, bool, int, int) override {
        add(channel, data, size);
    }
    void recordMinuteReceived(unsigned long, uint16_t, uint8_t, uint8_t, uint8_t, const uint8_t*, int) override {
        m_state.update([](State& s) { ++s.minuteTables; });
    }

    bool waitForMinuteTable() const {
        return m_state.waitFor([](const State& s) { return s.minuteTables > 0; }, kFloodWait);
    }

private:
    struct State {
        Seen seen;
        size_t minuteTables = 0;
    };

    void add(unsigned channel, const uint8_t* data, unsigned size) {
        // A frame too short to tell its index is a fault the checks see.
        const uint32_t index = size >= 5 ? wire::getLE<uint32_t>(data + 1) : UINT32_MAX;
        m_state.update([&](State& s) { s.seen[channel].push_back(index); });
    }

    test_support::Watched<State> m_state;
};

// Every channel has had a frame of index `index` or later handed on.
bool EveryChannelReached(const FrameTally::Seen& seen, uint32_t index) {
    for (unsigned c = 0; c < kChannels; ++c) {
        const auto found = seen.find(c);
        if (found == seen.end() || found->second.empty() || found->second.back() < index) return false;
    }
    return true;
}

// The indices from 0 up to last that `kept` says are handed on.
std::vector<uint32_t> Expected(uint32_t last, const std::function<bool(uint32_t)>& kept) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i <= last; ++i) {
        if (kept(i)) out.push_back(i);
    }
    return out;
}

class HarbexFlood : public ::testing::Test {
protected:
    void SetUp() override {
        DIRA_RegisterFamilies();
        config.channelCount = 16;
        config.flood = true;
        config.floodChannels = kChannels;
        config.maxPiece = 1500;
    }

    void TearDown() override {
        release();
        if (dvr) {
            dvr->stop();
            EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
        }
    }

    void connect() {
        dvr = std::make_unique<HarbexPeer>(config);
        dvr->start();
        handle = DIRA_CREATE(DIRA_MODEL_HARBEX);
        ASSERT_NE(handle, 0u);
        DIRA_REGISTER_LISTENER(handle, 7, &sessions, &frames, &frames, nullptr);
        ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr->port(), "admin", "1234"), DIRA_OK);
        const auto result = sessions.waitForReport(ReportKind::MainConnectResult, 1, kFloodWait);
        ASSERT_TRUE(result && result->flag);
    }

    void release() {
        if (handle != 0) {
            DIRA_CLOSE(handle);
            DIRA_RELEASE(handle);
            handle = 0;
        }
    }

    CMDSIHarbex& backEnd() const { return *reinterpret_cast<CMDSIHarbex*>(handle); }

    test_support::ScopedSetting<Harbex::HarbexTiming> timing{{.replyTimeoutMs = 5000, .connectTimeoutMs = 2000}};
    test_support::ScopedSetting<Harbex::HarbexBuffers> buffers{
        {.liveBytes = kLiveBoundBytes, .searchBytes = kSearchBoundBytes}};
    HarbexPeerConfig config;
    std::unique_ptr<HarbexPeer> dvr;
    RecordingListener sessions;
    FrameTally frames;
    DIRAHandle handle = 0;
};

// Every fourth live frame of a channel is a key frame, and the one before it
// is above the bound (so it costs its channel nothing more); every fourth of
// the others brings codec-extra bytes above it, which are not handed on.
TEST_F(HarbexFlood, LiveFramesAboveTheBoundAreDroppedAndTheSessionGoesOn) {
    config.frame = [](unsigned channel, uint32_t index) {
        HarbexLiveFrame frame = HarbexLiveFrame::tagged('M', Marked(channel, index, 20000));
        if (index % 4 == 3) frame = HarbexLiveFrame::tagged('M', Marked(channel, index, 200000));
        if (index % 4 == 1) {
            frame = HarbexLiveFrame::tagged('M', Marked(channel, index, 20000), std::vector<uint8_t>(150000, 0xEE));
        }
        if (index % 4 == 0) std::fill(frame.idx.begin() + 16, frame.idx.begin() + 20, 0xFF);
        return frame;
    };
    connect();
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_OK);
    const auto opened = sessions.waitForReport(ReportKind::LiveConnectResult, 1, kFloodWait);
    ASSERT_TRUE(opened && opened->flag);
    const unsigned masks[] = {0x1};
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 1, 0), DIRA_OK);

    // Drops have begun on every channel, and frames came after them.
    constexpr uint32_t kLast = 12;
    ASSERT_TRUE(frames.waitUntil([](const FrameTally::Seen& seen) { return EveryChannelReached(seen, kLast); }));
    const HeldBytes& held = backEnd().LiveSessionForTest().heldBytes();
    EXPECT_LE(held.peak(), kLiveBoundBytes);
    EXPECT_GT(held.held(), 0u);
    EXPECT_EQ(sessions.count(ReportKind::LiveDisconnected), 0u);
    const auto seen = frames.seen();
    const auto kept = Expected(kLast, [](uint32_t i) { return i % 4 != 3; });
    for (unsigned c = 0; c < kChannels; ++c) {
        SCOPED_TRACE(c);
        const std::vector<uint32_t>& got = seen.at(c);
        ASSERT_GE(got.size(), kept.size());
        EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + static_cast<long>(kept.size())), kept);
    }

    // The flood ends with the connection; the buffer goes with the session.
    DIRA_CLOSE(handle);
    EXPECT_EQ(held.held(), 0u);
    EXPECT_LE(held.peak(), kLiveBoundBytes);
}

// Recorded frames, a key frame every fifth: a delta above the bound and a
// key frame above it each cost their channel the frames up to its next key
// frame; every fifth brings codec-extra bytes above the bound.
TEST_F(HarbexFlood, RecordedFramesAboveTheBoundCostTheirChannelUpToTheNextKeyFrame) {
    config.floodKeyEvery = 5;
    const auto tooBig = [](uint32_t index) { return index % 10 == 2 || index % 20 == 15; };
    // Lost: 2 to 4 (the delta 2, then up to the key frame 5), and 15 to 19
    // (the key frame 15, then up to the key frame 20), in every 20.
    const auto kept = [](uint32_t index) { return (index % 10 < 2 || index % 10 > 4) && index % 20 < 15; };
    config.frame = [tooBig](unsigned channel, uint32_t index) {
        if (tooBig(index)) return HarbexLiveFrame::tagged('M', Marked(channel, index, 300000));
        if (index % 5 == 1) {
            return HarbexLiveFrame::tagged('M', Marked(channel, index, 20000), std::vector<uint8_t>(300000, 0xEE));
        }
        return HarbexLiveFrame::tagged('M', Marked(channel, index, 20000));
    };
    // The minute table shows the recording the play starts in.
    config.continuous[0] = {kTenOClock, kTenOClock + 3600, 1, nullptr};
    connect();
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    const auto opened = sessions.waitForReport(ReportKind::SearchConnectResult, 1, kFloodWait);
    ASSERT_TRUE(opened && opened->flag);
    ASSERT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1), DIRA_OK);
    ASSERT_TRUE(frames.waitForMinuteTable());
    const unsigned masks[] = {0xF, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, test_support::DiraTime(2024, 3, 1, 10, 0, 0), 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, 64);

    constexpr uint32_t kLast = 41;
    ASSERT_TRUE(frames.waitUntil([](const FrameTally::Seen& seen) { return EveryChannelReached(seen, kLast); }));
    const HeldBytes& held = backEnd().SearchSessionForTest().heldBytes();
    EXPECT_LE(held.peak(), kSearchBoundBytes);
    EXPECT_EQ(sessions.count(ReportKind::SearchDisconnected), 0u);
    const auto seen = frames.seen();
    const auto expected = Expected(kLast, kept);
    for (unsigned c = 0; c < kChannels; ++c) {
        SCOPED_TRACE(c);
        const std::vector<uint32_t>& got = seen.at(c);
        ASSERT_GE(got.size(), expected.size());
        EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + static_cast<long>(expected.size())), expected);
    }

    // A pause leaves the flood to TCP; a stop ends the session and frees the buffers.
    DIRA_SEARCH_PAUSE(handle);
    DIRA_STOP_SEARCH(handle);
    const auto ended = sessions.waitForReport(ReportKind::SearchDisconnected, 1, kFloodWait);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->flag);
    EXPECT_EQ(held.held(), 0u);
    EXPECT_LE(held.peak(), kSearchBoundBytes);
    EXPECT_EQ(sessions.count(ReportKind::MainDisconnected), 0u);
}

}  // namespace
