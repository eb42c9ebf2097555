// The client function set end to end against the simulated VeltroH DVR
// (model 6), in what is particular to the family: a live connection dropped
// by the DVR, live pictures of its H.264 stream, forward playback with its
// times and pause reason, a play that reaches the end of the recordings, and
// an answer announced longer than any can be. What every family does is
// EndToEndContractTest's.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"
#include "DIRALibrary/src/DIRA_VeltroH/VeltroHLimits.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "OpenApiFixture.h"
#include "OpenApiSDK/APIObject/PlayCommand.h"
#include "tests/support/hostile/HostileProxy.h"
#include "simulators/veltroh/VeltroHPeer.h"
#include "tests/support/ScopedSetting.h"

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
        config.dialect = peer::VeltroHDialect::Model6;
        config.channels = {{"Door", true}, {"Yard", false}, {"Hall", false}, {"Gate", false}};
        OpenApiFixture::SetUp();
    }

    void TearDown() override {
        OpenApiFixture::TearDown();
        if (dvr) {
            dvr->stop();
            EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
        }
        VrH::ClearCredentialKeyOverride();
    }

    void connectModel6() {
        dvr = std::make_unique<peer::VeltroHPeer>(config);
        dvr->start();
        OpenApi_Connect(DIRA_MODEL_VELTROH_ENC, "127.0.0.1", dvr->port(), "admin", "1234");
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
        ASSERT_NE(agent()->handle(), 0u);
    }

    test_support::ScopedSetting<VrH::VeltroHTiming> timing{{.keepAliveIntervalMs = 100, .keepAliveTimeoutMs = 2000}};
    peer::VeltroHPeerConfig config;
    std::unique_ptr<peer::VeltroHPeer> dvr;
};

// A DVR that drips its answers a byte at a time keeps every read of the
// login alive; the connect and login of each session still end within their
// limit (shortened here), as a failed session.
TEST_F(VeltroHEndToEnd, DrippingDvrEndsEachSessionsLoginWithinItsLimit) {
    timing.set({.keepAliveIntervalMs = 100, .keepAliveTimeoutMs = 2000, .loginLimitMs = 500});
    dvr = std::make_unique<peer::VeltroHPeer>(config);
    dvr->start();
    hostile::Options dripping;
    dripping.mutateDvrToClient = false;
    dripping.drip = std::chrono::milliseconds(50);  // the whole login takes far longer than the wait below
    hostile::HostileProxy relay(dripping);
    relay.start({dvr->port()});
    OpenApi_Connect(DIRA_MODEL_VELTROH_ENC, "127.0.0.1", relay.port(), "admin", "1234");
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    struct Session {
        const char* name;
        void (*open)();
        int32_t failed;
    };
    const Session sessions[] = {{"live", [] { OpenApi_OpenLive(1); }, API_EVENT_LIVE_CONNECT_FAILED},
                                {"search", [] { OpenApi_OpenSearch(); }, API_EVENT_SEARCH_CONNECT_FAILED}};
    for (const Session& session : sessions) {
        SCOPED_TRACE(session.name);
        session.open();
        EXPECT_TRUE(recorder.waitForEvent(session.failed));
    }
    EXPECT_EQ(recorder.count(API_CALLBACK_SITE_INFO), 0u);
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    relay.stop();
}

// The DVR dropping the live connection while it streams is network event 3,
// and the live session is idle again.
TEST_F(VeltroHEndToEnd, LiveConnectionDroppedByTheDvr) {
    const auto jpeg = testutil::MakeJpeg(32, 16, 0, 200, 0);
    config.streaming.live = peer::VeltroHLiveVideo::Jpeg;
    config.streaming.frame = [jpeg](uint8_t, uint32_t, bool) { return jpeg; };
    connectModel6();
    openLive();
    OpenApi_SetChannelMask(0, 0x1, 1);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME));

    dvr->closeConnection(1);
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_LIVE_DISCONNECTED));
    EXPECT_EQ(agent()->liveState(), NetworkAgent::StateIdle);

    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

// A model-6 DVR takes only an enciphered login: without a credential key
// configured the live connection fails, and the failure says so, naming the
// environment variable and the key file.
TEST_F(VeltroHEndToEnd, WithoutTheCredentialKeyTheFailureNamesWhereTheKeyGoes) {
    struct SavedVariable {
        const char* name;
        std::optional<std::string> value;
        explicit SavedVariable(const char* n) : name(n) {
            if (const char* v = std::getenv(n)) value = v;
        }
        ~SavedVariable() {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    };
    const SavedVariable key(VrH::kCredentialKeyEnvironment), config("XDG_CONFIG_HOME");
    char folder[] = "/tmp/veltroh-no-key-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::unsetenv(VrH::kCredentialKeyEnvironment);
    ::setenv("XDG_CONFIG_HOME", folder, 1);
    VrH::ClearCredentialKeyOverride();

    connectModel6();
    OpenApi_OpenLive(1);
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_LIVE_CONNECT_FAILED));
    std::vector<_CallbackItem_NetworkEvent> failures;
    for (const Captured& c : recorder.ofType(API_CALLBACK_NETWORK_EVENT)) {
        const auto event = c.as<_CallbackItem_NetworkEvent>();
        if (event.nEventCode == API_EVENT_LIVE_CONNECT_FAILED) failures.push_back(event);
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].nFailure, DIRA_FAILURE_CREDENTIAL_KEY);
    const std::string detail = failures[0].szDetail;
    EXPECT_NE(detail.find("VELTROH_CREDENTIAL_KEY"), std::string::npos) << detail;
    EXPECT_NE(detail.find(std::string(folder) + "/" + VrH::kCredentialKeyFileName), std::string::npos) << detail;
    EXPECT_EQ(recorder.count(API_CALLBACK_SITE_INFO), 0u);

    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    ::rmdir(folder);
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

