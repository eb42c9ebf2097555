#pragma once

// Ends the Legacy client pools' dispatcher threads before the test process
// exits.

#include <gtest/gtest.h>

#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "DIRALibrary/src/DIRA_Legacy/setup/SetupClient.h"

namespace legacytest {

class PoolShutdown : public ::testing::Environment {
public:
    void TearDown() override {
        Legacy::LiveClientPool::instance()->shutdown();
        Legacy::PlaybackClientPool::instance()->shutdown();
        Legacy::SetupClientPool::instance()->shutdown();
    }
};

}  // namespace legacytest
