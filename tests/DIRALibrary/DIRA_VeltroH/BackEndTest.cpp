// The VeltroH back-end driven through the DIRA functions against the
// simulated VeltroH DVR: connections, login, site description, keep-alive
// and the session reports.

#include <stdlib.h>
#include <unistd.h>

#include "BackEndFixture.h"
#include "TimeZoneExpect.h"
#include "basekit/logging/Log.h"
#include "tests/support/Recorder.h"

namespace veltroh_test {
namespace {

// ---- login on both connections and the site description ----------------------------

struct LoginCase {
    // Becomes the suffix of the generated test name, so it has to be unique among the rows and
    // made of letters, digits or underscores only.
    const char* name;
    // Picks the back-end under test, while dialect picks how the simulated DVR answers. A row has
    // to pair the two, or the login conversation does not match.
    eDIRAModelID model;
    VeltroHDialect dialect;
    std::vector<std::string> live;    // requests of the live connection up to the connected report
    // On the two VeltroH models this list is shorter than the live one, because DVR_INFO_VER and
    // DVRInfo are sent on the live connection only.
    std::vector<std::string> search;  // the same for the search connection
};

// Each row starts with its own fixture, so config, handle and listener are not shared between the
// models.
class VeltroHLoginTest : public VeltroHBackEndTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(VeltroHLoginTest, BothSessionsLogInAndDescribeTheSite) {
    const LoginCase& c = GetParam();
    config.dialect = c.dialect;
    // Five channels, with the flag set on indexes 0 and 2 only. The bPTZ checks further down rely
    // on exactly this pattern.
    config.channels = {{"Door", true}, {"Yard", false}, {"Hall", true}, {"Gate", false}, {"Shop", false}};
    config.relayCount = 3;
    config.firmware = "1.0.2.33";
    config.modelName = "VH08";
    config.capacity = "240";
    config.timeZone = kExampleTimeZone;
    Connect(c.model);
    // A null pointer is enough here because the expected answer is a refusal: no session has
    // logged in yet, so there is nothing to copy out.
    EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, nullptr), DIRA_NOT_AVAILABLE) << "nothing before a login";

    // The live session is opened first and therefore becomes connection 1 on the DVR, the search
    // session connection 2. The request lists and the logged-in checks below depend on this order.
    ASSERT_TRUE(OpenLive());
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_FAIL) << "already connected";
    ASSERT_TRUE(OpenSearch());
    // The requests of each connection up to its connected report (a last
    // request that is not awaited may still be on its way; keep-alives follow).
    for (int connection : {1, 2}) {
        const auto& expected = connection == 1 ? c.live : c.search;
        // Waits on the DVR's own record, counting just this connection's requests. Without it the
        // resize below could pad a list that is still short with empty strings and fail for the
        // wrong reason.
        ASSERT_TRUE(dvr->waitFor(
            [&](const std::vector<VeltroHRequest>& all) {
                return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const VeltroHRequest& r) {
                           return r.connection == connection;
                       })) >= expected.size();
            },
            kWait));
        auto got = Describe(dvr->requests(connection));
        // Cuts off whatever followed the login, such as keep-alives. The wait above ensures at
        // least expected.size() entries, so this shortens the list and does not lengthen it.
        got.resize(expected.size());
        EXPECT_EQ(got, expected) << "connection " << connection;
    }
    EXPECT_TRUE(dvr->loggedIn(1));
    EXPECT_TRUE(dvr->loggedIn(2));

    sDIRAConnectionInfo info;
    // Fills the structure with a non-zero pattern first, so a field the query leaves untouched
    // cannot pass for a zero it was meant to write.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    EXPECT_STREQ(info.szHost, "127.0.0.1");
    EXPECT_STREQ(info.szUser, "admin");
    EXPECT_EQ(info.nPort, dvr->port());
    EXPECT_EQ(info.dwChannelCount, 5u);
    EXPECT_EQ(info.dwRelayCount, 3u);
    // The VeltroT login consists of Login and DVRInfo alone, so the checks that need the other
    // answers are made conditional on this.
    const bool veltroT = c.model == DIRA_MODEL_VELTROT;
    EXPECT_TRUE(info.bPTZAuth);
    EXPECT_EQ(info.bSearchAuth, !veltroT) << "VeltroT DVRs are not searched";
    EXPECT_TRUE(info.bReservedAuth);
    EXPECT_EQ(info.dwReserved1 & 0xFF, 0);
    EXPECT_EQ(info.dwReserved2, 23);
    if (!veltroT) {
        // VeltroT asks for neither the firmware version nor the model.
        EXPECT_EQ(info.wVersion[0], 1);
        EXPECT_EQ(info.wVersion[1], 0);
        EXPECT_EQ(info.wVersion[2], 2);
        EXPECT_EQ(info.wVersion[3], 33);
        // Comes from the configured capacity text "240", turned into a number.
        EXPECT_EQ(info.wMaxFrame, 240);
        // ModelName is asked of the class and not of this handle's site object, so no handle is
        // involved in reading it.
        EXPECT_EQ(VrH::CVeltroHSite::ModelName(), "VH08");
    }
    const char* names[] = {"Door", "Yard", "Hall", "Gate", "Shop"};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_STREQ(info.Channels[i].szName, names[i]) << i;
        EXPECT_EQ(info.Channels[i].bExist, 1u) << i;
        EXPECT_EQ(info.Channels[i].bPTZ, (i == 0 || i == 2) ? 1u : 0u) << i;
        EXPECT_EQ(info.Channels[i].bHidden, 0u) << i;
    }
    // The first slot after the five configured channels. It held 0xEE bytes before the query, so a
    // zero shows that unused slots are cleared too.
    EXPECT_EQ(info.Channels[5].bExist, 0u);

    // Of the three rows only Model3 lists QUERY_TIMEZONE among its login requests, so only there
    // can the site hold the zone configured above.
    if (c.model == DIRA_MODEL_VELTROH) {
        ExpectExampleTimeZone(BackEnd()->SiteForTest().TimeZone());
    }

    // A session ended on request is reported once: the list below holds a single LiveDisconnected
    // although DIRA_CLOSE follows. A session that broke by itself gets a second report from
    // DIRA_CLOSE, as the failure tests show.
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, DIRA_SESSION_LIVE), DIRA_OK);
    // The setup session is accepted while the live one is already closed, and it adds no entry to
    // the reports compared below.
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SETUP, 0), DIRA_OK);
    DIRA_CLOSE(handle);
    // The order matters as well as the content: the main result comes first, then each session's
    // result, and the closing reports run live, search, main.
    EXPECT_EQ(SessionReports(listener),
              (std::vector<std::string>{
                  Name(ReportKind::MainConnectResult, true), Name(ReportKind::LiveConnectResult, true),
                  Name(ReportKind::SearchConnectResult, true), Name(ReportKind::LiveDisconnected, true),
                  Name(ReportKind::SearchDisconnected, true), Name(ReportKind::MainDisconnected, true)}));
    EXPECT_TRUE(dvr->waitForClosed(1, kWait));
    EXPECT_TRUE(dvr->waitForClosed(2, kWait));
    // The handle value is still passed in after DIRA_CLOSE, and the query has to fall back to the
    // answer it gave before the login.
    EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_NOT_AVAILABLE);
}

