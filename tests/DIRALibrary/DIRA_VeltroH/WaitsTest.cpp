// Every step of the VeltroH login waits for the DVR's answer on the
// connection's session thread. A DVR that closes the connection instead of
// answering ends the step at once; one that stays silent ends it when the
// silence limit passes, never later; either way each session reports its
// failure once.

#include <string>

#include "BackEndFixture.h"

namespace veltroh_test {
namespace {

struct LoginStep {
    const char* name;
    eDIRAModelID model;
    VeltroHDialect dialect;
    uint32_t request;
};

struct LoginFault {
    const char* name;
    VeltroHScript script;
    uint32_t silenceMs;  // the keep-alive time-out: how long a read waits for a silent DVR
    std::chrono::milliseconds within;
};

TEST_F(VeltroHBackEndTest, EveryLoginStepEndsWithTheConnectionOrTheSilenceLimit) {
    const LoginStep steps[] = {
        {"login", DIRA_MODEL_VELTROH_ENC, VeltroHDialect::Model6, peer::vh::kLogin},
        {"JPEG login", DIRA_MODEL_VELTROH, VeltroHDialect::Model3, peer::vh::kJpegLogin},
        {"DVR information", DIRA_MODEL_VELTROH_ENC, VeltroHDialect::Model6, peer::vh::kBypass},
        {"hardware information", DIRA_MODEL_VELTROH, VeltroHDialect::Model3, peer::vh::kHwInfo},
        {"protocol version", DIRA_MODEL_VELTROH, VeltroHDialect::Model3, peer::vh::kProtoVersion},
    };
    // Long silence limits where only the connection's end may end the step.
    const LoginFault faults[] = {
        {"closed instead of the answer",
         [] {
             VeltroHScript s;
             s.closeInstead = true;
             return s;
         }(),
         30000, 10000ms},
        {"answer header cut, then closed",
         [] {
             VeltroHScript s;
             s.raw = std::vector<uint8_t>{0xAA, 0x00, 0x00};
             s.closeAfter = true;
             return s;
         }(),
         30000, 10000ms},
        {"silent",
         [] {
             VeltroHScript s;
             s.mute = true;
             return s;
         }(),
         400, 10000ms},
    };
    for (const LoginStep& step : steps) {
        for (const LoginFault& fault : faults) {
            SCOPED_TRACE(std::string(step.name) + ", " + fault.name);
            timing.set({.keepAliveIntervalMs = 100, .keepAliveTimeoutMs = fault.silenceMs});
            config.dialect = step.dialect;
            StartDvr();
            dvr->script(step.request, fault.script);
            Connect(step.model);
            for (const bool live : {true, false}) {
                const auto begin = std::chrono::steady_clock::now();
                EXPECT_FALSE(live ? OpenLive() : OpenSearch()) << (live ? "live" : "search");
                EXPECT_LT(std::chrono::steady_clock::now() - begin, fault.within) << (live ? "live" : "search");
                // A failed live connect's "disconnected" follows from the
                // session's thread; the search opens after it.
                if (live) {
                    EXPECT_TRUE(listener.waitFor(ReportKind::LiveDisconnected, 1));
                }
            }
            EXPECT_EQ(BackEnd()->SessionStateForTest(DIRA_SESSION_LIVE), 0);
            EXPECT_EQ(BackEnd()->SessionStateForTest(DIRA_SESSION_SEARCH), 0);
            DIRA_CLOSE(handle);
            EXPECT_EQ(SessionReports(listener),
                      (std::vector<std::string>{
                          Name(ReportKind::MainConnectResult, true), Name(ReportKind::LiveConnectResult, false),
                          Name(ReportKind::LiveDisconnected, false), Name(ReportKind::SearchConnectResult, false),
                          Name(ReportKind::LiveDisconnected, true), Name(ReportKind::SearchDisconnected, true),
                          Name(ReportKind::MainDisconnected, true)}));
            DIRA_RELEASE(handle);
            handle = 0;
            dvr->stop();
            EXPECT_TRUE(dvr->faults().empty()) << ::testing::PrintToString(dvr->faults());
            dvr.reset();
            listener.clear();
        }
    }
}

}  // namespace
}  // namespace veltroh_test
