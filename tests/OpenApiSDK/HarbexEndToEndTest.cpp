// The client function set end to end against the simulated Harbex DVR
// (models 1 and 2), in what is particular to the family: relays, a live
// connection dropped by the DVR, the second model with many channels, the
// password a refused login carried; the recording calendar and minute tables
// of three channels and playback forward, backward, stepped, paused, across
// midnight and stopped; an extra end of the search that crosses a jump's
// request; a page change during a play on a 40-channel DVR.
// What every family does is EndToEndContractTest's.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRAFramework/MDSIAppContainer.h"
#include "DIRALibrary/src/DIRAFramework/MDSIAppSuperClass.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbex.h"
#include "OpenApiFixture.h"
#include "simulators/harbex/HarbexPeer.h"
#include "tests/support/Recorder.h"
#include "tests/support/ScopedSetting.h"

namespace {

using peer::HarbexLiveFrame;
using testutil::Captured;
namespace hx = peer::hx;

class HarbexEndToEnd : public OpenApiFixture {
protected:
    void SetUp() override {
        config.channelCount = 4;
        config.cameras = {{"Door", true, true}, {"Yard", true, false}, {"Hall", true, false}, {"Gate", true, false}};
        config.maxPiece = 1500;
        OpenApiFixture::SetUp();
    }

    void TearDown() override {
        OpenApiFixture::TearDown();
        if (dvr) {
            dvr->stop();
            EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
        }
    }

    void connect(int model, const char* password = "1234") {
        config.model = model;
        dvr = std::make_unique<peer::HarbexPeer>(config);
        dvr->start();
        OpenApi_Connect(model, "127.0.0.1", dvr->port(), "admin", password);
    }

    // Every picture of the channel has the size and, at its centre, the colour.
    void expectPictures(int channel, int width, int height, int colour) {
        size_t seen = 0;
        for (const Captured& picture : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
            const auto frame = picture.as<_CallbackItem_VideoFrame>();
            if (frame.nChannel != channel) continue;
            ++seen;
            EXPECT_EQ(frame.nWidth, width);
            EXPECT_EQ(frame.nHeight, height);
            ASSERT_EQ(picture.block.size(), static_cast<size_t>(width * height * 4));
            const size_t centre = (static_cast<size_t>(height / 2) * width + width / 2) * 4;
            for (int c = 0; c < 3; ++c) {
                if (c == colour) {
                    EXPECT_GT(picture.block[centre + c], 150) << channel;
                } else {
                    EXPECT_LT(picture.block[centre + c], 80) << channel;
                }
            }
        }
        EXPECT_GT(seen, 0u) << channel;
    }

    test_support::ScopedSetting<Harbex::HarbexTiming> timing{{.replyTimeoutMs = 5000, .connectTimeoutMs = 2000}};
    peer::HarbexPeerConfig config;
    std::unique_ptr<peer::HarbexPeer> dvr;
};

// A relay switched from the client reaches the DVR; the DVR dropping the live
// connection is network event 3.
TEST_F(HarbexEndToEnd, RelayAndALiveConnectionDroppedByTheDvr) {
    connect(1);
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    openLive();
    OpenApi_RelayControl(1, true);
    ASSERT_TRUE(dvr->waitForRequest(hx::kRelayOn));
    EXPECT_EQ(dvr->requests(hx::kRelayOn).at(0).parameter, 2);  // relay 1

    // The client may report the live session open before the DVR has taken
    // the connection; only one it has taken can be dropped.
    ASSERT_TRUE(dvr->waitForLiveConnection());
    dvr->closeLive();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_LIVE_DISCONNECTED));

    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

