#pragma once

// How a suite over a simulated DVR ends its client.

#include <gtest/gtest.h>

#include <chrono>

#include "OpenApiSDK/APIObject/NetworkAgent.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "TestSupport.h"

namespace testutil {

// Disconnects the client and destroys it once the disconnection is reported:
// the back-end broke no report contract and no client thread is left.
inline void DisconnectAndDestroy(CallbackRecorder& recorder, std::chrono::milliseconds wait) {
    OpenApi_Disconnect();
    EXPECT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED, wait));
    OpenApi_Destroy();
    EXPECT_EQ(NetworkAgent::getInstance()->contractBreaks(), 0u) << "the back-end broke the report contract";
    EXPECT_TRUE(WaitNoClientThreads());
}

}  // namespace testutil
