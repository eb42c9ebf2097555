// The pace of Pravik playback through the DIRA functions against the
// simulated Pravik DVR streaming its recordings as fast as they are read.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "simulators/pravik/PravikPeer.h"
#include "tests/support/listeners/PlaybackPace.h"
#include "tests/support/listeners/RecordingListener.h"

namespace {

using namespace std::chrono_literals;
using test_support::PlaybackPace;
using test_support::RecordingListener;
using test_support::Report;
using test_support::ReportKind;

constexpr auto kWait = 10s;
// Plays are measured over this much wall time.
constexpr int64_t kWallSeconds = 4;

struct PaceCase {
    const char* name;
    bool forward;
    unsigned speed;  // the play operation's speed value (0 plays at 1X)
    double factor;   // the pace expected, in times the recording's
};

TEST(PravikPace, PlaysKeepThePaceOfTheirSpeed) {
    DIRA_RegisterFamilies();
    const PaceCase cases[] = {
        {"1X forward", true, 0, 1},
        {"1X backward", false, 0, 1},
        {"4X forward", true, 4, 4},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        peer::PravikPeerConfig config;
        config.streamFramesPerSecond = 10;
        peer::PravikPeer dvr(config);
        dvr.start();
        RecordingListener listener;
        PlaybackPace pace;
        listener.setHook([&](const Report& r) {
            if (r.kind == ReportKind::PlaybackVideoFrame) pace.Frame(r.time);
        });
        const DIRAHandle handle = DIRA_CREATE(DIRA_MODEL_PRAVIK);
        ASSERT_NE(handle, 0u);
        DIRA_REGISTER_LISTENER(handle, 0, &listener, &listener, &listener, nullptr);
        ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr.port(), "admin", "1234"), DIRA_OK);
        ASSERT_TRUE(listener.waitFor(ReportKind::MainConnectResult, 1, kWait));
        sDIRAConnectionInfo info{};
        ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
        ASSERT_TRUE(listener.last(ReportKind::SearchConnectResult)->flag);

        // Channels 0 and 2 from 10:20:30 of 14 March 2015, DVR time.
        const unsigned masks[2] = {0x5, 0};
        const _DIRA_SYSTEMTIME at{2015, 3, 0, 14, 10, 20, 30, 0};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, at, 0, 1.0), DIRA_OK);
        if (c.forward) {
            DIRA_PLAY_FORWARD(handle, c.speed);
        } else {
            DIRA_PLAY_BACKWARD(handle, c.speed);
        }
        EXPECT_TRUE(pace.KeepsPace(c.forward, c.factor, kWallSeconds));

        DIRA_SEARCH_PAUSE(handle);
        DIRA_CLOSE(handle);
        DIRA_RELEASE(handle);
        dvr.stop();
        EXPECT_TRUE(dvr.faults().empty()) << dvr.faults().front();
    }
}

}  // namespace
