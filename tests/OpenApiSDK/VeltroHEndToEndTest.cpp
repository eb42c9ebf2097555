// The client function set end to end against the simulated VeltroH DVR
// (model 6): connecting, live JPEG and H.264 pictures, recording tables,
// forward playback with its times and pause reason, a dropped live session, a
// refused login and disconnecting.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "OpenApiFixture.h"
#include "simulators/veltroh/VeltroHPeer.h"

namespace {

using testutil::Captured;

VrH::CredentialKey TestKey() {
    VrH::CredentialKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(0x3A + 11 * i);
    }
    return key;
}

class VeltroHEndToEnd : public OpenApiFixture {
protected:
    void SetUp() override {
        const VrH::CredentialKey key = TestKey();
        ASSERT_TRUE(VrH::SetCredentialKeyOverride(key.data(), key.size()));
        std::copy(key.begin(), key.end(), config.credentialKey.begin());
        VeltroHTiming::Set(100, 2000);
        config.dialect = peer::VeltroHDialect::Model6;
        config.channels = {{"Door", true}, {"Yard", false}, {"Hall", false}, {"Gate", false}};
        OpenApiFixture::SetUp();
    }

    void TearDown() override {
        OpenApiFixture::TearDown();
        if (dvr) {
            dvr->stop();
        }
        VeltroHTiming::Reset();
        VrH::ClearCredentialKeyOverride();
    }

    void startDvr() {
        dvr = std::make_unique<peer::VeltroHPeer>(config);
        dvr->start();
    }

    void connectModel6(const char* password = "1234") {
        if (!dvr) {
            startDvr();
        }
        OpenApi_Connect(DIRA_MODEL_VELTROH_ENC, "127.0.0.1", dvr->port(), "admin", password);
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
        handle = agent()->handle();
        ASSERT_NE(handle, 0u);
    }

    peer::VeltroHPeerConfig config;
    std::unique_ptr<peer::VeltroHPeer> dvr;
    DIRAHandle handle = 0;
};

TEST_F(VeltroHEndToEnd, LivePicturesFromConnectToDisconnect) {
    const auto jpeg = testutil::MakeJpeg(32, 16, 0, 200, 0);
    config.streaming.live = peer::VeltroHLiveVideo::Jpeg;
    config.streaming.frame = [jpeg](uint8_t, uint32_t, bool) { return jpeg; };
    connectModel6();

    OpenApi_OpenLive(1);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO));
    const auto site = recorder.ofType(API_CALLBACK_SITE_INFO).at(0).as<_CallbackItem_SiteInfo>();
    EXPECT_EQ(site.dwChannelCount, 4);
    EXPECT_STREQ(site.Channels[0].szName, "Door");
    EXPECT_EQ(site.Channels[0].bPTZ, 1u);
    EXPECT_STREQ(site.Channels[3].szName, "Gate");

    OpenApi_SetChannelMask(0, 0x5, 1);
    OpenApi_SetChannelMask(1, 0, 1);
    ASSERT_TRUE(recorder.waitFor([](const std::vector<Captured>& all) {
        bool zero = false;
        bool two = false;
        for (const Captured& c : all) {
            if (c.type == API_CALLBACK_VIDEO_FRAME) {
                const int channel = c.as<_CallbackItem_VideoFrame>().nChannel;
                zero |= channel == 0;
                two |= channel == 2;
            }
        }
        return zero && two;
    }));
    for (const Captured& picture : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
        const auto frame = picture.as<_CallbackItem_VideoFrame>();
        EXPECT_TRUE(frame.nChannel == 0 || frame.nChannel == 2) << frame.nChannel;
        EXPECT_EQ(frame.nWidth, 32);
        EXPECT_EQ(frame.nHeight, 16);
        ASSERT_EQ(picture.block.size(), 32u * 16u * 4u);
        EXPECT_GT(picture.block[1], 150);  // green
        EXPECT_EQ(frame.stTime.wYear, 0);
    }

    // The DVR drops the live connection: network event 3.
    dvr->closeConnection(1);
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_LIVE_DISCONNECTED));
    EXPECT_EQ(agent()->liveState(), NetworkAgent::StateIdle);

    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    EXPECT_EQ(agent()->handle(), 0u);
    // The release follows the close on the live list; stopping the client
    // runs whatever is still queued there.
    OpenApi_Destroy();
    EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, nullptr), DIRA_INVALID_HANDLE);
}

