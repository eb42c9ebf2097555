// The client function set end to end against the simulated Pravik DVR
// (model 9): connecting, the site record, live H.264, JPEG and MPEG-4
// pictures, PTZ, the recording calendar and day grid, playback both ways in
// time order, refusals, a dropped command connection and disconnecting.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "OpenApiFixture.h"
#include "simulators/pravik/PravikPeer.h"

namespace {

using peer::PravikConnection;
using testutil::Captured;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct Colour {
    uint8_t r, g, b;
};

// The picture's centre holds the colour within what the codecs keep of it.
void ExpectColour(const Captured& picture, Colour c) {
    const auto frame = picture.as<_CallbackItem_VideoFrame>();
    ASSERT_EQ(frame.nWidth, kWidth);
    ASSERT_EQ(frame.nHeight, kHeight);
    ASSERT_EQ(picture.block.size(), size_t(kWidth) * kHeight * 4);
    const size_t centre = (size_t(kHeight / 2) * kWidth + kWidth / 2) * 4;
    EXPECT_NEAR(picture.block[centre], c.r, 40) << "channel " << frame.nChannel;
    EXPECT_NEAR(picture.block[centre + 1], c.g, 40) << "channel " << frame.nChannel;
    EXPECT_NEAR(picture.block[centre + 2], c.b, 40) << "channel " << frame.nChannel;
}

class PravikEndToEnd : public OpenApiFixture {
protected:
    void TearDown() override {
        OpenApiFixture::TearDown();
        if (dvr) {
            EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
            dvr->stop();
        }
    }

    void startDvr() {
        dvr = std::make_unique<peer::PravikPeer>(config);
        dvr->start();
    }

    void connect(const char* password = "1234") {
        if (!dvr) {
            startDvr();
        }
        OpenApi_Connect(DIRA_MODEL_PRAVIK, "127.0.0.1", dvr->port(), "admin", password);
    }

    void connectSiteAnd(void (*open)()) {
        connect();
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
        const size_t before = recorder.count(API_CALLBACK_SITE_INFO);
        open();
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, before + 1));
    }

    void disconnect() {
        OpenApi_Disconnect();
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    }

    peer::PravikPeerConfig config;
    std::unique_ptr<peer::PravikPeer> dvr;
};

