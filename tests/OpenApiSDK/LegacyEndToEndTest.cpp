// The client function set end to end against the simulated Legacy DVR
// (model 7), in what is particular to the family: relays echoed, the
// calendar and minute table of its recorded slices, its events, recorded
// pictures in order; the DVR ending a live session; bad frames failing the
// live session's open; the setup screen's picture arrives and a click on it
// reaches the DVR. What every family does is EndToEndContractTest's.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "OpenApiFixture.h"
#include "tests/DIRALibrary/DIRA_Legacy/LegacyPools.h"
#include "simulators/legacy/LegacyPeer.h"

namespace {

using testutil::Captured;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

class LegacyEndToEnd : public OpenApiFixture {
protected:
    void SetUp() override {
        OpenApiFixture::SetUp();
        // Red H.264 pictures, a key picture every fifth.
        const auto h264 = testutil::MakeH264(kWidth, kHeight, 10, 5, 220, 0, 0);
        std::vector<std::string> pictures;
        for (const auto& p : h264) {
            pictures.emplace_back(p.begin(), p.end());
        }
        script.videoPayload = [pictures](int, int index) {
            return pictures[static_cast<size_t>(index) % pictures.size()];
        };
        script.framesPerChannel = 10;
        script.remoteSystem = {0, 0, 0, 0, 4};
    }

    void TearDown() override {
        OpenApiFixture::TearDown();
        EXPECT_TRUE(peer.violations().empty()) << peer.violations().front();
        peer.stop();
    }

    void connect() {
        peer.setScript(script);
        OpenApi_Connect(DIRA_MODEL_LEGACY, "127.0.0.1", peer.port(), "admin", "1234");
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    }

    // Every picture is red at its centre; returns their times.
    std::vector<std::array<int, 3>> redPictures() {
        std::vector<std::array<int, 3>> times;
        for (const Captured& picture : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
            const auto frame = picture.as<_CallbackItem_VideoFrame>();
            EXPECT_EQ(frame.nWidth, kWidth);
            EXPECT_EQ(frame.nHeight, kHeight);
            if (picture.block.size() != size_t(kWidth) * kHeight * 4) {
                ADD_FAILURE() << "picture of " << picture.block.size() << " bytes";
                continue;
            }
            const size_t centre = (size_t(kHeight / 2) * kWidth + kWidth / 2) * 4;
            EXPECT_GT(picture.block[centre], 150);
            EXPECT_LT(picture.block[centre + 1], 80);
            EXPECT_LT(picture.block[centre + 2], 80);
            times.push_back({frame.stTime.wHour, frame.stTime.wMinute, frame.stTime.wSecond});
        }
        return times;
    }