// Model6 and Model3 share the same middle part. Model3 starts with JpegLogin instead of Login and
// adds the time zone, hardware, protocol and OS requests at the end. VeltroT sends the same two
// requests on both connections.
INSTANTIATE_TEST_SUITE_P(
    Models, VeltroHLoginTest,
    ::testing::Values(
        LoginCase{"Model6",
                  DIRA_MODEL_VELTROH_ENC,
                  VeltroHDialect::Model6,
                  {"Login", "DVR_INFO_REQUEST", "DVR_INFO_VER", "DVRInfo", "CONNECTION_INCREASE", "DUAL_STREAM_INFO"},
                  {"Login", "DVR_INFO_REQUEST", "CONNECTION_INCREASE", "DUAL_STREAM_INFO"}},
        LoginCase{"Model3",
                  DIRA_MODEL_VELTROH,
                  VeltroHDialect::Model3,
                  {"JpegLogin", "DVR_INFO_REQUEST", "DVR_INFO_VER", "DVRInfo", "CONNECTION_INCREASE",
                   "DUAL_STREAM_INFO", "QUERY_TIMEZONE", "HwInfo", "ProtoVersion", "OSInfo"},
                  {"JpegLogin", "DVR_INFO_REQUEST", "CONNECTION_INCREASE", "DUAL_STREAM_INFO", "QUERY_TIMEZONE",
                   "HwInfo", "ProtoVersion", "OSInfo"}},
        LoginCase{"VeltroT", DIRA_MODEL_VELTROT, VeltroHDialect::VeltroT, {"Login", "DVRInfo"}, {"Login", "DVRInfo"}}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

// ---- the firmware version chooses the DVR information request's user form -----------------

struct VersionCase {
    const char* name;
    const char* firmware;
    // Given as text, as the DVR reports it. It takes part in the choice of form: the rows switch
    // form at a different firmware version for "240" than for "480".
    const char* capacity;
    const char* model;
    const char* form;  // null: no DVR information request
    // Holds four parts only. Firmware "1.2.3.4.5" is expected to yield 1, 2, 3, 4, with the fifth
    // part dropped.
    uint16_t version[4];
};

// Runs against the Model6 back-end only. The rows vary the firmware, capacity and model name that
// the DVR reports about itself.
class VeltroHVersionTest : public VeltroHBackEndTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VeltroHVersionTest, TheDvrInformationRequestTakesTheFormTheDvrExpects) {
    const VersionCase& c = GetParam();
    config.firmware = c.firmware;
    config.capacity = c.capacity;
    config.modelName = c.model;
    Connect(DIRA_MODEL_VELTROH_ENC);
    ASSERT_TRUE(OpenLive());
    // Collected without a wait: DVRInfo goes out before CONNECTION_INCREASE, whose refusal fails a
    // login, so after a successful OpenLive the DVR has already recorded it.
    std::vector<std::string> forms;
    for (const auto& r : dvr->requests(1)) {
        if (r.id == peer::vh::kDVRInfo) forms.push_back(r.credentialForm);
    }
    if (c.form == nullptr) {
        // The login succeeded above all the same, so a version text of an unexpected shape skips
        // the request and does not end the session.
        EXPECT_TRUE(forms.empty());
    } else {
        // Comparing with a list of one entry checks two things at once, the form and that the
        // request was sent exactly once.
        EXPECT_EQ(forms, std::vector<std::string>{c.form});
    }
    sDIRAConnectionInfo info;
    ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(info.wVersion[i], c.version[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VeltroHVersionTest,
    ::testing::Values(VersionCase{"Old240", "1.0.1.50", "240", "VH16", "doubled", {1, 0, 1, 50}},
                      VersionCase{"New240", "1.0.1.72", "240", "VH16", "aria-base64", {1, 0, 1, 72}},
                      VersionCase{"Old480", "1.0.0.26", "480", "VH16", "doubled", {1, 0, 0, 26}},
                      VersionCase{"New480", "1.0.0.27", "480", "VH16", "aria-base64", {1, 0, 0, 27}},
                      VersionCase{"ZQModel", "1.0.0.27", "16", "ZQ08", "doubled", {1, 0, 0, 27}},
                      VersionCase{"FiveParts", "1.2.3.4.5", "480", "VH16", nullptr, {1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// ---- failed logins and broken connections ----------------------------------------------

struct FailureCase {
    const char* name;
    VeltroHDialect dialect;
    const char* password;  // null: the right one
    // Makes the DVR turn down CONNECTION_INCREASE, so the login fails after the credentials have
    // been accepted.
    bool refuseExtraConnection;
    // Id of the request whose answer the script replaces. Rows that fail through the password or
    // the refused connection leave it at 0.
    uint32_t scriptedRequest;  // 0: none
    std::vector<uint8_t> raw;  // bytes the DVR sends instead of the scripted answer
    // When false the connection stays open after the bytes, so the failure cannot be put down to
    // the peer closing.
    bool closeAfterRaw;
};

// Every row has to lead to the same reports, whatever stage of the login it breaks, which is why a
// single body serves them all.
class VeltroHLoginFailureTest : public VeltroHBackEndTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(VeltroHLoginFailureTest, EachSessionReportsTheFailureOnceAndCanBeOpenedAgain) {
    const FailureCase& c = GetParam();
    config.dialect = c.dialect;
    config.refuseExtraConnection = c.refuseExtraConnection;
    // The script is placed on the DVR object, so the DVR has to be running before Connect and
    // before the first request can arrive.
    StartDvr();
    if (c.scriptedRequest != 0) {
        VeltroHScript s;
        s.raw = c.raw;
        s.closeAfter = c.closeAfterRaw;
        dvr->script(c.scriptedRequest, s);
    }
    expectFaults = true;  // a refused login is recorded by the DVR as well
    // The rows use just the Model3 and Model6 dialects, so two models are enough for the mapping.
    // A VeltroT row would need its own branch.
    Connect(c.dialect == VeltroHDialect::Model3 ? DIRA_MODEL_VELTROH : DIRA_MODEL_VELTROH_ENC, c.password);

    EXPECT_FALSE(OpenLive());
    // The failed connect result and the disconnection are separate reports, in that order, so the
    // second is waited for before it is inspected.
    ASSERT_TRUE(listener.waitFor(ReportKind::LiveDisconnected, 1));
    EXPECT_FALSE(listener.last(ReportKind::LiveDisconnected)->flag);
    // 0 is the idle state, and a session that is logged in reads 2. Reopening depends on the state
    // having returned to idle.
    EXPECT_EQ(BackEnd()->SessionStateForTest(DIRA_SESSION_LIVE), 0);
    // A failed search login leaves only SearchConnectResult(false). Unlike the live session it
    // gives no SearchDisconnected(false), so there is nothing further to wait for here.
    EXPECT_FALSE(OpenSearch());
    // The state is back to idle, so each session can be opened again.
    EXPECT_FALSE(OpenLive());
    ASSERT_TRUE(listener.waitFor(ReportKind::LiveDisconnected, 2));

    DIRA_CLOSE(handle);
    // Nine entries: the main result, three for the first live attempt and the search, two for the
    // second live attempt, and three from DIRA_CLOSE. Close reports its disconnections with true
    // even though no session was up.
    EXPECT_EQ(SessionReports(listener),
              (std::vector<std::string>{
                  Name(ReportKind::MainConnectResult, true), Name(ReportKind::LiveConnectResult, false),
                  Name(ReportKind::LiveDisconnected, false), Name(ReportKind::SearchConnectResult, false),
                  Name(ReportKind::LiveConnectResult, false), Name(ReportKind::LiveDisconnected, false),
                  Name(ReportKind::LiveDisconnected, true), Name(ReportKind::SearchDisconnected, true),
                  Name(ReportKind::MainDisconnected, true)}));
    EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, nullptr), DIRA_NOT_AVAILABLE);
}

// In the scripted rows the password is right and the extra connection is allowed, so the replaced
// answer is the sole cause of the failure.
INSTANTIATE_TEST_SUITE_P(
    Faults, VeltroHLoginFailureTest,
    ::testing::Values(FailureCase{"Model6WrongPassword", VeltroHDialect::Model6, "wrong", false, 0, {}, false},
                      FailureCase{"Model3WrongPassword", VeltroHDialect::Model3, "wrong", false, 0, {}, false},
                      FailureCase{"ConnectionIncreaseRefused", VeltroHDialect::Model6, nullptr, true, 0, {}, false},
                      FailureCase{"CloseInsideHeader",
                                  VeltroHDialect::Model6,
                                  nullptr,
                                  false,
                                  peer::vh::kBypass,
                                  {0xAA, 0xF0, 0x00, 0x00, 0x00},
                                  true},
                      FailureCase{"OversizeLength", VeltroHDialect::Model6, nullptr, false, peer::vh::kBypass,
                                  AnswerHeader(0xAAF00000u, 1, 0x7FFFFFF0u), false},
                      FailureCase{"CloseInsideBody", VeltroHDialect::Model3, nullptr, false, peer::vh::kJpegLogin,
                                  [] {
                                      // The header announces 24 body bytes but only 10 follow
                                      // before the close, so the client is cut off while it still
                                      // expects 14 more.
                                      auto b = AnswerHeader(0xAB010001u, 1, 24);
                                      b.insert(b.end(), 10, 0);
                                      return b;
                                  }(),
                                  true},
                      // A status answer whose id bits lie inside the awaited bypass answer's
                      // id: only the exact id satisfies a wait.
                      FailureCase{"WrongAnswerId", VeltroHDialect::Model6, nullptr, false, peer::vh::kBypass,
                                  AnswerHeader(0xAAE00000u, 1, 0), false},
                      FailureCase{"UnknownAnswerId", VeltroHDialect::Model6, nullptr, false, peer::vh::kBypass,
                                  [] {
                                      // Announced length and body agree, four bytes each, so the
                                      // answer is well formed and only its id is wrong.
                                      auto b = AnswerHeader(0xAA5A5A5Au, 1, 4);
                                      b.insert(b.end(), 4, 0);
                                      return b;
                                  }(),
                                  false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Complements the scripted failures: here the TCP connect itself is refused, and the reports have
// to look the same as after a failed login.
TEST_F(VeltroHBackEndTest, ADvrThatDoesNotListenFailsEachSessionAtOnce) {
    StartDvr();
    const uint16_t port = dvr->port();
    // Starting the DVR and stopping it again yields a port number that was free a moment ago and
    // on which nobody listens now.
    dvr->stop();
    handle = DIRA_CREATE(DIRA_MODEL_VELTROH_ENC);
    DIRA_REGISTER_LISTENER(handle, 7, &listener, &listener, &listener, &listener);
    // Succeeds with no DVR listening, because DIRA_CONNECT does not reach out to the network. The
    // connection is made when a session is opened.
    ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", port, "admin", "1234"), DIRA_OK);
    EXPECT_FALSE(OpenLive());
    ASSERT_TRUE(listener.waitFor(ReportKind::LiveDisconnected));
    EXPECT_FALSE(OpenSearch());
    DIRA_CLOSE(handle);
    // The refused live connect gives a result and a disconnection, the refused search connect a
    // result only. The last three entries come from DIRA_CLOSE.
    EXPECT_EQ(SessionReports(listener),
              (std::vector<std::string>{
                  Name(ReportKind::MainConnectResult, true), Name(ReportKind::LiveConnectResult, false),
                  Name(ReportKind::LiveDisconnected, false), Name(ReportKind::SearchConnectResult, false),
                  Name(ReportKind::LiveDisconnected, true), Name(ReportKind::SearchDisconnected, true),
                  Name(ReportKind::MainDisconnected, true)}));
}

TEST_F(VeltroHBackEndTest, CloseEndsAConnectThatIsStillPending) {
    // Its accept queue is full, so a connect to this port is neither accepted nor refused and both
    // session threads stay in the connecting state.
    loopback::FullBacklogListener pending;
    handle = DIRA_CREATE(DIRA_MODEL_VELTROH_ENC);
    DIRA_REGISTER_LISTENER(handle, 7, &listener, &listener, &listener, &listener);
    ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", pending.port(), "admin", "1234"), DIRA_OK);
    // Calls the library directly, because OpenLive would wait for a connect result that does not
    // come while the connect is pending.
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_OK);
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_FAIL) << "still connecting";
    DIRA_CLOSE(handle);  // returns only once both session threads have ended
    auto reports = SessionReports(listener);
    // An ASSERT and not an EXPECT, since the sort below reaches three entries into the list and a
    // shorter one would take it out of bounds.
    ASSERT_EQ(reports.size(), 6u);
    // The two failed connects come from their own threads in either order.
    std::sort(reports.begin() + 1, reports.begin() + 3);
    // There is no LiveDisconnected(false) here, unlike after a refused connect: an attempt ended
    // by DIRA_CLOSE is followed only by the requested disconnection.
    EXPECT_EQ(reports, (std::vector<std::string>{
                           Name(ReportKind::MainConnectResult, true), Name(ReportKind::LiveConnectResult, false),
                           Name(ReportKind::SearchConnectResult, false), Name(ReportKind::LiveDisconnected, true),
                           Name(ReportKind::SearchDisconnected, true), Name(ReportKind::MainDisconnected, true)}));
}

// The admin of the login test gets all three rights and no hidden channel. This is the counterpart
// in which the DVR's own answers decide.
TEST_F(VeltroHBackEndTest, AUserOtherThanTheAdminGetsTheDvrsPermissionsAndVisibleChannels) {
    config.user = "guest";
    config.permission = 0x04;
    // Bit n stands for channel n. 0x0005 has bits 0 and 2 set, so channels 0 and 2 are visible and
    // 1 and 3 come out hidden.
    config.visibleMask = 0x0005;
    config.timeZone = "B_H=-5";
    // Needs the Model3 dialect, since that login includes the QUERY_TIMEZONE request and the bias
    // is checked at the end.
    config.dialect = VeltroHDialect::Model3;
    Connect(DIRA_MODEL_VELTROH);
    ASSERT_TRUE(OpenLive());
    sDIRAConnectionInfo info;
    ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    EXPECT_STREQ(info.szUser, "guest");
    EXPECT_TRUE(info.bPTZAuth);
    // The same field is true for the admin on the VeltroH models, so the false here results from
    // the permission value and not from the model.
    EXPECT_FALSE(info.bSearchAuth);
    EXPECT_TRUE(info.bReservedAuth);
    EXPECT_EQ(info.Channels[0].bHidden, 0u);
    EXPECT_EQ(info.Channels[1].bHidden, 1u);
    EXPECT_EQ(info.Channels[2].bHidden, 0u);
    EXPECT_EQ(info.Channels[3].bHidden, 1u);
    // The bias is in minutes and has the opposite sign of the offset: -5 hours becomes 5 * 60 =
    // 300, the amount to add to local time to get UTC.
    EXPECT_EQ(BackEnd()->SiteForTest().TimeZone().Bias, 300);
}

// Warnings the back-end gives through the installed log handler.
class CapturingLogHandler final : public ILogHandler {
public:
    // The level is put in front of the text with a space, so a test can check both in one string.
    // A null message is kept as empty text, since building a string from null is undefined.
    void log(int level, const char* message, const char* location) override {
        (void)location;
        m_lines.add(std::to_string(level) + " " + (message ? message : ""));
    }
    std::vector<std::string> lines() const { return m_lines.all(); }

private:
    test_support::Recorder<std::string> m_lines;
};

// A model-3 DVR whose firmware takes the DVR information request only
// enciphered, with no key set anywhere: a warning says where the key is read
// from, and the login goes on without the DVR information.
TEST_F(VeltroHBackEndTest, AModelThreeDvrWithoutTheCredentialKeyWarnsAndLogsIn) {
    config.dialect = VeltroHDialect::Model3;
    config.firmware = "1.0.1.80";
    config.capacity = "480";
    // Checks the precondition on a throwaway peer: if this firmware and capacity did not call for
    // the enciphered form, no key would be needed and the test would prove nothing.
    ASSERT_TRUE(VeltroHPeer(config).expectsEncipheredDvrInfo());
    // The key can come from an override, the environment or a file. All three are emptied: the
    // override here, the variable below, and the file by pointing the configuration folder at a
    // new empty one.
    VrH::ClearCredentialKeyOverride();
    // Has to be a writable array, because mkdtemp replaces the six X characters in place with the
    // name it made.
    char folder[] = "/tmp/veltroh-no-key-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::unsetenv(VrH::kCredentialKeyEnvironment);
    ::setenv("XDG_CONFIG_HOME", folder, 1);
    CapturingLogHandler warnings;
    // The previous handler is kept so that it can be put back. The capturing one lives on this
    // stack frame and must not stay installed after the test returns.
    ILogHandler* previous = ILogHandler::install(&warnings);

    Connect(DIRA_MODEL_VELTROH);
    // Stored and checked later. An ASSERT at this point would leave the function early and skip
    // both the restoring of the handler and the removal of the folder.
    const bool connected = OpenLive();
    DIRA_CLOSE(handle);  // no thread logs once the sessions have ended
    ILogHandler::install(previous);
    ::rmdir(folder);

    EXPECT_TRUE(connected);
    // The request is left out altogether when it cannot be enciphered, and the login then carries
    // on with the next one.
    EXPECT_EQ(CountOf(dvr->requests(1), peer::vh::kDVRInfo), 0u) << "nothing half-built goes out";
    const auto lines = warnings.lines();
    // Exactly one warning for the session. The ASSERT also protects the lines[0] accesses that
    // follow.
    ASSERT_EQ(lines.size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this is a test for the
    // prefix "2 ", the level written by the capturing handler.
    EXPECT_EQ(lines[0].rfind("2 ", 0), 0u) << "a warning: " << lines[0];
    EXPECT_NE(lines[0].find("1.0.1.80"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("VELTROH_CREDENTIAL_KEY"), std::string::npos) << lines[0];
    // The path starts with the temporary folder, which shows that XDG_CONFIG_HOME was honoured and
    // that the warning names the place actually searched.
    EXPECT_NE(lines[0].find(std::string(folder) + "/DVRClient/veltroh-credential.key"), std::string::npos) << lines[0];
}

TEST_F(VeltroHBackEndTest, AModelTextEndingInADashLogsInAsUsual) {
    // Replaces the DVR's answer to this one request. The text ends right after the second dash, so
    // the part that follows it is empty.
    config.bypassAnswers["DVR_INFO_REQUEST"] = "DVR_INFO_REQUEST = VH16-16-\n";
    Connect(DIRA_MODEL_VELTROH_ENC);
    ASSERT_TRUE(OpenLive());
    sDIRAConnectionInfo info;
    ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    // An empty last part counts as 0 and does not fail the login. The part before the first dash
    // still gives the model name.
    EXPECT_EQ(info.wMaxFrame, 0);
    EXPECT_EQ(VrH::CVeltroHSite::ModelName(), "VH16");
}

// ---- a connection that breaks after the login --------------------------------------------

struct BreakCase {
    const char* name;
    // Empty when the case is a plain close. Otherwise it is a broken answer sent without any
    // request for it.
    std::vector<uint8_t> bytes;  // what the DVR sends before it stops
    bool close;
};

// Covers failures after the connected report, while the receive loop is running.
// VeltroHLoginFailureTest covers those before it.
class VeltroHBrokenSessionTest : public VeltroHBackEndTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(VeltroHBrokenSessionTest, TheSessionEndsWithOneReportNotOnRequest) {
    const BreakCase& c = GetParam();
    Connect(DIRA_MODEL_VELTROH_ENC);
    ASSERT_TRUE(OpenLive());
    // The search session is opened as a witness: it is left alone and must survive the break of
    // connection 1.
    ASSERT_TRUE(OpenSearch());
    if (!c.bytes.empty()) {
        ASSERT_TRUE(dvr->sendRaw(1, c.bytes));
    }
    if (c.close) {
        dvr->closeConnection(1);
    }
    // Waits for the break to be noticed before the state is read, since the session ends on its
    // own thread and not in this call.
    auto r = listener.waitForReport(ReportKind::LiveDisconnected);
    ASSERT_TRUE(r);
    // The flag tells a requested end (true) from one the session suffered (false).
    EXPECT_FALSE(r->flag);
    EXPECT_EQ(BackEnd()->SessionStateForTest(DIRA_SESSION_LIVE), 0);
    // 2 is the state of a logged-in session. Each session has its own connection, so a broken live
    // stream must not disturb the search.
    EXPECT_EQ(BackEnd()->SessionStateForTest(DIRA_SESSION_SEARCH), 2) << "the other session goes on";
    DIRA_CLOSE(handle);
    EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 2u);  // the break, then Close's own
    // The search session was still up at DIRA_CLOSE and so ends once, on request, where the live
    // session has the extra report of its break.
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 1u);
}

// The oversize row announces 0x01000001 bytes, one more than 16 MiB, and keeps the connection
// open, so the client has to end the session itself. A 3 MiB body, by contrast, is drained in the
// next test.
INSTANTIATE_TEST_SUITE_P(
    Breaks, VeltroHBrokenSessionTest,
    ::testing::Values(BreakCase{"PeerCloses", {}, true}, BreakCase{"CloseInsideHeader", {0xAA, 0x00}, true},
                      BreakCase{"OversizeLength", AnswerHeader(0xAAE00000u, 1, 0x01000001u), false},
                      BreakCase{"CloseInsideBody",
                                [] {
                                    // The header promises 100 bytes and 50 arrive before the
                                    // close, so the break falls in the middle of a body.
                                    auto b = AnswerHeader(0xAAE00000u, 1, 100);
                                    b.insert(b.end(), 50, 'x');
                                    return b;
                                }(),
                                true}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// An unknown id is no error once the session is logged in. During the login the same kind of
// answer fails the session, because a particular id is awaited there.
TEST_F(VeltroHBackEndTest, UnknownAnswersAreDrainedAndTheNextOneIsRead) {
    Connect(DIRA_MODEL_VELTROH_ENC);
    ASSERT_TRUE(OpenLive());
    // 20 body bytes under an id without a processor, one far longer than the
    // receive buffer, then a JPEG picture.
    ASSERT_TRUE(dvr->push(1, 0xAA5A5A5Au, 1, std::vector<uint8_t>(20, 0xAB)));
    // 3145728 bytes have to be thrown away in several reads. If one byte too many or too few were
    // taken, the next header would be read from the wrong place.
    ASSERT_TRUE(dvr->push(1, 0xAA5A5A5Bu, 1, std::vector<uint8_t>(3 * 1024 * 1024, 0xCD)));
    // Serves as a probe: it can be delivered intact only if both drains ended exactly at their
    // announced lengths.
    ASSERT_TRUE(dvr->pushJpeg(1, 3, {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9}));
    auto frame = listener.waitForReport(ReportKind::LiveVideoFrame);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->codec, DIRA_CODEC_JPEG);
    EXPECT_EQ(frame->channel, 3u);
    EXPECT_EQ(frame->data, (std::vector<uint8_t>{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9}));
    EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 0u);
}

TEST_F(VeltroHBackEndTest, SystemStatusKeepsSensorAndRelayBits) {
    Connect(DIRA_MODEL_VELTROH_ENC);
    ASSERT_TRUE(OpenLive());
    // SENSORON=3 is taken back by SENSOROFF=3, leaving 0. RELAYON=1 sets bit 1, which reads as 2,
    // and RELAYON=33 must leave no further bit behind. The line without an equals sign changes
    // nothing.
    const std::string status = "SENSORON=3\nRELAYON=1\nSENSOROFF=3\nRELAYON=33\nNOEQUALS\n";
    // The body is sent without a terminating zero, so the text ends where the announced length
    // says.
    ASSERT_TRUE(dvr->push(1, 0xAAE00000u, 1, std::vector<uint8_t>(status.begin(), status.end())));
    // A picture after it shows that the status text has been handled.
    ASSERT_TRUE(dvr->pushJpeg(1, 0, {0xFF, 0xD8, 0xFF, 0xD9}));
    ASSERT_TRUE(listener.waitFor(ReportKind::LiveVideoFrame));
    EXPECT_EQ(BackEnd()->SiteForTest().SensorState(), 0u);
    EXPECT_EQ(BackEnd()->SiteForTest().RelayState(), 2u);
}

// ---- keep-alive ------------------------------------------------------------------------

TEST_F(VeltroHBackEndTest, EachConnectionSendsItsOwnKeepAlives) {
    // The Model6 login sends no OSInfo of its own, so every OSInfo counted below is a keep-alive.
    // With Model3 the login's OSInfo would be counted as well.
    Connect(DIRA_MODEL_VELTROH_ENC);
    ASSERT_TRUE(OpenLive());
    ASSERT_TRUE(OpenSearch());
    ASSERT_TRUE(dvr->waitFor(
        [](const std::vector<VeltroHRequest>& all) {
            size_t live = 0, search = 0;
            for (const auto& r : all) {
                if (r.id != peer::vh::kOSInfo) continue;
                (r.connection == 1 ? live : search) += 1;
            }
            // Both counters have to reach three, so one busy connection cannot make up for a
            // silent one.
            return live >= 3 && search >= 3;
        },
        kWait));
    EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 0u);
    DIRA_CLOSE(handle);
    // Exactly one report, from DIRA_CLOSE. A second would mean that the session had been ended
    // earlier in spite of answered keep-alives.
    EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 1u);
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 1u);
}

// VeltroT sends kKeepAlive where the other models send OSInfo, and the zero count below shows that
// the two are not mixed.
TEST_F(VeltroHBackEndTest, VeltroTKeepsAliveWithItsOwnRequest) {
    config.dialect = VeltroHDialect::VeltroT;
    Connect(DIRA_MODEL_VELTROT);
    ASSERT_TRUE(OpenLive());
    ASSERT_TRUE(dvr->waitFor(
        [](const std::vector<VeltroHRequest>& all) { return CountOf(all, peer::vh::kKeepAlive) >= 3; }, kWait));
    EXPECT_EQ(CountOf(dvr->requests(), peer::vh::kOSInfo), 0u);
    sDIRAConnectionInfo info;
    ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    EXPECT_FALSE(info.bSearchAuth) << "VeltroT DVRs are not searched";
    EXPECT_EQ(info.dwChannelCount, 4u);
}

TEST_F(VeltroHBackEndTest, SilentKeepAliveEndsTheSessionOnce) {
    timing.set({.keepAliveIntervalMs = 100,
                .keepAliveTimeoutMs = 350});  // requests at about 100, 200 and 300 ms; the check at 350 ends it
    Connect(DIRA_MODEL_VELTROH_ENC);
    // Muted before the session opens, so that not even the first keep-alive is answered and the
    // timeout runs from the start.
    dvr->muteKeepAlive(true);
    ASSERT_TRUE(OpenLive());
    ASSERT_TRUE(listener.waitFor(ReportKind::LiveDisconnected, 1, kWait));
    EXPECT_FALSE(listener.last(ReportKind::LiveDisconnected)->flag);  // not on request
    // At the set interval three requests fit in before the timeout. Asking for two leaves room for
    // a slow machine while still proving that a single unanswered request does not end the
    // session.
    EXPECT_GE(CountOf(dvr->requests(), peer::vh::kOSInfo), 2u);
    EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 1u);
    // The session can be opened again.
    dvr->muteKeepAlive(false);
    // Shows that the timeout leaves nothing behind: the session returns to idle, and a new login
    // succeeds once the DVR answers again.
    ASSERT_TRUE(OpenLive());
    DIRA_CLOSE(handle);
}

TEST_F(VeltroHBackEndTest, CloseReturnsWhileTheKeepAliveIsFarOff) {
    timing.set({});  // 10 s between keep-alives: Close must not wait for one
    Connect(DIRA_MODEL_VELTROH_ENC);
    ASSERT_TRUE(OpenLive());
    ASSERT_TRUE(OpenSearch());
    const auto start = std::chrono::steady_clock::now();
    DIRA_CLOSE(handle);
    // The limit is half the 10 s interval, so a Close that slept until the next keep-alive would
    // exceed it, while ordinary delays do not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 1u);
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 1u);
    EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 1u);
}