TEST_F(HarbexEndToEnd, SecondModelWithManyChannels) {
    config.channelCount = 40;
    const auto jpeg = testutil::MakeJpeg(16, 16, 200, 0, 0);
    config.framesPerChannel = 5;
    config.frame = [=](unsigned, uint32_t) { return HarbexLiveFrame::tagged('T', jpeg); };
    connect(2);
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    OpenApi_OpenLive(1);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO));
    EXPECT_EQ(recorder.ofType(API_CALLBACK_SITE_INFO).at(0).as<_CallbackItem_SiteInfo>().dwChannelCount, 40);
    OpenApi_SetChannelMask(0, 0, 1);
    OpenApi_SetChannelMask(1, 0x1, 1);  // channel 32
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME));
    expectPictures(32, 16, 16, 0);
    EXPECT_EQ(dvr->requests(hx::kModelOption).size(), 1u);
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

// The refusal itself is the contract's; here the DVR read the password the
// client was given.
TEST_F(HarbexEndToEnd, ARefusedLoginCarriedThePasswordGiven) {
    connect(1, "wrong");
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECT_FAILED));
    EXPECT_EQ(dvr->requests(hx::kPassword).at(0).text, "wrong");
}

// ---- recordings ---------------------------------------------------------------------------

// 2024-03-01 00:00:00 in the DVR's local time, nine hours east of UTC.
constexpr uint32_t kDay1 = 1709251200 - 9 * 3600;

uint32_t LocalAt(unsigned day, unsigned hour, unsigned minute, unsigned second) {
    return kDay1 + (day - 1) * 86400 + hour * 3600 + minute * 60 + second;
}

class HarbexPlayback : public HarbexEndToEnd {
protected:
    void SetUp() override {
        HarbexEndToEnd::SetUp();
        // Channel 0: red H.264 from 10:00:00, a second apart; channel 1: green
        // JPEG pictures on both sides of midnight.
        const auto h264 = testutil::MakeH264(64, 48, 10, 5, 220, 0, 0);
        for (unsigned i = 0; i < h264.size(); ++i) {
            config.recordings[0].push_back({LocalAt(1, 10, 0, i), i % 5 == 0, HarbexLiveFrame::tagged('M', h264[i])});
        }
        const auto jpeg = testutil::MakeJpeg(32, 16, 0, 200, 0);
        for (uint32_t at : {LocalAt(1, 23, 45, 0), LocalAt(1, 23, 45, 2), LocalAt(2, 0, 15, 0), LocalAt(2, 0, 15, 2)}) {
            config.recordings[1].push_back({at, true, HarbexLiveFrame::tagged('H', jpeg)});
        }
        // Channel 2: blue Cubic key pictures at noon, each followed by a delta.
        const auto cubic = testutil::MakeJpeg(48, 32, 0, 0, 220);
        const auto patch = testutil::MakeJpeg(16, 16, 0, 0, 220);
        for (unsigned i = 0; i < 4; ++i) {
            const bool key = i % 2 == 0;
            config.recordings[2].push_back(
                {LocalAt(1, 12, 0, i), key,
                 key ? HarbexLiveFrame::cubicKey(cubic, 48, 32) : HarbexLiveFrame::cubicDelta(patch, 16, 8, 16, 16)});
        }
    }

    // Waits for the n-th play to end at the end of the recordings.
    bool waitForRecordingEnds(size_t n) {
        return recorder.waitFor([&](const std::vector<Captured>& all) {
            size_t seen = 0;
            for (const Captured& c : all) {
                if (c.type == API_CALLBACK_SEARCH_PAUSE_REASON && c.as<_CallbackItem_SearchPauseReason>().nReason == 3)
                    ++seen;
            }
            return seen >= n;
        });
    }