    legacypeer::Script script;
    legacypeer::LegacyPeer peer;
};

// A relay's new state echoed by the DVR, the calendar and minute table of its
// recorded slices, its events, and recorded pictures in time order.
TEST_F(LegacyEndToEnd, RelayCalendarEventsAndRecordedPictures) {
    connect();
    openLive();
    // The DVR echoes a relay's new state.
    OpenApi_RelayControl(3, true);
    ASSERT_TRUE(peer.waitForRequest(0, 0x107, 1, std::chrono::seconds(20)));
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_RELAY_STATUS));
    const auto relay = recorder.ofType(API_CALLBACK_RELAY_STATUS).front().as<_CallbackItem_RelayStatus>();
    EXPECT_EQ(relay.Relay.byRelayID, 3);
    EXPECT_TRUE(relay.Relay.bOn);

    // A search session that comes up sends the site description again.
    const size_t sites = recorder.count(API_CALLBACK_SITE_INFO);
    OpenApi_OpenSearch();
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites + 1));
    OpenApi_RequestRecordDay(2024, 3);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_DAY));
    const auto day = recorder.ofType(API_CALLBACK_SEARCH_STATE_DAY).at(0).as<_CallbackItem_SearchStateDay>();
    EXPECT_EQ(day.dwDayMask, 0x4001u);  // the 1st and the 15th
    OpenApi_RequestRecordMinute(2024, 3, 1);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_MIN));
    const auto minutes = recorder.ofType(API_CALLBACK_SEARCH_STATE_MIN).at(0).as<_CallbackItem_SearchStateMin>();
    EXPECT_NE(minutes.byMinutes[600], 0);
    EXPECT_EQ(minutes.byMinutes[540], 0);

    // Events: the days that have any, and one day's list.
    OpenApi_RequestEventCalendar();
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_EXIST_EVENT_DATES));
    const Captured dates = recorder.ofType(API_CALLBACK_SEARCH_EXIST_EVENT_DATES).at(0);
    ASSERT_EQ(dates.as<_CallbackItem_SearchExistEventDates>().nDateCount, 3);
    ASSERT_EQ(dates.block.size(), 3 * sizeof(_DVR_SYSTEMTIME));
    _DVR_SYSTEMTIME lastDate{};
    std::memcpy(&lastDate, dates.block.data() + 2 * sizeof(_DVR_SYSTEMTIME), sizeof(lastDate));
    EXPECT_EQ(lastDate.wYear, 2024);
    EXPECT_EQ(lastDate.wMonth, 4);
    EXPECT_EQ(lastDate.wDay, 2);
    _DIRA_SYSTEMTIME from{};
    from.wYear = 2024;
    from.wMonth = 3;
    from.wDay = 1;
    OpenApi_RequestEventList(from, 0xFFFFFFFF, 0xFF, 10);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_EVENT_LIST));
    const Captured list = recorder.ofType(API_CALLBACK_SEARCH_EVENT_LIST).at(0);
    ASSERT_EQ(list.as<_CallbackItem_SearchEventList>().nEventCount, 1);
    ASSERT_EQ(list.block.size(), sizeof(_DVR_EVENT_LIST_ELEMENT));
    _DVR_EVENT_LIST_ELEMENT event{};
    std::memcpy(&event, list.block.data(), sizeof(event));
    EXPECT_EQ(event.stTime.wHour, 10);
    EXPECT_EQ(event.stTime.wMinute, 30);
    EXPECT_EQ(event.dwChannelMask, 0x1u);
    EXPECT_EQ(event.qwMediaID, 77u);

    // Recorded pictures of channel 0 from 10:00, in time order.
    OpenApi_SetSearchMask(0, 0x1);
    OpenApi_SearchJump(2024, 3, 1, 10, 0, 0);
    OpenApi_PlayCommand(1, nullptr);
    ASSERT_TRUE(recorder.waitFor([](const std::vector<Captured>& records) {
        size_t recorded = 0;
        for (const Captured& c : records) {
            recorded += c.type == API_CALLBACK_VIDEO_FRAME && c.as<_CallbackItem_VideoFrame>().stTime.wHour == 10;
        }
        return recorded >= 2;
    }));
    OpenApi_PlayCommand(0, nullptr);
    const auto times = redPictures();
    std::vector<std::array<int, 3>> recorded;
    for (const auto& t : times) {
        if (t[0] == 10) {
            recorded.push_back(t);
        }
    }
    ASSERT_GE(recorded.size(), 2u);
    for (size_t i = 1; i < recorded.size(); ++i) {
        EXPECT_LT(recorded[i - 1], recorded[i]) << i;
    }

    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

// A DVR that closes a live session, after a FIN or without one, is reported
// and the session can be opened again.
TEST_F(LegacyEndToEnd, DvrEndingTheLiveSessionIsReported) {
    connect();
    const auto ended = [](size_t n) {
        return [n](const std::vector<Captured>& records) {
            size_t count = 0;
            for (const Captured& c : records) {
                count += c.type == API_CALLBACK_NETWORK_EVENT &&
                         c.as<_CallbackItem_NetworkEvent>().nEventCode == API_EVENT_LIVE_DISCONNECTED;
            }
            return count >= n;
        };
    };
    size_t connection = 0;
    for (const bool fin : {true, false}) {
        SCOPED_TRACE(fin ? "FIN" : "closed");
        const size_t sites = recorder.count(API_CALLBACK_SITE_INFO);
        OpenApi_OpenLive(1);
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites + 1));
        ASSERT_TRUE(peer.waitForLogins(connection + 1, std::chrono::seconds(10)));
        if (fin) {
            // A FIN alone ends nothing: the session goes on until the DVR
            // closes it.
            peer.sendFin(connection, -3, "going away", 7);
            OpenApi_PTZControl(MDSI_PTZ_LEFT, 0);
            ASSERT_TRUE(peer.waitForRequest(connection, 0x104, 1, std::chrono::seconds(20)));
            EXPECT_FALSE(ended(connection + 1)(recorder.all()));
        }
        peer.close(connection);
        ASSERT_TRUE(recorder.waitFor(ended(connection + 1)));
        ++connection;
    }
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