TEST_F(VeltroHBackEndTest, CloseWithoutSessionsReportsTheThreeDisconnections) {
    Connect(DIRA_MODEL_VELTROH_ENC);
    DIRA_CLOSE(handle);
    // DIRA_CLOSE reports both sessions as disconnected whether or not they were ever opened, so a
    // listener can rely on these three reports.
    EXPECT_EQ(SessionReports(listener),
              (std::vector<std::string>{
                  Name(ReportKind::MainConnectResult, true), Name(ReportKind::LiveDisconnected, true),
                  Name(ReportKind::SearchDisconnected, true), Name(ReportKind::MainDisconnected, true)}));
    // Confirms from the DVR's side that DIRA_CONNECT alone opens no connection.
    EXPECT_EQ(dvr->connectionCount(), 0);
}

TEST_F(VeltroHBackEndTest, CloseSessionOfTheSearchEndsItOnRequest) {
    Connect(DIRA_MODEL_VELTROH_ENC);
    // Closing a session that is idle is refused and produces no report, so the wait further down
    // cannot pick up a report from this call.
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, DIRA_SESSION_SEARCH), DIRA_FAIL) << "not connected";
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, DIRA_SESSION_LIVE), DIRA_FAIL) << "not connected";
    ASSERT_TRUE(OpenSearch());
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, DIRA_SESSION_SEARCH), DIRA_OK);
    auto r = listener.waitForReport(ReportKind::SearchDisconnected);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->flag);
    // And again: the same thread object runs a second session.
    ASSERT_TRUE(OpenSearch());
    // The DVR numbers its connections in the order they arrive. The first search session was
    // connection 1, so the reopened one is 2.
    EXPECT_TRUE(dvr->loggedIn(2));
}

