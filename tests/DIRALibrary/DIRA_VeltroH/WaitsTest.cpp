// Every step of the VeltroH login waits for the DVR's answer on the
// connection's session thread. A DVR that closes the connection instead of
// answering ends the step at once; one that stays silent ends it when the
// silence limit passes, never later; either way each session reports its
// failure once. An answer announced longer than any answer can be ends the
// connection at once, in the login and after it.

#include <cstring>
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

// ---- an answer longer than any can be ----------------------------------------------------

struct LengthCase {
    const char* name;
    eDIRAModelID model;
    VeltroHDialect dialect;
    // In the login: the request whose answer announces the length; after
    // it (0): the DVR sends the header on the session's connection.
    uint32_t request;
    bool live;  // the session it happens on
    uint32_t answerId;
    uint32_t length;
};

class VeltroHAnswerLengthTest : public VeltroHBackEndTest, public ::testing::WithParamInterface<LengthCase> {};

// The DVR announces a body of 1-2 GiB (a length field gone wrong, or text
// read as a header) and sends a few bytes of it: the connection ends at once
// with the reason said, long before the time limits that would otherwise end
// the wait for the rest (30 s here, as in the field).
TEST_P(VeltroHAnswerLengthTest, EndsTheConnectionAtOnce) {
    const LengthCase& c = GetParam();
    timing.set({.keepAliveIntervalMs = 100, .keepAliveTimeoutMs = 30000, .loginLimitMs = 30000});
    config.dialect = c.dialect;
    std::vector<uint8_t> bytes = AnswerHeader(c.answerId, 1, c.length);
    bytes.insert(bytes.end(), {'D', 'V', 'R', '_', 'I', 'N', 'F', 'O'});
    StartDvr();
    if (c.request != 0) {
        VeltroHScript s;
        s.raw = bytes;
        dvr->script(c.request, s);
    }
    Connect(c.model);
    const auto within = 10000ms;  // far below the 30 s limits, whatever the machine's load
    const ReportKind connected = c.live ? ReportKind::LiveConnectResult : ReportKind::SearchConnectResult;
    const ReportKind ended = c.live ? ReportKind::LiveDisconnected : ReportKind::SearchDisconnected;
    const auto begin = std::chrono::steady_clock::now();
    if (c.request != 0) {
        EXPECT_FALSE(c.live ? OpenLive() : OpenSearch());
        EXPECT_LT(std::chrono::steady_clock::now() - begin, within);
        sDIRAConnectFailure failure;
        ASSERT_EQ(DIRA_QUERY_CONNECT_FAILURE(handle, &failure), DIRA_OK);
        EXPECT_NE(std::strstr(failure.szDetail, std::to_string(c.length).c_str()), nullptr) << failure.szDetail;
        EXPECT_NE(std::strstr(failure.szDetail, "more than any answer can be"), nullptr) << failure.szDetail;
    } else {
        ASSERT_TRUE(c.live ? OpenLive() : OpenSearch());
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(dvr->sendRaw(1, bytes));
        auto r = listener.waitForReport(ended, 1, 30000ms);
        ASSERT_TRUE(r) << "the session did not end";
        EXPECT_FALSE(r->flag) << "lost, not ended on request";
        EXPECT_LT(std::chrono::steady_clock::now() - sent, within);
    }
    EXPECT_EQ(listener.count(connected), 1u);
    EXPECT_TRUE(dvr->waitForClosed(1, kWait)) << "the client closed the connection";
    EXPECT_EQ(BackEnd()->SessionStateForTest(c.live ? DIRA_SESSION_LIVE : DIRA_SESSION_SEARCH), 0);
}

constexpr uint32_t kOneAndAHalfGiB = 0x60000000u;
constexpr uint32_t kUnknownId = 0xAA5A5A5Au;

INSTANTIATE_TEST_SUITE_P(Models, VeltroHAnswerLengthTest,
                         ::testing::Values(
                             // In the login: the awaited answer, the DVR information answer (asked
                             // again when it fails), and an answer of an id the client does not know.
                             LengthCase{"Model6LoginAnswer", DIRA_MODEL_VELTROH_ENC, VeltroHDialect::Model6,
                                        peer::vh::kLogin, true, 0xAA000001u, kOneAndAHalfGiB},
                             LengthCase{"Model6DvrInformation", DIRA_MODEL_VELTROH_ENC, VeltroHDialect::Model6,
                                        peer::vh::kDVRInfo, true, 0xAA07000Fu, kOneAndAHalfGiB},
                             LengthCase{"Model6UnknownAnswer", DIRA_MODEL_VELTROH_ENC, VeltroHDialect::Model6,
                                        peer::vh::kBypass, false, kUnknownId, 0x44565200u},
                             LengthCase{"Model3JpegLoginAnswer", DIRA_MODEL_VELTROH, VeltroHDialect::Model3,
                                        peer::vh::kJpegLogin, true, 0xAB010001u, kOneAndAHalfGiB},
                             LengthCase{"Model3DvrInformation", DIRA_MODEL_VELTROH, VeltroHDialect::Model3,
                                        peer::vh::kDVRInfo, true, 0xAA07000Fu, 0x7FFFFFF0u},
                             LengthCase{"Model3UnknownAnswer", DIRA_MODEL_VELTROH, VeltroHDialect::Model3,
                                        peer::vh::kHwInfo, false, kUnknownId, kOneAndAHalfGiB},
                             LengthCase{"Model4LoginAnswer", DIRA_MODEL_VELTROT, VeltroHDialect::VeltroT,
                                        peer::vh::kLogin, true, 0xAA000001u, kOneAndAHalfGiB},
                             LengthCase{"Model4DvrInformation", DIRA_MODEL_VELTROT, VeltroHDialect::VeltroT,
                                        peer::vh::kDVRInfo, true, 0xAA07000Fu, 0x40000000u},
                             LengthCase{"Model4UnknownAnswer", DIRA_MODEL_VELTROT, VeltroHDialect::VeltroT,
                                        peer::vh::kLogin, false, kUnknownId, kOneAndAHalfGiB},
                             // After the login: answers of the live connection, recorded streams on the search one.
                             LengthCase{"Model6LiveUnknownAnswer", DIRA_MODEL_VELTROH_ENC, VeltroHDialect::Model6, 0,
                                        true, kUnknownId, kOneAndAHalfGiB},
                             LengthCase{"Model6SearchRecordedStream", DIRA_MODEL_VELTROH_ENC, VeltroHDialect::Model6, 0,
                                        false, 0xAA020101u, kOneAndAHalfGiB},
                             LengthCase{"Model3LiveSystemStatus", DIRA_MODEL_VELTROH, VeltroHDialect::Model3, 0, true,
                                        0xAAE00000u, 0x7FFFFFF0u},
                             LengthCase{"Model3SearchUnknownAnswer", DIRA_MODEL_VELTROH, VeltroHDialect::Model3, 0,
                                        false, kUnknownId, kOneAndAHalfGiB},
                             LengthCase{"Model4LiveUnknownAnswer", DIRA_MODEL_VELTROT, VeltroHDialect::VeltroT, 0, true,
                                        kUnknownId, 0x40000000u},
                             LengthCase{"Model4SearchRecordedStream", DIRA_MODEL_VELTROT, VeltroHDialect::VeltroT, 0,
                                        false, 0xAA020101u, kOneAndAHalfGiB}),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltroh_test