    // Opens the search session and waits for a day's minute table.
    void openSearchWithMinutes(int day) {
        // A search session that comes up sends the site description.
        const size_t connected = recorder.count(API_CALLBACK_SITE_INFO) + 1;
        OpenApi_OpenSearch();
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, connected));
        requestMinutes(day);
    }

    // A day's minute table on the search session as it is.
    void requestMinutes(int day) {
        const size_t tables = recorder.count(API_CALLBACK_SEARCH_STATE_MIN) + 1;
        OpenApi_RequestRecordMinute(2024, 3, day);
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_MIN, tables));
    }

    std::vector<int> pauses() {
        std::vector<int> out;
        for (const Captured& c : recorder.ofType(API_CALLBACK_SEARCH_PAUSE_REASON)) {
            out.push_back(c.as<_CallbackItem_SearchPauseReason>().nReason);
        }
        return out;
    }

    // The pictures from the n-th on: day, hour, minute, second, and the colour check.
    std::vector<std::array<int, 4>> picturesFrom(size_t first, int width, int height, int colour) {
        std::vector<std::array<int, 4>> out;
        const auto pictures = recorder.ofType(API_CALLBACK_VIDEO_FRAME);
        for (size_t i = first; i < pictures.size(); ++i) {
            const auto frame = pictures[i].as<_CallbackItem_VideoFrame>();
            EXPECT_EQ(frame.nWidth, width);
            EXPECT_EQ(frame.nHeight, height);
            EXPECT_EQ(frame.stTime.wYear, 2024);
            EXPECT_EQ(frame.stTime.wMonth, 3);
            if (pictures[i].block.size() == static_cast<size_t>(width * height * 4)) {
                const size_t centre = (static_cast<size_t>(height / 2) * width + width / 2) * 4;
                EXPECT_GT(pictures[i].block[centre + colour], 150);
            } else {
                ADD_FAILURE() << "picture of " << pictures[i].block.size() << " bytes";
            }
            out.push_back({frame.stTime.wDay, frame.stTime.wHour, frame.stTime.wMinute, frame.stTime.wSecond});
        }
        return out;
    }
};