TEST_F(VeltroHBackEndTest, ReleaseWithoutCloseEndsTheSessions) {
    Connect(DIRA_MODEL_VELTROH_ENC);
    ASSERT_TRUE(OpenLive());
    ASSERT_TRUE(OpenSearch());
    // Release takes over the work of a missing DIRA_CLOSE. The handle is zeroed straight away so
    // that it is not used again after this.
    DIRA_RELEASE(handle);
    handle = 0;
    // Checked on the DVR, since the sockets closing is what shows that the session threads have
    // let go of their connections.
    EXPECT_TRUE(dvr->waitForClosed(1, kWait));
    EXPECT_TRUE(dvr->waitForClosed(2, kWait));
}

// ---- live video -----------------------------------------------------------------------


TEST_F(VeltroHBackEndTest, StartLiveClosesEveryChannelThenOpensTheChosenOnes) {
    Connect(DIRA_MODEL_VELTROH_ENC);
    // Bits 0 and 2, so channels 0 and 2 of the four are to be opened.
    const unsigned mask = 0x00000005;
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &mask, 1, -1), DIRA_FAIL) << "not connected";
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 1), DIRA_OK);  // dual stream asked for
    ASSERT_TRUE(listener.waitFor(ReportKind::LiveConnectResult));
    // Marks where the login requests end, so that the comparisons below see only what the channel
    // mask caused.
    const size_t before = dvr->requests(1).size();

    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &mask, 1, -1), DIRA_OK);
    ASSERT_TRUE(dvr->waitFor(
        [&](const std::vector<VeltroHRequest>& all) { return CountOf(all, peer::vh::kOpenVODChannel) >= 2; }, kWait));
    EXPECT_TRUE(dvr->waitForStreamingChannels(1, {}, kWait)) << "the DVR streams no live video by itself here";
    auto after = dvr->requests(1);
    // Removes the login part by count, then the keep-alives by id, since those may fall anywhere
    // between the live requests.
    after.erase(after.begin(), after.begin() + static_cast<long>(before));
    std::erase_if(after, [](const VeltroHRequest& r) { return r.id == peer::vh::kOSInfo; });
    // All four channels of the DVR are closed, not only those that were open, so the DVR starts
    // from a known state whatever it streamed before.
    EXPECT_EQ(FieldsOf(after, peer::vh::kCloseSite), (std::vector<std::vector<uint32_t>>{{0}, {1}, {2}, {3}}));
    // The second field is the channel. The first is 10 while dual stream is on and 0 once it has
    // been turned off, as the later opens show.
    EXPECT_EQ(FieldsOf(after, peer::vh::kOpenVODChannel),
              (std::vector<std::vector<uint32_t>>{{10, 0, 0, 0, 0, 0}, {10, 2, 0, 0, 0, 0}}));
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[3].id, peer::vh::kCloseSite) << "every close comes before the first open";

    // flag 0 turns dual stream off for this and later calls.
    const unsigned one = 0x2;
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &one, 1, 0), DIRA_OK);
    // A flag of -1 keeps the current setting. After the 0 in the call before, this open has to
    // carry 0 as well.
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &one, 1, -1), DIRA_OK);
    ASSERT_TRUE(dvr->waitFor(
        [&](const std::vector<VeltroHRequest>& all) { return CountOf(all, peer::vh::kOpenVODChannel) >= 4; }, kWait));
    // Indexes 0 and 1 belong to the first mask call, so the two later calls, with one channel
    // each, are found at 2 and 3.
    auto opens = FieldsOf(dvr->requests(1), peer::vh::kOpenVODChannel);
    EXPECT_EQ(opens[2], (std::vector<uint32_t>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(opens[3], (std::vector<uint32_t>{0, 1, 0, 0, 0, 0}));

    DIRA_STOP_LIVE(handle);
    // Three mask calls closed four channels each. DIRA_STOP_LIVE adds 32, one for each channel a
    // mask can name, which makes 44.
    ASSERT_TRUE(dvr->waitFor(
        [&](const std::vector<VeltroHRequest>& all) { return CountOf(all, peer::vh::kCloseSite) >= 4 + 4 + 4 + 32; },
        kWait));
    DIRA_CLOSE(handle);
    // The live session ended after a stop on request.
    EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 1u);
}

