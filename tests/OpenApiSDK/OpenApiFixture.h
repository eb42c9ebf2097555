/*
 * Runs the client functions against a scripted back-end for the tests derived from it. Starting
 * registers the fake factory and sets the script before the client is created, then hooks the
 * recorder up as its callback. The connect and open helpers block until the matching record has
 * arrived, so a test goes on from a known state. Teardown destroys the client first, then checks
 * its threads and the back-end counts.
 */
#pragma once

// A client created through the client functions, with its callback recording
// every record, and a scripted back-end for the spare model id.

#include <gtest/gtest.h>

#include <memory>

#include "ClientInstance.h"
#include "FakeBackEnd.h"
#include "OpenApiSDK/APIObject/APIObject.h"
#include "OpenApiSDK/APIObject/NetworkAgent.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "TestSupport.h"
#include "mediakit/decoder/DecodeManager.h"

class OpenApiFixture : public ::testing::Test {
protected:
    static fake::Script DefaultScript() {
        fake::Script script;
        script.info.dwChannelCount = 16;
        script.info.dwRelayCount = 4;
        script.info.bPTZAuth = true;
        script.info.bSearchAuth = true;
        script.info.wVersion[0] = 1;
        script.info.wVersion[1] = 2;
        script.info.wVersion[2] = 3;
        script.info.wVersion[3] = 4;
        script.info.wMaxFrame = 720;
        // Fills 128 entries although 16 channels are announced, so tests can see the surplus cut
        // off or raise the count.
        for (int c = 0; c < 128; ++c) {
            std::snprintf(script.info.Channels[c].szName, sizeof(script.info.Channels[c].szName), "CAM %d", c + 1);
            script.info.Channels[c].bExist = 1;
            script.info.Channels[c].bPTZ = c == 0 ? 1 : 0;
        }
        return script;
    }

    void startClient(const fake::Script& script) {
        fake::RegisterFactory();
        harness = fake::Harness::start(script);
        OpenApi_Create();
        OpenApi_SetCallback(&testutil::CallbackRecorder::Callback, &recorder);
    }

    void SetUp() override { startClient(DefaultScript()); }

    // A test may have destroyed the client already; the second destroy must do nothing. The counts
    // are those of the harness held last.
    void TearDown() override {
        OpenApi_Destroy();
        EXPECT_TRUE(testutil::WaitNoClientThreads());
        EXPECT_FALSE(harness->destroyedOnOwnThread()) << "a back-end was released on its own thread";
        EXPECT_EQ(harness->created(), harness->destroyed()) << "a back-end outlived the client";
    }

    void connectSite() {
        OpenApi_Connect(fake::kFakeModel, "127.0.0.1", 9000, "admin", "1234");
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    }

    void openLive() {
        // Counted before the call, so that a description from an earlier open can't satisfy the
        // wait.
        const size_t before = recorder.count(API_CALLBACK_SITE_INFO);
        OpenApi_OpenLive(1);
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, before + 1));
    }

    void openSearch() {
        const size_t before = recorder.count(API_CALLBACK_SITE_INFO);
        OpenApi_OpenSearch();
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, before + 1));
    }

    static APIObject* client() { return OpenApi_InstanceForTest(); }
    static NetworkAgent* agent() { return NetworkAgent::getInstance(); }
    static FrameDecoder* decoder(int channel) { return client()->decodeManager()->decoder(channel); }

    std::shared_ptr<fake::Harness> harness;
    testutil::CallbackRecorder recorder;
};