TEST_F(HarbexPlayback, CalendarMinutesAndPlayback) {
    connect(1);
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    openSearchWithMinutes(1);

    OpenApi_RequestRecordDay(2024, 3);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_DAY));
    const auto day = recorder.ofType(API_CALLBACK_SEARCH_STATE_DAY).at(0).as<_CallbackItem_SearchStateDay>();
    EXPECT_EQ(day.wYear, 2024);
    EXPECT_EQ(day.byMonth, 3);
    EXPECT_EQ(day.dwDayMask, 0x3u);
    const auto minutes = recorder.ofType(API_CALLBACK_SEARCH_STATE_MIN).at(0).as<_CallbackItem_SearchStateMin>();
    EXPECT_EQ(minutes.byDay, 1);
    for (size_t i = 0; i < sizeof(minutes.byMinutes); ++i) {
        const bool recorded = (i >= 600 && i < 610) || (i >= 1440 + 1420 && i < 1440 + 1430) ||
                              (i >= 2 * 1440 + 720 && i < 2 * 1440 + 730);
        ASSERT_EQ(minutes.byMinutes[i] != 0, recorded) << i;
    }

    // Two steps forward, a pause, then play on to the end of the recordings,
    // which stops the play and keeps the search.
    OpenApi_SetSearchMask(0, 0x1);
    OpenApi_SetSearchMask(1, 0);
    OpenApi_SearchJump(2024, 3, 1, 10, 0, 0);
    OpenApi_PlayCommand(15, nullptr);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 1));
    OpenApi_PlayCommand(15, nullptr);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 2));
    const size_t before = pauses().size();
    OpenApi_PlayCommand(0, nullptr);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_PAUSE_REASON, before + 1));
    EXPECT_EQ(pauses().back(), 1);
    EXPECT_EQ(picturesFrom(0, 64, 48, 0), (std::vector<std::array<int, 4>>{{1, 10, 0, 0}, {1, 10, 0, 1}}));
    OpenApi_PlayCommand(11, nullptr);  // 32X: eight seconds of recording, the pictures not their pace
    ASSERT_TRUE(waitForRecordingEnds(1));
    std::vector<std::array<int, 4>> forward;
    for (int s = 0; s < 10; ++s) forward.push_back({1, 10, 0, s});
    EXPECT_EQ(picturesFrom(0, 64, 48, 0), forward);
    EXPECT_EQ(pauses().back(), 3);

    // Backward from after midnight into the day before, on the same search.
    requestMinutes(2);
    OpenApi_SetSearchMask(0, 0x2);
    OpenApi_SearchJump(2024, 3, 2, 0, 15, 2);
    OpenApi_PlayCommand(2, nullptr);
    ASSERT_TRUE(waitForRecordingEnds(2));
    EXPECT_EQ(picturesFrom(10, 32, 16, 1),
              (std::vector<std::array<int, 4>>{{2, 0, 15, 2}, {2, 0, 15, 0}, {1, 23, 45, 2}, {1, 23, 45, 0}}));
    const auto tables = recorder.ofType(API_CALLBACK_SEARCH_STATE_MIN);
    EXPECT_EQ(tables.back().as<_CallbackItem_SearchStateMin>().byDay, 1);  // asked for by the play itself
    EXPECT_FALSE(dvr->searchRequests(hx::kSearchBackward).empty());

    // Cubic backward: each delta is drawn on the key picture it needs, which
    // the decoder is given before it and which is shown only in its own place.
    requestMinutes(1);
    OpenApi_SetSearchMask(0, 0x4);
    OpenApi_SearchJump(2024, 3, 1, 12, 0, 3);
    OpenApi_PlayCommand(2, nullptr);
    ASSERT_TRUE(waitForRecordingEnds(3));
    EXPECT_EQ(picturesFrom(14, 48, 32, 2),
              (std::vector<std::array<int, 4>>{{1, 12, 0, 3}, {1, 12, 0, 2}, {1, 12, 0, 1}, {1, 12, 0, 0}}));
    EXPECT_EQ(dvr->searchRequests(hx::kKeyFrame).size(), 2u);

    // A search stopped after a step: the DVR sees the connection end, and a
    // stop asked for is no network event.
    requestMinutes(1);
    OpenApi_SetSearchMask(0, 0x1);
    OpenApi_SearchJump(2024, 3, 1, 10, 0, 0);
    OpenApi_PlayCommand(15, nullptr);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 15));
    OpenApi_CloseSearch();
    ASSERT_TRUE(dvr->waitForClosed(peer::HarbexRequest::Connection::Search, 1));

    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    size_t searchEnds = 0;
    for (int32_t e : recorder.events()) searchEnds += e == API_EVENT_SEARCH_DISCONNECTED ? 1 : 0;
    EXPECT_EQ(searchEnds, 0u);
}

// A DVR that sends one more end of the search just after the next request,
// crossing the jump's: that play stops at once, and the play asked for again
// shows every picture from the jump's time once, in order, with no session
// reported lost (the strict DVR saw every request after its answer before).
TEST_F(HarbexPlayback, AnExtraEndCrossingTheJumpsRequestCostsThatPlayOnly) {
    config.endsCrossingNextRequest = 1;
    connect(1);
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    openSearchWithMinutes(1);
    OpenApi_SetSearchMask(0, 0x1);
    OpenApi_SetSearchMask(1, 0);
    OpenApi_SearchJump(2024, 3, 1, 10, 0, 5);
    OpenApi_PlayCommand(11, nullptr);
    ASSERT_TRUE(waitForRecordingEnds(1));
    const size_t shown = recorder.count(API_CALLBACK_VIDEO_FRAME);
    EXPECT_EQ(shown, 5u);

    const uint64_t sent = dvr->searchFramesSent();
    OpenApi_SearchJump(2024, 3, 1, 10, 0, 0);
    OpenApi_PlayCommand(11, nullptr);
    ASSERT_TRUE(waitForRecordingEnds(2)) << "the spoiled play stops";
    ASSERT_TRUE(dvr->waitForSearchFrames(sent + 1));
    EXPECT_EQ(recorder.count(API_CALLBACK_VIDEO_FRAME), shown);
    OpenApi_PlayCommand(11, nullptr);
    ASSERT_TRUE(waitForRecordingEnds(3));
    std::vector<std::array<int, 4>> all;
    for (int s = 0; s < 10; ++s) all.push_back({1, 10, 0, s});
    EXPECT_EQ(picturesFrom(shown, 64, 48, 0), all);
    for (int32_t e : recorder.events()) EXPECT_NE(e, API_EVENT_SEARCH_DISCONNECTED);
    EXPECT_EQ(dvr->searchConnections(), 2u);
}