// The parameter is the model itself, and the test derives the matching dialect from it.
class VeltroHLiveTest : public VeltroHBackEndTest, public ::testing::WithParamInterface<eDIRAModelID> {};

TEST_P(VeltroHLiveTest, LiveJpegPicturesReachTheLiveListenerUntilTheirChannelIsDropped) {
    config.streaming.live = peer::VeltroHLiveVideo::Jpeg;
    config.dialect = GetParam() == DIRA_MODEL_VELTROT ? VeltroHDialect::VeltroT : VeltroHDialect::Model3;
    Connect(GetParam());
    ASSERT_TRUE(OpenLive());
    const unsigned mask = 0x0000000A;  // channels 1 and 3
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &mask, 1, -1), DIRA_OK);
    EXPECT_TRUE(dvr->waitForStreamingChannels(1, {1, 3}, kWait));
    // Frames from the two channels arrive in no fixed order, so the wait ends only once each of
    // them has been seen at least once.
    ASSERT_TRUE(listener.waitUntil([](const std::vector<Report>& all) {
        bool one = false, three = false;
        for (const auto& r : all) {
            if (r.kind != ReportKind::LiveVideoFrame) continue;
            one |= r.channel == 1;
            three |= r.channel == 3;
        }
        return one && three;
    }));
    for (const Report& r : listener.reports(ReportKind::LiveVideoFrame)) {
        EXPECT_EQ(r.codec, DIRA_CODEC_JPEG);
        EXPECT_TRUE(r.channel == 1 || r.channel == 3) << r.channel;
        // An ASSERT because data[2] is read just below. The simulated picture carries its channel
        // number in that byte, which shows that picture and channel were not mixed up.
        ASSERT_EQ(r.data.size(), 6u);
        EXPECT_EQ(r.size, 6u);
        EXPECT_EQ(r.data[2], r.channel);
    }
    // An empty mask still runs the closing step but opens nothing, so it is the way to drop all
    // channels without ending the session.
    const unsigned none = 0;
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &none, 1, -1), DIRA_OK);
    EXPECT_TRUE(dvr->waitForStreamingChannels(1, {}, kWait));
}

