// A DVR that ignores pause and flow control, the same contract for every DVR
// family: its simulated DVR sends live pictures and a play's recorded frames
// on four channels as fast as the client reads them, whatever the client
// asks afterwards, and the client's buffers are lowered to a few MiB. The
// client keeps showing pictures of every channel, keeps every session, holds
// no more than its buffers' bounds (the bytes the buffers count, not the
// process's resident size), and holds nothing once it is destroyed.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/MemoryPool.h"
#include "ClientEnd.h"
#include "FamilyDvrs.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "TestSupport.h"
#include "basekit/util/HeldBytes.h"
#include "tests/support/DiraTime.h"
#include "tests/support/Eventually.h"
#include "tests/support/listeners/PlaybackPace.h"

namespace {

using namespace std::chrono_literals;
using familydvr::FamilyDvr;
using familydvr::Recording;
using familydvr::SimulatedDvr;
using testutil::Captured;

constexpr unsigned kChannels = 4;
// Every family's lowered bounds together, the decoders' and the memory
// pool's lowered free lists, with room to spare; far below what a flood of
// a few seconds would grow an unbounded client to.
constexpr uint64_t kCeiling = 48u << 20;
constexpr uint64_t kPoolKeptBoundBytes = 1u << 20;

// Channel 0 recorded through 4 March 2024 (the play starts there); the flood
// sends on channels 0 to 3 whatever the recording.
const Recording kFloodRecording{test_support::CalendarSeconds(test_support::DiraTime(2024, 3, 4, 0, 0, 0)),
                                test_support::CalendarSeconds(test_support::DiraTime(2024, 3, 5, 0, 0, 0)), 4};

struct FloodFamily {
    FamilyDvr dvr;
    int liveStream;  // OpenApi_OpenLive's stream
};

void PrintTo(const FloodFamily& family, std::ostream* out) { *out << family.dvr.name; }

const FloodFamily kFloodFamilies[] = {
    {familydvr::Harbex(), 1}, {familydvr::VeltroH(), 1}, {familydvr::Pravik(), 0}, {familydvr::Legacy(), 1}};

// A new back-end of the family list gets its row above.
TEST(FloodContractRows, EveryBackEndOfTheFamilyListHasOne) {
    std::vector<std::string> names;
    for (const FloodFamily& family : kFloodFamilies) names.push_back(family.dvr.name);
    EXPECT_EQ(familydvr::BackEndsMissingFrom(names), "");
}

class FloodContract : public ::testing::TestWithParam<FloodFamily> {
protected:
    static constexpr auto kWait = 10s;
    // Pictures through a flood, decoded on a machine loaded by the
    // sanitizers and other tests: a bound for the wait, not a pace.
    static constexpr auto kFloodWait = 60s;