TEST_F(VeltroHEndToEnd, LivePicturesOfTheDvrsH264Stream) {
    const auto packets = testutil::MakeH264(64, 48, 10, 5, 220, 0, 0);
    ASSERT_EQ(packets.size(), 10u);
    config.streaming.live = peer::VeltroHLiveVideo::H264;
    config.streaming.frame = [packets](uint8_t, uint32_t index, bool) { return packets[index % packets.size()]; };
    connectModel6();
    OpenApi_OpenLive(1);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO));
    OpenApi_SetChannelMask(0, 0x2, 1);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 3));
    for (const Captured& picture : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
        const auto frame = picture.as<_CallbackItem_VideoFrame>();
        EXPECT_EQ(frame.nChannel, 1);
        EXPECT_EQ(frame.nWidth, 64);
        EXPECT_EQ(frame.nHeight, 48);
        ASSERT_EQ(picture.block.size(), 64u * 48u * 4u);
        const size_t centre = (24 * 64 + 32) * 4;
        EXPECT_GT(picture.block[centre], 170);  // red
        EXPECT_LT(picture.block[centre + 1], 60);
        EXPECT_EQ(picture.threadName, "decoder 1");
    }
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

TEST_F(VeltroHEndToEnd, RecordDayAndMinuteRecords) {
    config.monthDayMasks[20150300] = 0x00000005;
    peer::VeltroHDayTable table;
    table.channel = 2;
    std::fill(table.minutes.begin() + 600, table.minutes.begin() + 660, 1);
    config.dayTables[20150314] = {table};
    connectModel6();
    OpenApi_OpenSearch();
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO));

    OpenApi_RequestRecordDay(2015, 3);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_DAY));
    const auto day = recorder.ofType(API_CALLBACK_SEARCH_STATE_DAY).at(0).as<_CallbackItem_SearchStateDay>();
    EXPECT_EQ(day.wYear, 2015);
    EXPECT_EQ(day.byMonth, 3);
    EXPECT_EQ(day.dwDayMask, 0x5u);

    OpenApi_RequestRecordMinute(2015, 3, 14);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_MIN));
    const auto minutes = recorder.ofType(API_CALLBACK_SEARCH_STATE_MIN).at(0);
    EXPECT_EQ(minutes.dataSize, 46092);
    const auto record = minutes.as<_CallbackItem_SearchStateMin>();
    EXPECT_EQ(record.byDay, 14);
    for (size_t i = 0; i < sizeof(record.byMinutes); ++i) {
        const bool recorded = i >= 2 * 1440 + 600 && i < 2 * 1440 + 660;
        ASSERT_EQ(record.byMinutes[i] != 0, recorded) << i;
    }

    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

TEST_F(VeltroHEndToEnd, ForwardPlaybackPicturesCarryTheirRecordingTime) {
    const auto packets = testutil::MakeH264(64, 48, 10, 5, 0, 0, 220);
    ASSERT_EQ(packets.size(), 10u);
    config.streaming.frame = [packets](uint8_t, uint32_t index, bool) { return packets[index % packets.size()]; };
    config.streaming.framesPerFile = 10;
    config.streaming.files = 1;
    config.streaming.frameInterval = std::chrono::milliseconds(2);
    connectModel6();
    OpenApi_OpenSearch();
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO));

    OpenApi_SetSearchMask(0, 0x1);
    OpenApi_SearchJump(2015, 3, 14, 10, 20, 30);
    // A jump pauses playback on the user's behalf.
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_PAUSE_REASON));
    EXPECT_EQ(recorder.ofType(API_CALLBACK_SEARCH_PAUSE_REASON).at(0).as<_CallbackItem_SearchPauseReason>().nReason,
              PauseCauseUserRequest);

    OpenApi_PlayCommand(9, nullptr);  // forward at speed 16
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 3));
    for (const Captured& picture : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
        const auto frame = picture.as<_CallbackItem_VideoFrame>();
        EXPECT_EQ(frame.nChannel, 0);
        EXPECT_EQ(frame.nWidth, 64);
        EXPECT_EQ(frame.nHeight, 48);
        EXPECT_EQ(frame.stTime.wYear, 2015);
        EXPECT_EQ(frame.stTime.wMonth, 3);
        EXPECT_EQ(frame.stTime.wDay, 14);
        EXPECT_EQ(frame.stTime.wHour, 10);
        EXPECT_EQ(frame.stTime.wMinute, 20);
        ASSERT_EQ(picture.block.size(), 64u * 48u * 4u);
        EXPECT_GT(picture.block[(24 * 64 + 32) * 4 + 2], 170);  // blue
    }
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

TEST_F(VeltroHEndToEnd, RefusedLoginIsALiveConnectFailure) {
    startDvr();
    connectModel6("wrong");  // the main session comes up at once; the login is per session
    OpenApi_OpenLive(1);
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_LIVE_CONNECT_FAILED));
    EXPECT_EQ(recorder.count(API_CALLBACK_SITE_INFO), 0u);
    EXPECT_FALSE(agent()->isConnected(NetworkAgent::KindLive));
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

}  // namespace