INSTANTIATE_TEST_SUITE_P(Models, VeltroHLiveTest, ::testing::Values(DIRA_MODEL_VELTROH, DIRA_MODEL_VELTROT),
                         [](const ::testing::TestParamInfo<eDIRAModelID>& info) {
                             return info.param == DIRA_MODEL_VELTROT ? std::string("VeltroT") : std::string("Model3");
                         });

// The pictures on a connection are read in the order they were sent, so once the third has been
// delivered the first two have been handled and dropped.
TEST_F(VeltroHBackEndTest, PicturesWithoutBytesOrBeyondChannel31AreNotDelivered) {
    Connect(DIRA_MODEL_VELTROH_ENC);
    ASSERT_TRUE(OpenLive());
    ASSERT_TRUE(dvr->pushJpeg(1, 2, {}));
    ASSERT_TRUE(dvr->pushJpeg(1, 40, {0xFF, 0xD8, 0xFF, 0xD9}));
    ASSERT_TRUE(dvr->pushJpeg(1, 4, std::vector<uint8_t>(5000, 0x11)));
    auto r = listener.waitForReport(ReportKind::LiveVideoFrame);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->channel, 4u);
    EXPECT_EQ(r->size, 5000u);
    // Only channel 4 counts. The empty picture and the one for channel 40 are discarded silently,
    // without ending the session.
    EXPECT_EQ(listener.count(ReportKind::LiveVideoFrame), 1u);
    EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 0u);
}