TEST_F(PravikEndToEnd, LivePicturesOfThreeCodecsWithTheirColours) {
    // Channel 0 sends H.264 (red), channel 1 JPEG (green), channel 2 MPEG-4 (blue).
    const auto h264 = testutil::MakeH264(kWidth, kHeight, 6, 3, 220, 0, 0);
    const auto mpeg4 = testutil::MakeMpeg4(kWidth, kHeight, 6, 3, 0, 0, 220);
    const auto jpeg = testutil::MakeJpeg(kWidth, kHeight, 0, 200, 0);
    ASSERT_EQ(h264.size(), 6u);
    ASSERT_EQ(mpeg4.size(), 6u);
    config.framesPerStart = 6;
    config.frames = [=](uint8_t channel, uint32_t index, bool) {
        switch (channel) {
            case 0:
                return peer::PravikPeerFrame{0x4D, h264[index % h264.size()]};
            case 1:
                return peer::PravikPeerFrame{0x48, jpeg};
            default:
                return peer::PravikPeerFrame{0x4E, mpeg4[index % mpeg4.size()]};
        }
    };
    connectSiteAnd([] { OpenApi_OpenLive(0); });  // the main stream
    const auto site = recorder.ofType(API_CALLBACK_SITE_INFO).back().as<_CallbackItem_SiteInfo>();
    EXPECT_EQ(site.dwChannelCount, 4u);
    EXPECT_STREQ(site.Channels[0].szName, "Gate");
    EXPECT_EQ(site.Channels[0].bPTZ, 1u);
    EXPECT_STREQ(site.Channels[2].szName, "Yard");

    OpenApi_SetChannelMask(0, 0x7, 1);
    OpenApi_SetChannelMask(1, 0, 1);
    ASSERT_TRUE(recorder.waitFor([](const std::vector<Captured>& all) {
        bool seen[3] = {false, false, false};
        for (const Captured& c : all) {
            if (c.type == API_CALLBACK_VIDEO_FRAME) {
                const int channel = c.as<_CallbackItem_VideoFrame>().nChannel;
                if (channel >= 0 && channel < 3) seen[channel] = true;
            }
        }
        return seen[0] && seen[1] && seen[2];
    }));
    const Colour colours[3] = {{220, 0, 0}, {0, 200, 0}, {0, 0, 220}};
    for (const Captured& picture : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
        const auto frame = picture.as<_CallbackItem_VideoFrame>();
        ASSERT_TRUE(frame.nChannel >= 0 && frame.nChannel < 3) << frame.nChannel;
        ExpectColour(picture, colours[frame.nChannel]);
        EXPECT_EQ(frame.stTime.wYear, 0);
    }
    for (const auto& start : dvr->requests("NStartVideo")) {
        EXPECT_EQ(start.field("StreamNo"), "0");
    }

    // Searching closes the live session; coming back opens it afresh.
    size_t sites = recorder.count(API_CALLBACK_SITE_INFO);
    OpenApi_OpenSearch();
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites + 1));
    ASSERT_TRUE(dvr->waitForClosed(PravikConnection::Live, std::chrono::seconds(10)));
    const size_t pictures = recorder.count(API_CALLBACK_VIDEO_FRAME);
    sites = recorder.count(API_CALLBACK_SITE_INFO);
    OpenApi_OpenLive(0);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites + 1));
    OpenApi_SetChannelMask(0, 0x2, 1);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, pictures + 1));
    disconnect();
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Command, std::chrono::seconds(10)));
}

TEST_F(PravikEndToEnd, PtzCommandsReachTheDvr) {
    connectSiteAnd([] { OpenApi_OpenLive(1); });
    OpenApi_PTZControl(MDSI_PTZ_UP_LEFT, 0);
    OpenApi_PTZControl(MDSI_PTZ_STOP, 0);
    OpenApi_PresetControl(DIRA_PRESET_GOTO, 3, 0);
    ASSERT_TRUE(dvr->waitForCommand("NPTZCommand", 3, std::chrono::seconds(10)));
    const auto sent = dvr->requests("NPTZCommand");
    EXPECT_EQ(sent[0].field("CommandType"), "PTZMove");
    EXPECT_EQ(sent[0].field("Command"), "45");
    EXPECT_EQ(sent[0].field("Speed"), "1");
    EXPECT_EQ(sent[1].field("CommandType"), "PTZStop");
    EXPECT_EQ(sent[2].field("CommandType"), "MovePreSet");
    EXPECT_EQ(sent[2].field("Command"), "4");
    disconnect();
}

TEST_F(PravikEndToEnd, CalendarDaysAndMinutesFromTheRecordData) {
    // The DVR's zone is 9 hours east of UTC: local 2021-06-10 is UTC
    // 2021-06-09 15:00 onwards.
    constexpr uint32_t kJune10Local = 1623250800;
    config.recordings = {{1, kJune10Local + 600 * 60, kJune10Local + 615 * 60}};
    connectSiteAnd([] { OpenApi_OpenSearch(); });

    OpenApi_RequestRecordDay(2021, 6);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_DAY));
    const auto day = recorder.ofType(API_CALLBACK_SEARCH_STATE_DAY).at(0).as<_CallbackItem_SearchStateDay>();
    EXPECT_EQ(day.wYear, 2021);
    EXPECT_EQ(day.byMonth, 6);
    EXPECT_EQ(day.dwDayMask, 1u << 9);

    OpenApi_RequestRecordMinute(2021, 6, 10);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_MIN));
    const auto record = recorder.ofType(API_CALLBACK_SEARCH_STATE_MIN).at(0).as<_CallbackItem_SearchStateMin>();
    EXPECT_EQ(record.byDay, 10);
    for (size_t i = 0; i < sizeof(record.byMinutes); ++i) {
        const bool recorded = i >= 1440 + 600 && i < 1440 + 615;
        ASSERT_EQ(record.byMinutes[i] != 0, recorded) << i;
    }
    disconnect();
}

