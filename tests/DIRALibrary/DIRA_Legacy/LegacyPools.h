#pragma once

// Empties the Legacy client pools: their idle clients' dispatcher threads
// end. At the test process's end (PoolShutdown), and where a test counts the
// threads left after a session.

#include <gtest/gtest.h>

#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "DIRALibrary/src/DIRA_Legacy/setup/SetupClient.h"

namespace legacytest {

inline void EmptyPools() {
    Legacy::LiveClientPool::instance()->shutdown();
    Legacy::PlaybackClientPool::instance()->shutdown();
    Legacy::SetupClientPool::instance()->shutdown();
}

class PoolShutdown : public ::testing::Environment {
public:
    void TearDown() override { EmptyPools(); }
};

}  // namespace legacytest