// ---- PTZ, presets, zoom and relays --------------------------------------------------------

std::vector<std::string> ControlRequests(const std::vector<VeltroHRequest>& all) {
    // Turns requests into comparable text. A bypass request is represented by its own text, any
    // other by its description followed by its fields, for example "0x0A030201 0 99".
    std::vector<std::string> out;
    for (const auto& r : all) {
        // Keep-alives run on their own timer and could fall between any two control requests, so
        // they are left out of the comparison.
        if (r.id == peer::vh::kOSInfo || r.id == peer::vh::kKeepAlive) continue;
        std::string text = Describe(r);
        if (r.id != peer::vh::kBypass) {
            for (uint32_t f : r.fields) {
                text += ' ';
                text += std::to_string(f);
            }
        } else if (!text.empty() && text.back() == '\n') {
            // Drops the line end that a bypass text carries, so the expected lists can be written
            // without it.
            text.pop_back();
        }
        out.push_back(text);
    }
    return out;
}

TEST_F(VeltroHBackEndTest, PTZPresetZoomAndRelayReachTheDvr) {
    Connect(DIRA_MODEL_VELTROH_ENC);
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP, 1.0f), DIRA_FAIL) << "no live connection";
    EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 1, true), DIRA_FAIL);
    ASSERT_TRUE(OpenLive());
    const size_t before = dvr->requests(1).size();
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_STOP, 0.5f), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 1, MDSI_PTZ_IRIS_OPEN, 0.5f), DIRA_OK);
    // A refused movement sends nothing at all, not even the start and end texts, so neither this
    // call nor the next leaves a trace in the expected list.
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_NO_ACTION, 0.5f), DIRA_FAIL);
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, static_cast<eMDSIPTZ>(16), 0.5f), DIRA_FAIL);
    // Zoom has no request of its own. It goes out as a PTZ movement, with code 9 for true and 10
    // for false.
    EXPECT_EQ(DIRA_CONTROL_ZOOM(handle, 2, true, 1.0f), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_ZOOM(handle, 2, false, 1.0f), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PRESET(handle, 3, DIRA_PRESET_SET, 5), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PRESET(handle, 3, DIRA_PRESET_GOTO, 5), DIRA_OK);
    // The unknown action is turned down only after the start text has gone out, so an empty
    // PTZ_CNTL_START and PTZ_CNTL_END pair appears in the list.
    EXPECT_EQ(DIRA_CONTROL_PRESET(handle, 3, static_cast<eDIRAPreset>(7), 5), DIRA_FAIL);
    EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 1, true), DIRA_OK);
    // Each accepted PTZ, zoom or preset call is wrapped in a start and an end text. The relay
    // request stands alone.
    const std::vector<std::string> expected = {
        "PTZ_CNTL_START", "0x0A030201 0 99",      "PTZ_CNTL_END",  "PTZ_CNTL_START", "0x0A030201 1 13",  "PTZ_CNTL_END",
        "PTZ_CNTL_START", "0x0A030201 2 9",       "PTZ_CNTL_END",  "PTZ_CNTL_START", "0x0A030201 2 10",  "PTZ_CNTL_END",
        "PTZ_CNTL_START", "0x0B030005 3 5 65535", "PTZ_CNTL_END",  "PTZ_CNTL_START", "0x0A030207 3 5 0", "PTZ_CNTL_END",
        "PTZ_CNTL_START", "PTZ_CNTL_END",         "0x0A031001 1 1"};
    // The relay request is the last one sent, so once it has arrived everything before it on the
    // same connection has arrived too.
    ASSERT_TRUE(dvr->waitFor(
        [&](const std::vector<VeltroHRequest>& all) { return CountOf(all, peer::vh::kControlRelay) >= 1; }, kWait));
    auto got = dvr->requests(1);
    got.erase(got.begin(), got.begin() + static_cast<long>(before));
    EXPECT_EQ(ControlRequests(got), expected);
}