// A pause the DVR obeys but never answers, then a play: the play's pictures
// come from where the pause left them, and the client hears of no search
// lost, as the playback connection made afresh meanwhile is none; the site
// then closes as any.
TEST_F(LegacyEndToEnd, APauseTheDvrNeverAnswersCostsOneShortPause) {
    // 2024-03-01 10:00 to 12:00 on channel 0.
    constexpr int64_t kTenOClock = 1709287200;
    script.continuous = {kTenOClock, kTenOClock + 2 * 3600, 5, 0x1};
    script.pauseAnswersDropped = 1;
    connect();
    openLive();
    openSearch();
    const size_t playback = peer.connectionCount() - 1;
    ASSERT_EQ(peer.portIndexOf(playback), 1);
    const auto seconds = [this] {
        std::vector<int> out;
        for (const Captured& picture : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
            const auto t = picture.as<_CallbackItem_VideoFrame>().stTime;
            out.push_back(t.wHour * 3600 + t.wMinute * 60 + t.wSecond);
        }
        return out;
    };
    OpenApi_SetSearchMask(0, 0x1);
    OpenApi_SearchJump(2024, 3, 1, 11, 0, 0);
    OpenApi_PlayCommand(1, nullptr);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 3));

    OpenApi_PlayCommand(0, nullptr);
    ASSERT_TRUE(peer.waitForRequest(playback, 0x207, 1, std::chrono::seconds(20)));
    const std::vector<int> before = seconds();
    OpenApi_PlayCommand(1, nullptr);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, before.size() + 5));
    const std::vector<int> shown = seconds();
    // The first picture decoded waits for a key picture, one a second.
    EXPECT_LE(shown[before.size()] - before.back(), 2) << before.back() << " then " << shown[before.size()];
    EXPECT_GE(shown[before.size()], before.back() - 1) << before.back() << " then " << shown[before.size()];

    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    const std::vector<int32_t> events = recorder.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), API_EVENT_SEARCH_DISCONNECTED), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), API_EVENT_MAIN_DISCONNECTED), 1);
}

// A refused login and a silent DVR are the contract's; here the DVR's answer
// to the sync is a frame no DVR sends.
TEST_F(LegacyEndToEnd, BadFramesFailTheLiveOpen) {
    const struct {
        const char* name;
        legacypeer::Fault fault;
    } cases[] = {
        {"wrong magic", legacypeer::Fault::BadMagic},
        {"16 MB header", legacypeer::Fault::HugeSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        script.fault = c.fault;
        connect();
        OpenApi_OpenLive(1);
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_LIVE_CONNECT_FAILED, std::chrono::seconds(30)));
        EXPECT_FALSE(recorder.hasEvent(API_EVENT_LIVE_CONNECTED));
        OpenApi_Disconnect();
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    }
}

TEST_F(LegacyEndToEnd, SetupScreenArrivesAndClicksReachTheDvr) {
    connect();
    OpenApi_OpenSetup();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_SETUP_CONNECTED));
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SETUP_OSD_IMAGE));
    const Captured picture = recorder.ofType(API_CALLBACK_SETUP_OSD_IMAGE).at(0);
    const auto image = picture.as<_CallbackItem_SetupOSDImage>();
    EXPECT_EQ(image.nWidth, 320);
    EXPECT_EQ(image.nHeight, 240);
    EXPECT_EQ(picture.block, std::vector<uint8_t>(64, 0x5A));
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SETUP_OSD_SIZE_INFO));
    EXPECT_EQ(recorder.ofType(API_CALLBACK_SETUP_OSD_SIZE_INFO).at(0).as<_CallbackItem_SetupOSDSizeInfo>().nSizeInfo[2],
              320);

    OpenApi_SetupClicked(100, 50);
    const size_t setup = peer.connectionCount() - 1;
    ASSERT_EQ(peer.portIndexOf(setup), 2);
    ASSERT_TRUE(peer.waitForRequest(setup, 0x306, 2, std::chrono::seconds(20)));
    const auto requests = peer.requests(setup);
    std::vector<std::string> clicks;
    for (const auto& r : requests) {
        if (r.type == 0x306) {
            clicks.push_back(r.payload);
        }
    }
    EXPECT_EQ(clicks, (std::vector<std::string>{std::string("\x02\x02\x01\x00\x00\x64\x00\x32", 8),
                                                std::string("\x02\x03\x01\x00\x00\x64\x00\x32", 8)}));

    OpenApi_ExitSetup();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_SETUP_CLOSED));
    ASSERT_TRUE(peer.waitForClosed(setup, std::chrono::seconds(20)));
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

const auto* const poolShutdown = ::testing::AddGlobalTestEnvironment(new legacytest::PoolShutdown);

}  // namespace