// ---- a page change during a play --------------------------------------------------------

// The second model's back-end under a spare model id, noting the channel
// selections the client gives its search (a search's own start gives one
// too) and its live stream.
constexpr eDIRAModelID kNotingModel = static_cast<eDIRAModelID>(21);

struct Selections {
    test_support::Recorder<ChannelSelection> search;
    test_support::Recorder<ChannelSelection> live;

    std::vector<ChannelSelection> searchFrom(size_t first) { return From(search, first); }
    std::vector<ChannelSelection> liveFrom(size_t first) { return From(live, first); }

private:
    static std::vector<ChannelSelection> From(const test_support::Recorder<ChannelSelection>& noted, size_t first) {
        return noted.read([first](const std::vector<ChannelSelection>& all) {
            return std::vector<ChannelSelection>(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())),
                                                 all.end());
        });
    }
};
Selections g_selections;

class NotingHarbex final : public CMDSIHarbex {
public:
    NotingHarbex() : CMDSIHarbex(true) {}
    eDIRAReturn SetSearchChannel(eDIRAStreamType type, const ChannelSelection& channels) override {
        g_selections.search.add(channels);
        return CMDSIHarbex::SetSearchChannel(type, channels);
    }
    eDIRAReturn StartLive(eDIRAStreamType type, const ChannelSelection& channels, int option) override {
        g_selections.live.add(channels);
        return CMDSIHarbex::StartLive(type, channels, option);
    }
};

class NotingHarbexApp final : public CMDSIAppSuperClass {
public:
    NotingHarbexApp() : CMDSIAppSuperClass(0) {}
    unsigned GetSupportedModels(int* ids) override {
        if (ids != nullptr) ids[0] = kNotingModel;
        return 1;
    }
    CMDSISuperClass* Create(eDIRAModelID id) override { return id == kNotingModel ? new NotingHarbex() : nullptr; }
};

class HarbexPageChange : public HarbexEndToEnd {
protected:
    static constexpr unsigned kChannels = 40;
    static constexpr auto kPictureWait = std::chrono::seconds(30);

    void SetUp() override {
        static std::once_flag registered;
        std::call_once(registered, [] { CMDSIAppContainer::GetInstance()->AddFactory(new NotingHarbexApp()); });
        HarbexEndToEnd::SetUp();
        config.model = 2;
        config.channelCount = kChannels;
        config.cameras.clear();
        const auto jpeg = testutil::MakeJpeg(16, 16, 200, 0, 0);
        config.frame = [=](unsigned, uint32_t) { return HarbexLiveFrame::tagged('T', jpeg); };
        config.frameInterval = std::chrono::milliseconds(40);
        // Every camera recorded for an hour from 10:00 on the first, one picture a second.
        for (unsigned c = 0; c < kChannels; ++c) {
            config.continuous[c] = {
                LocalAt(1, 10, 0, 0), LocalAt(1, 11, 0, 0), 1,
                [jpeg](unsigned, uint32_t, unsigned) { return HarbexLiveFrame::tagged('H', jpeg); }};
        }
        dvr = std::make_unique<peer::HarbexPeer>(config);
        dvr->start();
        OpenApi_Connect(kNotingModel, "127.0.0.1", dvr->port(), "admin", "1234");
    }