TEST_F(VeltroHBackEndTest, VeltroTSendsItsOwnPTZAndPresetCodes) {
    config.dialect = VeltroHDialect::VeltroT;
    Connect(DIRA_MODEL_VELTROT);
    ASSERT_TRUE(OpenLive());
    const size_t before = dvr->requests(1).size();
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_STOP, 0.5f), DIRA_OK);  // before any movement: 100
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP, 0.5f), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_STOP, 0.5f), DIRA_OK);
    // What a stop sends depends on the command before it: 100 with no movement yet, 203 after the
    // upward movement's 103, and 47 when a stop was already sent.
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_STOP, 0.5f), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_NO_ACTION, 0.5f), DIRA_FAIL);
    EXPECT_EQ(DIRA_CONTROL_PRESET(handle, 1, DIRA_PRESET_SET, 5), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PRESET(handle, 1, DIRA_PRESET_GOTO, 5), DIRA_OK);
    // VeltroT counts presets from 0, so 5 is sent as 4. Preset 0 becomes 255, which is 0 - 1
    // wrapped around in one byte.
    EXPECT_EQ(DIRA_CONTROL_PRESET(handle, 1, DIRA_PRESET_GOTO, 0), DIRA_OK);
    // Only the zoom is wrapped in the start and end texts on VeltroT. Its end text closes the
    // expected list.
    EXPECT_EQ(DIRA_CONTROL_ZOOM(handle, 1, true, 1.0f), DIRA_OK);
    ASSERT_TRUE(dvr->waitFor(
        [&](const std::vector<VeltroHRequest>& all) { return CountOf(all, peer::vh::kBypass) >= 2; }, kWait));
    auto got = dvr->requests(1);
    got.erase(got.begin(), got.begin() + static_cast<long>(before));
    EXPECT_EQ(ControlRequests(got),
              (std::vector<std::string>{"0x0A030201 0 100", "0x0A030201 0 103", "0x0A030201 0 203", "0x0A030201 0 47",
                                        "0x0B030005 1 4 65535", "0x0A030207 1 4 0", "0x0A030207 1 255 0",
                                        "PTZ_CNTL_START", "0x0A030201 1 9", "PTZ_CNTL_END"}));
}

// ---- recording calendars ----------------------------------------------------------------

TEST_F(VeltroHBackEndTest, MonthMaskAndMinuteTableReachThePlaybackListener) {
    // The key is year * 10000 + month * 100 with the day left at 00, the same number the monthly
    // request carries.
    config.monthDayMasks[20150300] = 0x00000005;
    peer::VeltroHDayTable table;
    table.channel = 2;
    // The first 60 minutes of channel 2 get the value 7, chosen to differ from 1 so that the
    // conversion to a plain 0 or 1 can be seen.
    std::fill(table.minutes.begin(), table.minutes.begin() + 60, 7);
    peer::VeltroHDayTable beyond;
    // Lies outside the 32 channels of the minute table. It is filled completely, so a write to a
    // wrong place would show up in the comparison.
    beyond.channel = 40;
    std::fill(beyond.minutes.begin(), beyond.minutes.end(), 1);
    config.dayTables[20150314] = {table, beyond};
    Connect(DIRA_MODEL_VELTROH_ENC);
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2015, 3), DIRA_FAIL) << "no search connection";
    ASSERT_TRUE(OpenSearch());
    // Year and month are cut to their usual width: 12015 is treated as 2015 and 103 as 3, which
    // the report and the recorded request confirm.
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 12015, 103), DIRA_OK);
    auto day = listener.waitForReport(ReportKind::RecordDay);
    ASSERT_TRUE(day);
    EXPECT_EQ(day->year, 2015);
    EXPECT_EQ(day->month, 3);
    // The DVR's mask is passed on unchanged.
    EXPECT_EQ(day->value, 0x5u);

    EXPECT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2015, 3, 14), DIRA_OK);
    auto minutes = listener.waitForReport(ReportKind::RecordMinute);
    ASSERT_TRUE(minutes);
    EXPECT_EQ(minutes->year, 2015);
    EXPECT_EQ(minutes->month, 3);
    EXPECT_EQ(minutes->day, 14);
    EXPECT_EQ(minutes->channelCount, 32);
    EXPECT_EQ(minutes->sectionCount, 0);
    // 32 channels of 1440 minutes each give 46080 entries, whatever number of channels the DVR
    // has.
    ASSERT_EQ(minutes->data.size(), 46080u);
    for (size_t i = 0; i < minutes->data.size(); ++i) {
        // Channel 2 begins at 2 * 1440 = 2880, and its 60 recorded minutes end before 2940. Every
        // other entry has to be 0, including those the table for channel 40 might have reached.
        ASSERT_EQ(minutes->data[i], (i >= 2880 && i < 2940) ? 1 : 0) << i;
    }
    // The search session is the only one opened in this test, so here it is connection 1.
    const auto monthly = FieldsOf(dvr->requests(1), peer::vh::kMonthlyRecord);
    // One request for one accepted call. The attempt made before the session was open left nothing
    // queued.
    ASSERT_EQ(monthly.size(), 1u);
    EXPECT_EQ(monthly[0], (std::vector<uint32_t>{20150300u, 0xFFFFFFFFu}));
    // The player keeps the date of the latest calendar request, here the 14th from the minute
    // request.
    const _DIRA_SYSTEMTIME when = BackEnd()->PlayerForTest().SearchTimeForTest();
    EXPECT_EQ(when.wYear, 2015);
    EXPECT_EQ(when.wMonth, 3);
    EXPECT_EQ(when.wDay, 14);
}

}  // namespace
}  // namespace veltroh_test