    void SetUp() override {
        const FamilyDvr& family = GetParam().dvr;
        family.setUp();
        family.smallBuffers(true);
        MemoryPool::instance()->heldBytes().setBound(kPoolKeptBoundBytes);
        MemoryPool::instance()->clear();
        familydvr::DvrSetup setup;
        setup.recording = kFloodRecording;
        setup.flood = true;
        setup.floodChannels = kChannels;
        dvr = family.start(setup);
        m_baseline = HeldBytes::ProcessHeld();
        HeldBytes::ResetProcessPeak();
        OpenApi_Create();
        OpenApi_SetCallback(&testutil::CallbackRecorder::Callback, &recorder);
        OpenApi_Connect(family.model, "127.0.0.1", dvr->port(), "admin", "1234");
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED, kWait));
    }

    void TearDown() override {
        testutil::DisconnectAndDestroy(recorder, kWait);
        // Every buffer hands back what it held; only the pool's free blocks,
        // within their own bound, may stay. Threads winding down after the
        // close (the simulated DVR's among them) let go of theirs a moment
        // later: waited for, not read at once.
        EXPECT_TRUE(test_support::Eventually([&] {
            return HeldBytes::ProcessHeld() <= m_baseline + MemoryPool::instance()->heldBytes().held();
        })) << HeldBytes::ProcessHeld()
            << " bytes held, " << m_baseline << " before the play and " << MemoryPool::instance()->heldBytes().held()
            << " in the pool";
        dvr.reset();
        MemoryPool::instance()->heldBytes().setBound(MemoryPool::kKeptBoundBytes);
        GetParam().dvr.smallBuffers(false);
        GetParam().dvr.tearDown();
    }

    // Waits until every flooded channel has shown `pictures` pictures among
    // the records from the `since`-th on.
    bool waitForPicturesOfEveryChannel(size_t pictures, size_t since = 0) {
        return recorder.waitFor(
            [&](const std::vector<Captured>& all) {
                std::map<int, size_t> shown;
                for (size_t i = since; i < all.size(); ++i) {
                    const Captured& c = all[i];
                    if (c.type == API_CALLBACK_VIDEO_FRAME && !c.block.empty()) {
                        ++shown[c.as<_CallbackItem_VideoFrame>().nChannel];
                    }
                }
                for (unsigned channel = 0; channel < kChannels; ++channel) {
                    if (shown[static_cast<int>(channel)] < pictures) return false;
                }
                return true;
            },
            kFloodWait);
    }

    // Pictures shown per channel, for a failure's message.
    std::string shownText() {
        std::map<int, size_t> shown;
        for (const Captured& c : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
            ++shown[c.as<_CallbackItem_VideoFrame>().nChannel];
        }
        std::string text = "pictures per channel:";
        for (const auto& [channel, count] : shown) {
            text += ' ';
            text += std::to_string(channel);
            text += '=';
            text += std::to_string(count);
        }
        text += "; events:";
        for (const int32_t event : recorder.events()) {
            text += ' ';
            text += std::to_string(event);
        }
        return text;
    }

    // Nothing but the site's own connected reports: no session was lost.
    void expectNoSessionLost() {
        for (const int32_t event : recorder.events()) {
            EXPECT_TRUE(event == API_EVENT_MAIN_CONNECTED || event == API_EVENT_LIVE_CONNECTED ||
                        event == API_EVENT_SEARCH_CONNECTED)
                << "event " << event << " during the flood";
        }
    }

    std::unique_ptr<SimulatedDvr> dvr;
    testutil::CallbackRecorder recorder;
    uint64_t m_baseline = 0;
};

TEST_P(FloodContract, LivePicturesComeOnWithinTheBuffersBounds) {
    // A session that comes up sends the site description.
    OpenApi_OpenLive(GetParam().liveStream);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, 1, kWait)) << shownText();
    OpenApi_SetChannelSelection(ChannelSelection().WithWord(0, (1u << kChannels) - 1), 1);
    ASSERT_TRUE(waitForPicturesOfEveryChannel(20)) << shownText();
    // The flood goes on while the client shows them: still pictures, later on.
    ASSERT_TRUE(waitForPicturesOfEveryChannel(20, recorder.all().size())) << shownText();
    EXPECT_LE(HeldBytes::ProcessPeak(), kCeiling);
    expectNoSessionLost();
}

TEST_P(FloodContract, APlayGoesOnWithinTheBuffersBoundsThroughAnIgnoredPause) {
    OpenApi_OpenSearch();
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, 1, kWait)) << shownText();
    OpenApi_SetSearchSelection(ChannelSelection().WithWord(0, (1u << kChannels) - 1));
    OpenApi_RequestRecordMinute(2024, 3, 4);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_MIN, 1, kWait)) << shownText();
    OpenApi_SearchJump(2024, 3, 4, 1, 0, 0);
    OpenApi_PlayCommand(5, nullptr);  // forward at 4X
    ASSERT_TRUE(waitForPicturesOfEveryChannel(20)) << shownText();
    // A pause the DVR ignores, then the play again: it goes on.
    OpenApi_PlayCommand(0, nullptr);
    const size_t afterPause = recorder.all().size();
    OpenApi_PlayCommand(5, nullptr);
    ASSERT_TRUE(waitForPicturesOfEveryChannel(20, afterPause)) << shownText();
    EXPECT_LE(HeldBytes::ProcessPeak(), kCeiling);
    expectNoSessionLost();
}

INSTANTIATE_TEST_SUITE_P(Families, FloodContract, ::testing::ValuesIn(kFloodFamilies),
                         [](const ::testing::TestParamInfo<FloodFamily>& info) { return info.param.dvr.name; });

}  // namespace