    // A picture of a channel from first to last came after the n-th record.
    bool waitForPictureOf(unsigned first, unsigned last, size_t after) {
        return recorder.waitFor(
            [&](const std::vector<Captured>& all) {
                for (size_t i = after; i < all.size(); ++i) {
                    if (all[i].type != API_CALLBACK_VIDEO_FRAME) continue;
                    const auto channel = static_cast<unsigned>(all[i].as<_CallbackItem_VideoFrame>().nChannel);
                    if (channel >= first && channel <= last) return true;
                }
                return false;
            },
            kPictureWait);
    }
    std::vector<int> pausesFrom(size_t after) {
        std::vector<int> out;
        const auto all = recorder.all();
        for (size_t i = after; i < all.size(); ++i) {
            if (all[i].type == API_CALLBACK_SEARCH_PAUSE_REASON) {
                out.push_back(all[i].as<_CallbackItem_SearchPauseReason>().nReason);
            }
        }
        return out;
    }
};

// Going from channels 1-16 to 33-48 changes both words of the selection: the
// back-end is given the new selection once, whole, and the play goes on
// with the new channels, reporting no pause (an empty half-way selection
// would stop it).
TEST_F(HarbexPageChange, ThePlayGoesOnWithTheNewPageGivenOnceWhole) {
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    const size_t sites = recorder.count(API_CALLBACK_SITE_INFO);
    OpenApi_OpenSearch();
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites + 1));
    EXPECT_EQ(recorder.ofType(API_CALLBACK_SITE_INFO).back().as<_CallbackItem_SiteInfo>().dwChannelCount, 40);

    OpenApi_SetSearchSelection(ChannelSelection().WithWord(0, 0xFFFF));  // channels 1-16
    OpenApi_SearchJump(2024, 3, 1, 10, 0, 0);
    OpenApi_PlayCommand(1, nullptr);
    ASSERT_TRUE(waitForPictureOf(0, 15, 0));

    // The page of channels 33-48, as the search view sends it. The play is
    // not asked for again: a pause reported meanwhile would be dropped as
    // older than that play, and here none may come at all.
    const size_t selections = g_selections.searchFrom(0).size();
    const size_t mark = recorder.all().size();
    OpenApi_SetSearchSelection(ChannelSelection().WithWord(1, 0xFFFF));
    // The search list runs in order: once the month's days are in, the selection is done.
    const size_t days = recorder.count(API_CALLBACK_SEARCH_STATE_DAY);
    OpenApi_RequestRecordDay(2024, 3);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_DAY, days + 1));
    EXPECT_EQ(g_selections.searchFrom(selections), (std::vector<ChannelSelection>{ChannelSelection::Range(32, 16)}));
    ASSERT_TRUE(waitForPictureOf(32, 39, mark));
    EXPECT_EQ(pausesFrom(mark), std::vector<int>{});
    EXPECT_TRUE(dvr->searchRequests(hx::kSearchForward).size() > 1);

    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

// Live, each change of the selection reaches the back-end once with both words.
TEST_F(HarbexPageChange, LiveTheNewPageIsGivenOnceWhole) {
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    openLive();
    const size_t before = g_selections.liveFrom(0).size();
    OpenApi_SetChannelSelection(ChannelSelection().WithWord(0, 0xFFFF), 1);
    ASSERT_TRUE(waitForPictureOf(0, 15, 0));
    const size_t mark = recorder.all().size();
    OpenApi_SetChannelSelection(ChannelSelection().WithWord(1, 0xFFFF), 1);
    // The live list runs in order: once the PTZ request is in, the selection is done.
    OpenApi_PTZControl(1, 32);
    ASSERT_TRUE(dvr->waitForRequest(hx::kPTZ));
    EXPECT_EQ(g_selections.liveFrom(before),
              (std::vector<ChannelSelection>{ChannelSelection::Range(0, 16), ChannelSelection::Range(32, 16)}));
    ASSERT_TRUE(waitForPictureOf(32, 39, mark));

    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

}  // namespace