TEST_F(PravikEndToEnd, PlaybackPicturesInTimeOrderBothWays) {
    const auto jpeg = testutil::MakeJpeg(kWidth, kHeight, 0, 0, 220);
    config.framesPerStart = 4;
    config.frames = [jpeg](uint8_t, uint32_t, bool) { return peer::PravikPeerFrame{0x01, jpeg}; };
    connectSiteAnd([] { OpenApi_OpenSearch(); });

    OpenApi_SetSearchMask(0, 0x1);
    OpenApi_SearchJump(2015, 3, 14, 10, 20, 30);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_PAUSE_REASON));
    OpenApi_PlayCommand(3, nullptr);  // forward at speed 2
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 4));
    OpenApi_PlayCommand(2, nullptr);  // backward at speed 0
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 8));

    const auto seek = dvr->requests("NSearchCommand").at(0);
    EXPECT_EQ(seek.field("SearchCommand"), "SeekTime");
    // 10:20:30 in the DVR's zone (bias -540) is 01:20:30 UTC.
    EXPECT_EQ(seek.field("SeekTime"), "1426296030");
    const auto pictures = recorder.ofType(API_CALLBACK_VIDEO_FRAME);
    const int seconds[] = {30, 31, 32, 33, 34, 33, 32, 31};
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto frame = pictures[i].as<_CallbackItem_VideoFrame>();
        EXPECT_EQ(frame.nChannel, 0);
        EXPECT_EQ(frame.stTime.wYear, 2015);
        EXPECT_EQ(frame.stTime.wDay, 14);
        EXPECT_EQ(frame.stTime.wHour, 10);
        EXPECT_EQ(frame.stTime.wMinute, 20);
        EXPECT_EQ(frame.stTime.wSecond, seconds[i]) << i;
        ExpectColour(pictures[i], {0, 0, 220});
    }
    const auto commands = dvr->requests("NSearchCommand");
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1].field("SearchCommand"), "PlayFWD");
    EXPECT_EQ(commands[1].field("Speed"), "52");
    EXPECT_EQ(commands[2].field("SearchCommand"), "PlayBWD");
    EXPECT_EQ(commands[2].field("Speed"), "50");
    disconnect();
}

TEST_F(PravikEndToEnd, RefusedLoginIsAMainConnectFailure) {
    connect("wrong");
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECT_FAILED));
    EXPECT_FALSE(recorder.hasEvent(API_EVENT_MAIN_CONNECTED));
    EXPECT_EQ(agent()->handle(), 0u);
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Command, std::chrono::seconds(10)));
}

TEST_F(PravikEndToEnd, DroppedCommandConnectionEndsTheSite) {
    connectSiteAnd([] { OpenApi_OpenLive(1); });
    ASSERT_TRUE(dvr->dropConnection(PravikConnection::Command));
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Live, std::chrono::seconds(10)));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Task, std::chrono::seconds(10)));
    // The site is released; a new connect starts afresh.
    connect();
    ASSERT_TRUE(recorder.waitFor([](const std::vector<Captured>& all) {
        int connected = 0;
        for (const Captured& c : all) {
            connected += c.type == API_CALLBACK_NETWORK_EVENT &&
                         c.as<_CallbackItem_NetworkEvent>().nEventCode == API_EVENT_MAIN_CONNECTED;
        }
        return connected == 2;
    }));
    disconnect();
}

}  // namespace