// A play of 16 cameras at 32 times that reaches the end of the recordings,
// forward or backward toward the first one, stops and says so as every
// family does (pause reason 3), once, when the DVR refuses the next file;
// its last pictures are shown.
TEST_F(VeltroHEndToEnd, APlayThatReachesTheEndOfTheRecordingsStopsAndSaysSo) {
    const auto packets = testutil::MakeH264(64, 48, 10, 1, 0, 0, 220);  // every frame a key frame
    ASSERT_EQ(packets.size(), 10u);
    config.channels.clear();
    for (int n = 0; n < 16; ++n) config.channels.push_back({"CAM" + std::to_string(n + 1), false});
    config.streaming.frame = [packets](uint8_t, uint32_t index, bool) { return packets[index % packets.size()]; };
    // Two files of five frames 40 ms apart in each direction from the jump, then nothing.
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 5;
    config.streaming.files = 2;
    config.streaming.recordingEnd = peer::VeltroHRecordingEnd::RefusedNextFile;
    connectModel6();
    OpenApi_OpenSearch();
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO));
    const auto stops = [](const std::vector<Captured>& all, size_t from) {
        size_t n = 0;
        for (size_t i = from; i < all.size(); ++i) {
            n += all[i].type == API_CALLBACK_SEARCH_PAUSE_REASON &&
                 all[i].as<_CallbackItem_SearchPauseReason>().nReason == PauseCauseSessionNotReady;
        }
        return n;
    };
    struct Case {
        bool forward;
        uint16_t second, ms;  // the play's last picture (every second frame at 32X), 10:20:ss.mmm
    };
    // Recorded pictures are decoded on the thread that paces them, before the
    // end is told: slow under the sanitizers on a loaded machine.
    constexpr std::chrono::seconds kPlayWait{60};
    for (const Case& c : {Case{true, 30, 360}, Case{false, 29, 600}}) {
        SCOPED_TRACE(c.forward ? "forward" : "backward");
        OpenApi_SetSearchMask(0, 0xFFFF);
        const size_t jumps = recorder.count(API_CALLBACK_SEARCH_PAUSE_REASON);
        OpenApi_SearchJump(2015, 3, 14, 10, 20, 30);
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_PAUSE_REASON, jumps + 1));
        const size_t from = recorder.all().size();
        OpenApi_PlayCommand(PlayCommandOf(PlaySpeed::Of(c.forward, 32)), nullptr);
        ASSERT_TRUE(recorder.waitFor([&](const std::vector<Captured>& all) { return stops(all, from) > 0; }, kPlayWait))
            << "the play still counts as playing";
        const auto lastShown = [&](const std::vector<Captured>& all) {
            for (size_t i = from; i < all.size(); ++i) {
                if (all[i].type != API_CALLBACK_VIDEO_FRAME) continue;
                const _DVR_SYSTEMTIME t = all[i].as<_CallbackItem_VideoFrame>().stTime;
                if (t.wMinute == 20 && t.wSecond == c.second && t.wMilliseconds == c.ms) return true;
            }
            return false;
        };
        EXPECT_TRUE(recorder.waitFor(lastShown, kPlayWait));
        EXPECT_EQ(stops(recorder.all(), from), 1u);
    }
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

// An answer announced longer than any can be ends the login at once, and
// the failure the client is told says why.
TEST_F(VeltroHEndToEnd, AnAnswerLongerThanAnyFailsTheConnectAndSaysWhy) {
    dvr = std::make_unique<peer::VeltroHPeer>(config);
    dvr->start();
    peer::VeltroHScript longAnswer;
    longAnswer.raw = std::vector<uint8_t>{0xAA, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x60, 0x00, 0x00, 0x00, 'D'};
    dvr->script(peer::vh::kBypass, longAnswer);
    OpenApi_Connect(DIRA_MODEL_VELTROH_ENC, "127.0.0.1", dvr->port(), "admin", "1234");
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    OpenApi_OpenLive(1);
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_LIVE_CONNECT_FAILED));
    std::string detail;
    for (const Captured& c : recorder.ofType(API_CALLBACK_NETWORK_EVENT)) {
        const auto event = c.as<_CallbackItem_NetworkEvent>();
        if (event.nEventCode == API_EVENT_LIVE_CONNECT_FAILED) detail = event.szDetail;
    }
    EXPECT_NE(detail.find("1610612736 bytes, more than any answer can be"), std::string::npos) << detail;
    EXPECT_TRUE(dvr->waitForClosed(1, std::chrono::seconds(10)));
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
}

}  // namespace
