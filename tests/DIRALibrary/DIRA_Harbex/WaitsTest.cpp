// The Harbex calls that wait for the DVR's reply on the command connection,
// against a DVR that ends the connection instead of replying, cuts its reply
// short or stays silent: each call fails at once when the connection ends and
// never later than the reply time-out, and the site's end is reported without
// waiting for the next keep-alive. A DVR that drips its replies during the
// start cannot stretch it past the login limit, nor one reply past the reply
// time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexConnection.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "simulators/harbex/HarbexPeer.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/listeners/RecordingListener.h"

using namespace std::chrono_literals;
using peer::HarbexScript;
using test_support::RecordingListener;
using test_support::ReportKind;
namespace hx = peer::hx;

namespace {

constexpr auto kReplyWait = 10000ms;
// Long enough that only the connection's end, never a time-out, can end a
// call in the cases that end the connection.
constexpr uint32_t kLongReplyMs = 30000;
// No keep-alive in the test's time: only the failed call can end the session.
constexpr uint32_t kNoKeepAliveMs = 600000;

struct WaitingCall {
    const char* name;
    uint16_t command;
    std::function<eDIRAReturn(DIRAHandle)> run;
};

struct Fault {
    const char* name;
    HarbexScript script;
    uint32_t replyMs;
    std::chrono::milliseconds within;
};

// A Harbex back-end, the listener registered, asked to connect to the DVR.
DIRAHandle Connect(const peer::HarbexPeer& dvr, RecordingListener& listener) {
    const DIRAHandle handle = DIRA_CREATE(DIRA_MODEL_HARBEX);
    EXPECT_NE(handle, 0u);
    DIRA_REGISTER_LISTENER(handle, 7, &listener, &listener, &listener, &listener);
    EXPECT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr.port(), "admin", "1234"), DIRA_OK);
    return handle;
}

// Releases the back-end, then stops the DVR, which must have seen no fault.
void End(DIRAHandle handle, peer::HarbexPeer& dvr) {
    DIRA_CLOSE(handle);
    DIRA_RELEASE(handle);
    dvr.stop();
    EXPECT_TRUE(dvr.faults().empty()) << dvr.faults().front();
}

TEST(HarbexWaits, EveryWaitingCallEndsWithTheConnectionOrItsBound) {
    DIRA_RegisterFamilies();
    const WaitingCall calls[] = {
        {"PTZ", hx::kPTZ, [](DIRAHandle h) { return DIRA_CONTROL_PTZ(h, 0, MDSI_PTZ_UP, 0.5f); }},
        {"relay", hx::kRelayOn, [](DIRAHandle h) { return DIRA_CONTROL_RELAY(h, 1, true); }},
        {"record day", hx::kRecordDay, [](DIRAHandle h) { return DIRA_REQUEST_RECORDDAY(h, 2024, 3); }},
    };
    const Fault faults[] = {
        {"closed instead of the reply", HarbexScript{.closeInstead = true}, kLongReplyMs, 10000ms},
        {"reply cut short, then closed",
         HarbexScript{.raw = std::vector<uint8_t>{0xCC, 0x00, 0x01}, .closeAfterRaw = true}, kLongReplyMs, 10000ms},
        {"reply begun, then silence", HarbexScript{.raw = std::vector<uint8_t>{0xCC, 0x00, 0x01}}, 400, 10000ms},
        {"silent", HarbexScript{.silent = true}, 400, 10000ms},
    };
    for (const WaitingCall& call : calls) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(call.name) + ", " + fault.name);
            const test_support::ScopedSetting<Harbex::HarbexTiming> timing{
                {.keepAliveIntervalMs = kNoKeepAliveMs, .replyTimeoutMs = fault.replyMs, .connectTimeoutMs = 2000}};
            peer::HarbexPeerConfig config;
            config.cameras = {{"Door", true, true}, {"Yard", true, false}};
            peer::HarbexPeer dvr(config);
            dvr.start();
            RecordingListener listener;
            const DIRAHandle handle = Connect(dvr, listener);
            const auto connected = listener.waitForReport(ReportKind::MainConnectResult, 1, kReplyWait);
            ASSERT_TRUE(connected && connected->flag);
            ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
            const auto search = listener.waitForReport(ReportKind::SearchConnectResult, 1, kReplyWait);
            ASSERT_TRUE(search && search->flag);

            dvr.script(call.command, fault.script);
            const auto begin = std::chrono::steady_clock::now();
            EXPECT_EQ(call.run(handle), DIRA_FAIL);
            EXPECT_LT(std::chrono::steady_clock::now() - begin, fault.within);
            EXPECT_EQ(listener.count(ReportKind::RecordDay), 0u);
            EXPECT_TRUE(listener.waitFor(ReportKind::MainDisconnected, 1, kReplyWait)) << "the site's end is reported";
            EXPECT_EQ(call.run(handle), DIRA_FAIL) << "nothing more on the ended connection";
            EXPECT_EQ(dvr.requests(call.command).size(), 1u);
            End(handle, dvr);
        }
    }
}

// The start's replies a byte every 20 ms: some 500 bytes, ten seconds and
// more. Each row lowers one limit far below that and keeps the other far
// above it; the start fails by the lowered one, long before the replies are
// in, and says the DVR did not answer.
TEST(HarbexWaits, ADrippingDvrEndsTheStartByItsLimits) {
    DIRA_RegisterFamilies();
    const struct {
        const char* name;
        std::chrono::milliseconds drip;
        uint32_t loginMs;
        uint32_t replyMs;
        bool connects;
    } cases[] = {
        {"the whole start by the login limit", 20ms, 1000, 60000, false},
        {"one reply by the reply time-out", 20ms, 60000, 1000, false},
        {"a drip quick enough for both", 1ms, 60000, 60000, true},
    };
    // Far below the ten seconds the slow drip needs.
    constexpr auto kWithin = 7000ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::ScopedSetting<Harbex::HarbexTiming> timing{{.keepAliveIntervalMs = kNoKeepAliveMs,
                                                                        .replyTimeoutMs = c.replyMs,
                                                                        .connectTimeoutMs = 2000,
                                                                        .loginLimitMs = c.loginMs}};
        peer::HarbexPeerConfig config;
        config.channelCount = 4;
        config.drip = c.drip;
        peer::HarbexPeer dvr(config);
        dvr.start();
        RecordingListener listener;
        const auto begin = std::chrono::steady_clock::now();
        const DIRAHandle handle = Connect(dvr, listener);
        const auto result = listener.waitForReport(ReportKind::MainConnectResult, 1, 60000ms);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->flag, c.connects);
        if (!c.connects) {
            EXPECT_LT(std::chrono::steady_clock::now() - begin, kWithin);
            sDIRAConnectFailure failure;
            ASSERT_EQ(DIRA_QUERY_CONNECT_FAILURE(handle, &failure), DIRA_OK);
            EXPECT_EQ(failure.reason, DIRA_FAILURE_NO_ANSWER);
        }
        End(handle, dvr);
    }
}

}  // namespace
