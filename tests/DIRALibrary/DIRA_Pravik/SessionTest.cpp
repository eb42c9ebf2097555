/*
 * Runs the client's four sessions over real sockets against a simulated DVR. The Harness is the
 * sessions' listener: callbacks on the selector threads store what they read, then wake the
 * blocking call through the syncher, while frames, records, events and closes go into recorders
 * that the tests wait on. The command session has to log in first, because the other sessions send
 * the session id from its answer. The tests cover login, queries, streams, refusals, lost
 * connections and queued writes. A last one checks the channel masks without a connection.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/commandsyncher.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikanswerreaders.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikrequests.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/praviksession.h"
#include "simulators/pravik/PravikPeer.h"
#include "tests/support/Recorder.h"

namespace {

using namespace Pravik;

using namespace std::chrono_literals;
using peer::PravikConnection;

constexpr int kLimitMs = 5000;
constexpr auto kWait = 10s;

// Results of the blocking operations (the client's codes).
constexpr int kRefused = 6;
// Made up by the harness, not sent by the DVR: the first stands for a wait that ran out, the
// second for a connection that could not be made.
constexpr int kNoAnswer = 1000;
constexpr int kNotConnected = 1001;
constexpr int kLogin405 = 1002;
constexpr int kLogin408 = 1003;
constexpr int kLoginOther = 9999;

struct Closed {
    PravikSession* session;
    int reason;
};

// Keeps values read from the header rather than the frame pointer, as tests look at them long
// after the callback has returned.
struct Frame {
    PravikSession* session;
    int channel;
    int length;
    uint32_t time;
};

// The four sessions on two selector threads, logging in the way the client
// does, with a syncher for the blocking calls.
class Harness : public IPravikSessionListener {
public:
    // Only the command session takes the interval, so it is the one that sends keep-alives.
    explicit Harness(int keepAliveMs = PravikLimits{}.keepAliveIntervalMs) : command(keepAliveMs) {
        first.start();
        second.start();
        command.setSelectorThread(&first);
        live.setSelectorThread(&first);
        task.setSelectorThread(&first);
        // Playback runs on the second thread while the other three share the first, so callbacks
        // can arrive on two threads at once.
        playback.setSelectorThread(&second);
    }

    ~Harness() {
        // Closed here, before the members are destroyed, so that no callback can reach a recorder
        // or the syncher after it is gone.
        command.close();
        live.close();
        playback.close();
        task.close();
        // The selectors go first: no session may be left registered.
        first.stop();
        second.stop();
    }

    void target(uint16_t port, const char* user = "admin", const char* password = "1234") {
        // Comes before the assignments, so that values of an earlier login are cleared without
        // losing the new ones.
        context.reset();
        context.host = "127.0.0.1";
        context.port = port;
        context.user = user;
        context.password = password;
    }

    // Opens a session and waits for its login. Returns -2 if open refuses at once, kNoAnswer if
    // the limit passes, and otherwise the value the listener gave to notify, where 0 is success.
    int blockingOpen(PravikSession& session, uint32_t id, int limitMs = kLimitMs) {
        // Prepared before open, because the answer arrives on a selector thread and may be there
        // before this thread starts to wait.
        syncher.prepare(static_cast<enCommand>(id));
        if (!session.open(&context, this)) return -2;
        int result = 0;
        if (!syncher.wait(static_cast<enCommand>(id), limitMs, &result)) {
            // Gives up the connection, so the session can be opened again. No close is reported to
            // the listener for it.
            session.close();
            return kNoAnswer;
        }
        return result;
    }

    int login(int limitMs = kLimitMs) { return blockingOpen(command, ImspLogin, limitMs); }

    // Sends one request on the command session and waits for its result. Unlike blockingOpen, it
    // leaves the connection open when the limit passes.
    int query(const IMSPRequest& request, enCommand id, int limitMs = kLimitMs) {
        syncher.prepare(id);
        command.sendRequest(request);
        int result = 0;
        return syncher.wait(id, limitMs, &result) ? result : kNoAnswer;
    }

    // The order matters: the login fetches the session id that the other three send. The first
    // result other than 0 ends the chain and is returned.
    int loginAll() {
        int r = login();
        if (r == 0) r = blockingOpen(task, SyncTaskLoginSession);
        if (r == 0) r = blockingOpen(live, SyncLiveLoginSession);
        if (r == 0) r = blockingOpen(playback, SyncPlaybackLoginSession);
        return r;
    }

    // Closes are reported from a selector thread, so a test has to wait for them instead of
    // reading the list at once.
    bool waitClosed(PravikSession* session, int reason) {
        return closes.waitForCount(
            1, [&](const Closed& c) { return c.session == session && c.reason == reason; }, kWait);
    }

    // Waits until exactly n frames have come on the session.
    bool waitFramesOn(PravikSession* session, size_t n) {
        return frames.waitFor(
            [&](const std::vector<Frame>& all) {
                // Compares with ==, so one frame too many makes the wait fail just as a missing
                // one does.
                return static_cast<size_t>(std::count_if(all.begin(), all.end(),
                                                         [&](const Frame& f) { return f.session == session; })) == n;
            },
            kWait);
    }

    size_t eventsOn(PravikSession* session) {
        return events.count([&](PravikSession* s) { return s == session; });
    }

    // ---- IPravikSessionListener ----
    void onClientSessionConnected(PravikSession* session) override {
        // A test that clears this flag sends its own login; a second one from here would disturb
        // it.
        if (!loginOnConnect) return;
        if (session == &command) {
            command.sendRequest(RequestLogin(context.user.c_str(), context.password.c_str()));
        } else {
            // The three sessions send the same request with the same session id and differ only in
            // this type.
            const char* type = session == &live ? "LiveSession" : session == &playback ? "PlayBackSession" : "Task";
            session->sendRequest(RequestLoginSession(context.sessionId.c_str(), type));
        }
    }

    void onClientSessionClosed(PravikSession* session, int reason) override {
        // Without this, blockingOpen would sit out its whole limit after a failed connect. Other
        // reasons wake nobody: a query whose connection is lost ends with kNoAnswer.
        if (reason == PravikSession::CloseNotConnected) {
            syncher.notify(static_cast<enCommand>(syncIdOf(session)), kNotConnected);
        }
        // Added after the notify, so a blocking open can return before the close is in the list.
        // Tests therefore use waitClosed.
        closes.add({session, reason});
    }

    void onClientSessionRecvStream(PravikSession* session, LPPravikStreamFrame frame) override {
        frames.add({session, frame->channel(), frame->payloadLength(), frame->time()});
    }

    void onClientSessionRecvImspResponse(PravikSession* session, IMSPResponse* r) override {
        const int code = r->resultCode();
        switch (r->command()) {
            case ImspLogin:
                // Stored before the notify, since the woken thread goes straight on to open
                // sessions that send this id.
                if (code == 200) context.sessionId = parseSessionID(r);
                syncher.notify(ImspLogin, code == 200   ? 0
                                          : code == 405 ? kLogin405
                                          : code == 408 ? kLogin408
                                                        : kLoginOther);
                break;
            case ImspLoginSession:
                // The three session logins share one answer command, so syncIdOf decides whose
                // wait ends. The stream session id is taken from playback's answer alone; the
                // search and record requests need it.
                if (session == &playback && code == 200) context.streamSessionId = parseStreamSessionID(r);
                syncher.notify(static_cast<enCommand>(syncIdOf(session)), code == 200 ? 0 : kRefused);
                break;
            case ImspDeviceInfo:
                // The values are stored only for a 200, and before the notify, so a query that
                // returns 0 can read them at once.
                if (code == 200) {
                    context.deviceInfo.cameraCount = parseCameraCapacity(r);
                    context.deviceInfo.audioCount = parseAudioCapacity(r);
                    context.deviceInfo.sensorCount = parseSensorCapacity(r);
                    context.deviceInfo.relayCount = parseRelayCapacity(r);
                    parseTimeZone(r, &context.deviceInfo.timeZone);
                }
                syncher.notify(ImspDeviceInfo, code == 200 ? 0 : kRefused);
                break;
            case ImspCameraInfo:
                if (code == 200) {
                    context.cameraInfo.ptz = parseSupportPTZ(r);
                    context.cameraInfo.assigned = parseCameraAssigned(r);
                    // snprintf cuts a name that is too long for the array and still terminates it.
                    std::snprintf(context.cameraInfo.name, sizeof context.cameraInfo.name, "%s",
                                  parseCameraName(r).c_str());
                }
                syncher.notify(ImspCameraInfo, code == 200 ? 0 : kRefused);
                break;
            case ImspCameraStatus:
                // Bit 0 means not assigned and bit 1 signal lost, so a camera with both gives 3
                // and a normal one 0.
                if (code == 200)
                    context.cameraStatus = (parseCameraNotAssigned(r) ? 1 : 0) | (parseSignalLost(r) ? 2 : 0);
                syncher.notify(ImspCameraStatus, code == 200 ? 0 : kRefused);
                break;
            case ImspSearchCommand:
                syncher.notify(ImspSearchCommand, code == 200 ? 0 : kRefused);
                break;
            case ImspGetRecordData:
                // A 200 does not end the wait: the data follows as record-status frames on the
                // task session, and an empty one marks the end. A refusal brings no frames, so it
                // has to end the wait here.
                if (code != 200) syncher.notify(ImspGetRecordData, kRefused);
                break;
            default:
                // Answers nobody waits for, such as those to keep-alives, are just counted.
                otherAnswers.update([](int& n) { ++n; });
                break;
        }
    }

    void onClientSessionRecvRecordStatus(PravikSession* session, LPPravikRecordStatusInfo frame) override {
        if (session != &task) return;
        // The empty frame comes after the data on the same connection, so the records are complete
        // when the waiting query returns.
        if (frame->statusLength() == 0) {
            syncher.notify(ImspGetRecordData, 0);
            return;
        }
        records.add({frame->time(), frame->kind(),
                     std::vector<uint8_t>(frame->status(), frame->status() + frame->statusLength())});
    }

    void onClientSessionRecvEvent(PravikSession* session, const uint8_t*) override { events.add(session); }

    void onClientSessionStreamDropped(PravikSession*, uint8_t) override {}

    // Gives the id under which a session's login is waited for. The command session uses ImspLogin
    // itself; the others need ids of their own because their answers all carry ImspLoginSession.
    uint32_t syncIdOf(PravikSession* session) const {
        if (session == &command) return ImspLogin;
        if (session == &live) return SyncLiveLoginSession;
        if (session == &playback) return SyncPlaybackLoginSession;
        return SyncTaskLoginSession;
    }

    // Declared before the sessions and so destroyed after them, since the sessions are given
    // pointers to these threads.
    SocketSelectorThread first;
    SocketSelectorThread second;
    PravikClientContext context;
    CommandSyncher syncher;
    PravikCommandSession command;
    PravikLiveSession live;
    PravikSearchSession playback;
    PravikTaskSession task;
    bool loginOnConnect = true;

    test_support::Recorder<Closed> closes;
    test_support::Recorder<Frame> frames;
    test_support::Recorder<peer::PravikRecordBlock> records;
    test_support::Recorder<PravikSession*> events;  // the session of each event
    test_support::Watched<int> otherAnswers{0};
};

class PravikSessionTest : public testing::Test {
protected:
    void startPeer(peer::PravikPeerConfig config = {}) {
        dvr = std::make_unique<peer::PravikPeer>(std::move(config));
        dvr->start();
    }
    void TearDown() override {
        // A test that has already stopped and released its peer, for instance because it expects a
        // fault, leaves dvr empty and is not checked again.
        if (dvr) {
            // By now the test's Harness is gone and its sessions are closed. The peer is stopped
            // before its faults are read, so no new ones can be added meanwhile.
            dvr->stop();
            // The message is built only if the expectation fails, so front() is not called on an
            // empty list.
            EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
        }
    }
    std::unique_ptr<peer::PravikPeer> dvr;
};

TEST_F(PravikSessionTest, LoginAndTheFourSessions) {
    startPeer();
    Harness h;
    h.target(dvr->port());
    ASSERT_EQ(h.loginAll(), 0);
    EXPECT_EQ(h.context.sessionId, "5F3A-0001");
    EXPECT_EQ(h.context.streamSessionId, "PB-77");
    EXPECT_TRUE(h.command.isConnect() && h.live.isConnect() && h.playback.isConnect() && h.task.isConnect());

    const auto login = dvr->requests("Login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].field("Name"), "admin");
    EXPECT_EQ(login[0].field("Password"), "1234");
    std::vector<std::pair<PravikConnection, std::string>> sessions;
    // The order can be fixed because loginAll waits for each answer before it opens the next
    // session.
    for (const auto& r : dvr->requests("LoginSession")) sessions.emplace_back(r.kind, r.field("SessionType"));
    const std::vector<std::pair<PravikConnection, std::string>> expected = {
        {PravikConnection::Task, "Task"},
        {PravikConnection::Live, "LiveSession"},
        {PravikConnection::Playback, "PlayBackSession"}};
    EXPECT_EQ(sessions, expected);
    EXPECT_TRUE(h.closes.empty());
}

TEST_F(PravikSessionTest, DeviceAndCameraAnswersAreRead) {
    startPeer();
    Harness h;
    h.target(dvr->port());
    ASSERT_EQ(h.login(), 0);
    IMSPRequest deviceInfo;
    deviceInfo.setCommand(ImspDeviceInfo);
    ASSERT_EQ(h.query(deviceInfo, ImspDeviceInfo), 0);
    EXPECT_EQ(h.context.deviceInfo.cameraCount, 4);
    EXPECT_EQ(h.context.deviceInfo.audioCount, 1);
    EXPECT_EQ(h.context.deviceInfo.sensorCount, 4);
    EXPECT_EQ(h.context.deviceInfo.relayCount, 2);
    // The bias is the number of minutes to add to local time to get UTC, so -540 stands for UTC+9.
    EXPECT_EQ(h.context.deviceInfo.timeZone.Bias, -540);
    EXPECT_EQ(h.context.deviceInfo.timeZone.DaylightBias, -60);
    EXPECT_EQ(h.context.deviceInfo.timeZone.StandardDate.wMonth, 10);
    EXPECT_EQ(h.context.deviceInfo.timeZone.StandardDate.wDay, 2);
    EXPECT_EQ(h.context.deviceInfo.timeZone.StandardDate.wHour, 2);
    EXPECT_EQ(h.context.deviceInfo.timeZone.StandardDate.wMinute, 30);

    ASSERT_EQ(h.query(RequestCameraInfo(0), ImspCameraInfo), 0);
    EXPECT_STREQ(h.context.cameraInfo.name, "Gate");
    EXPECT_EQ(h.context.cameraInfo.ptz, 1);
    ASSERT_EQ(h.query(RequestCameraStatus(1), ImspCameraStatus), 0);
    EXPECT_EQ(h.context.cameraStatus, 0);
    // The device reports four cameras, so channel 9 does not exist. The DVR answers with a
    // refusal, which is different from no answer at all.
    EXPECT_EQ(h.query(RequestCameraInfo(9), ImspCameraInfo), kRefused);
    EXPECT_EQ(dvr->requests("NCameraInfo").back().declaredEncoding, "utf-16");
}

TEST_F(PravikSessionTest, StreamsAndRecordDataArriveOnTheirSessions) {
    peer::PravikPeerConfig config;
    // One block with 3600 status bytes and one with a single byte, so both a long and a very short
    // frame cross the task session.
    config.recordBlocks = {{3600, 0, std::vector<uint8_t>(3600, 1)}, {86400, 5, {1}}};
    startPeer(config);
    Harness h;
    h.target(dvr->port());
    ASSERT_EQ(h.loginAll(), 0);

    h.command.sendRequest(RequestStartVideo(1, 0));
    ASSERT_TRUE(h.waitFramesOn(&h.live, 3));
    // Mask 0x5 selects channels 0 and 2. With three frames for each, six are expected on playback
    // below.
    h.command.sendRequest(RequestStartSearch(h.context.streamSessionId.c_str(), 0x5));
    ASSERT_EQ(
        h.query(RequestSearchCommand(h.context.streamSessionId.c_str(), PravikPlayForward, 51, 0), ImspSearchCommand),
        0);
    ASSERT_TRUE(h.waitFramesOn(&h.playback, 6));
    for (const Frame& f : h.frames.all()) {
        // The length is the payload without the 32-byte header.
        EXPECT_EQ(f.length, 48);
        if (f.session == &h.live) EXPECT_EQ(f.channel, 1);
        else EXPECT_TRUE(f.channel == 0 || f.channel == 2);
    }
    ASSERT_EQ(h.query(RequestRecordData(h.context.streamSessionId.c_str(), 0, 0, 86400, 0), ImspGetRecordData), 0);
    // Can be read without waiting: the query returned because of the empty frame that follows the
    // last record.
    const auto records = h.records.all();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].time, 3600u);
    EXPECT_EQ(records[0].status.size(), 3600u);
    EXPECT_EQ(records[1].kind, 5);
}

TEST_F(PravikSessionTest, AnswersSplitByteByByteAndInterleavedWithFrames) {
    peer::PravikPeerConfig config;
    config.splitWrites = true;
    config.interleaveEvents = true;
    // Differs from the three frames seen in the test above, and the wait on the live session below
    // counts on it.
    config.framesPerStart = 5;
    startPeer(config);
    Harness h;
    h.target(dvr->port());
    ASSERT_EQ(h.loginAll(), 0);
    IMSPRequest deviceInfo;
    deviceInfo.setCommand(ImspDeviceInfo);
    ASSERT_EQ(h.query(deviceInfo, ImspDeviceInfo), 0);
    EXPECT_EQ(h.context.deviceInfo.timeZone.Bias, -540);
    h.command.sendRequest(RequestStartVideo(2, 0));
    ASSERT_EQ(h.query(RequestSearchCommand(h.context.streamSessionId.c_str(), 0, 51, 0), ImspSearchCommand), 0);
    ASSERT_TRUE(h.waitFramesOn(&h.live, 5));
    // The lower bounds correspond to one event per answer or frame: login, device info and search
    // on the command session, the login and five frames on the live session.
    EXPECT_GE(h.eventsOn(&h.command), 3u);
    EXPECT_GE(h.eventsOn(&h.live), 6u);
    EXPECT_TRUE(h.closes.empty());
}

TEST_F(PravikSessionTest, KeepAliveGoesOutOnItsInterval) {
    startPeer();
    // 50 ms instead of the default interval, so that three keep-alives come within the wait.
    Harness h(50);
    h.target(dvr->port());
    ASSERT_EQ(h.login(), 0);
    ASSERT_TRUE(dvr->waitForCommand("KeepAlive", 3, kWait));
    EXPECT_TRUE(h.otherAnswers.waitFor([](int answers) { return answers >= 3; }, kWait)) << "the DVR answers them";
}

TEST_F(PravikSessionTest, LoginRefusalsEndWithTheirResult) {
    struct Case {
        std::optional<int> scripted;
        const char* password;
        int expected;
    };
    // Three refusals are scripted. In the last case the peer itself turns down the wrong password,
    // and the result is the same as for an unlisted code.
    const Case cases[] = {{405, "1234", kLogin405},
                          {408, "1234", kLogin408},
                          {500, "1234", kLoginOther},
                          {std::nullopt, "wrong", kLoginOther}};
    for (const Case& c : cases) {
        startPeer();
        if (c.scripted) {
            peer::PravikScript refusal;
            refusal.result = *c.scripted;
            dvr->script("Login", refusal);
        }
        Harness h;
        h.target(dvr->port(), "admin", c.password);
        EXPECT_EQ(h.login(), c.expected);
        // Each round has its own peer, so its faults are checked here; TearDown would see only the
        // last one.
        dvr->stop();
        EXPECT_TRUE(dvr->faults().empty());
        dvr.reset();
    }
}

TEST_F(PravikSessionTest, ASilentDvrEndsTheWaitAtTheLimit) {
    startPeer();
    peer::PravikScript silence;
    // The peer takes the request but sends no answer, so the connection stays up and only the time
    // limit can end the wait.
    silence.mute = true;
    dvr->script("Login", silence);
    Harness h;
    h.target(dvr->port());
    EXPECT_EQ(h.login(200), kNoAnswer);
    EXPECT_EQ(dvr->requests("Login").size(), 1u);
    // The session closed on request: reopening it works, and nothing was reported.
    dvr->script("Login", peer::PravikScript{});
    EXPECT_EQ(h.login(), 0);
    EXPECT_TRUE(h.closes.empty());
}

TEST_F(PravikSessionTest, ADroppedCommandConnectionClosesWithReasonFour) {
    startPeer();
    Harness h;
    h.target(dvr->port());
    ASSERT_EQ(h.login(), 0);
    // Half a frame waits in the session when the DVR drops the connection.
    const auto frame = peer::pravikwire::streamFrame(0, 1, 0, {});
    // 12 of the 32 header bytes: enough for the parser to recognise a frame, but not to finish it.
    ASSERT_TRUE(dvr->sendRaw(PravikConnection::Command, std::vector<uint8_t>(frame.begin(), frame.begin() + 12)));
    ASSERT_TRUE(dvr->dropConnection(PravikConnection::Command));
    ASSERT_TRUE(h.waitClosed(&h.command, PravikSession::CloseConnectionLost));
    EXPECT_FALSE(h.command.isConnect());
    // A new connection starts with a fresh parser.
    EXPECT_EQ(h.login(), 0);
}

TEST_F(PravikSessionTest, AConnectionDroppedInsteadOfAnAnswerEndsWithReasonFour) {
    startPeer();
    peer::PravikScript drop;
    drop.closeInstead = true;
    dvr->script("NDeviceInfo", drop);
    Harness h;
    h.target(dvr->port());
    ASSERT_EQ(h.login(), 0);
    IMSPRequest deviceInfo;
    deviceInfo.setCommand(ImspDeviceInfo);
    // A lost connection does not wake the waiting query, so it runs to its limit. 300 ms keeps the
    // test short.
    EXPECT_EQ(h.query(deviceInfo, ImspDeviceInfo, 300), kNoAnswer);
    EXPECT_TRUE(h.waitClosed(&h.command, PravikSession::CloseConnectionLost));
}

TEST_F(PravikSessionTest, ARefusedConnectionIsReasonOne) {
    // A port on which nothing listens any more.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes bind choose a free one; getsockname then reads it back. The
    // socket does not listen and is closed, so a connection to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);

    Harness h;
    // sin_port is in network byte order, while target takes the number in host order.
    h.target(ntohs(addr.sin_port));
    // The result comes from the close callback, well before the login limit.
    EXPECT_EQ(h.login(), kNotConnected);
    ASSERT_TRUE(h.waitClosed(&h.command, PravikSession::CloseNotConnected));
    EXPECT_EQ(h.closes.size(), 1u);
}

TEST_F(PravikSessionTest, ImpossibleFrameLengthsCloseTheSession) {
    // The second value exceeds what may be skipped once the 32 header bytes are added to it.
    const int32_t lengths[] = {-1, static_cast<int32_t>(kMaxSkipBytes)};
    for (int32_t length : lengths) {
        startPeer();
        Harness h;
        h.target(dvr->port());
        ASSERT_EQ(h.login(), 0);
        ASSERT_EQ(h.blockingOpen(h.live, SyncLiveLoginSession), 0);
        // Built with an empty payload; the loop then overwrites bytes 8 to 11, lowest byte first,
        // so just the announced length is wrong.
        auto header = peer::pravikwire::streamFrame(0, 1, 0, {});
        for (int i = 0; i < 4; ++i)
            header[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
        ASSERT_TRUE(dvr->sendRaw(PravikConnection::Live, header));
        EXPECT_TRUE(h.waitClosed(&h.live, PravikSession::CloseConnectionLost)) << length;
        EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Live, kWait));
        // The failure stays with the session that received the frame.
        EXPECT_TRUE(h.command.isConnect());
        dvr->stop();
        dvr.reset();
    }
}

TEST_F(PravikSessionTest, ARequestQueuedWhileConnectingGoesOutOnceConnected) {
    startPeer();
    Harness h;
    // Set before open, since the connected callback reads it on the selector thread.
    h.loginOnConnect = false;
    h.target(dvr->port());
    h.syncher.prepare(ImspLogin);
    ASSERT_TRUE(h.command.open(&h.context, &h));
    h.command.sendRequest(RequestLogin("admin", "1234"));
    // Starts at -1, so the 0 expected below must have been written by the wait.
    int result = -1;
    ASSERT_TRUE(h.syncher.wait(ImspLogin, kLimitMs, &result));
    EXPECT_EQ(result, 0);
}

TEST_F(PravikSessionTest, CloseIsQuietAndCanBeRepeated) {
    startPeer();
    Harness h;
    h.target(dvr->port());
    ASSERT_EQ(h.login(), 0);
    h.command.close();
    h.command.close();
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Command, kWait));
    EXPECT_EQ(h.login(), 0) << "open waits until the closed session is idle";
    // This session has neither been opened nor given a selector thread, and close has to cope with
    // that.
    PravikLiveSession idle;
    idle.close();
    EXPECT_TRUE(h.closes.empty());
}

TEST_F(PravikSessionTest, ManyQueuedRequestsGoOutWholeAndInOrder) {
    startPeer();
    Harness h;
    h.target(dvr->port());
    ASSERT_EQ(h.login(), 0);
    // Far more than a socket takes at once: writes end part-way and resume.
    constexpr int kRequests = 4000;
    for (int i = 0; i < kRequests; ++i) h.command.sendRequest(RequestPtz(i % 16, "PTZMove", 1, (i % 8) * 45));
    IMSPRequest deviceInfo;
    deviceInfo.setCommand(ImspDeviceInfo);
    // Sent last on the same connection, so its answer shows that the DVR has read the 4000
    // requests before it.
    ASSERT_EQ(h.query(deviceInfo, ImspDeviceInfo), 0);
    const auto ptz = dvr->requests("NPTZCommand");
    ASSERT_EQ(ptz.size(), static_cast<size_t>(kRequests));
    for (int i = 0; i < kRequests; ++i) {
        // The value runs through 0, 45 and so on up to 315 and starts again. A lost, doubled or
        // swapped request shifts the pattern and fails at its index.
        ASSERT_EQ(ptz[static_cast<size_t>(i)].field("Command"), std::to_string((i % 8) * 45)) << i;
    }
}

// A camera query with the wrong root element: the DVR refuses the request and
// drops the connection.
class MisshapenCameraInfo : public IMSPRequest {
public:
    // The command is the usual one for a camera query; the root name given below is what the DVR
    // objects to.
    MisshapenCameraInfo() { setCommand(ImspCameraInfo); }
    void buildContent() override {
        buildXml("CameraInfo", "utf-16", [](TiXmlElement* root) { addNumber(root, "ChannelNo", 0); });
    }
};

TEST_F(PravikSessionTest, TheDvrDropsAConnectionThatSendsAMisshapenRequest) {
    startPeer();
    Harness h;
    h.target(dvr->port());
    ASSERT_EQ(h.login(), 0);
    h.command.sendRequest(MisshapenCameraInfo());
    EXPECT_TRUE(h.waitClosed(&h.command, PravikSession::CloseConnectionLost));
    dvr->stop();
    const auto faults = dvr->faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("root of NCameraInfo"), std::string::npos) << faults[0];
    // The fault was expected, so the peer is released before TearDown can report it as a failure.
    dvr.reset();
}

TEST(PravikChannelMasks, WordsReportTheBitsThatChanged) {
    PravikLiveSession live;
    // The first argument selects a word of 32 channels: bit 0 of word 1 is channel 1 * 32 + 0 =
    // 32.
    EXPECT_EQ(live.setMainChannels(1, 0x1), 0x1u);
    EXPECT_TRUE(live.isMainChannelOn(32));
    EXPECT_FALSE(live.isMainChannelOn(0));
    // Setting the same mask again changes no bit, so the result is 0.
    EXPECT_EQ(live.setMainChannels(1, 0x1), 0u);
    EXPECT_EQ(live.setSubChannels(0, 0x6), 0x6u);
    // The result is old XOR new: 0x6 ^ 0x3 = 0x5, as channel 0 goes on and channel 2 goes off
    // while channel 1 stays on.
    EXPECT_EQ(live.setSubChannels(0, 0x3), 0x5u);
    EXPECT_TRUE(live.isSubChannelOn(1));
    EXPECT_FALSE(live.isSubChannelOn(64));
    // Word 2 would start at channel 64, which is past the two words in use; the call reports no
    // change.
    EXPECT_EQ(live.setMainChannels(2, 0xFF), 0u);
    PravikSearchSession search;
    EXPECT_EQ(search.setChannels(0, 0xC), 0xCu);
    EXPECT_EQ(search.setChannels(0, 0xD), 0x1u);
    // 0xD has bits 0, 2 and 3 set, so channel 1 is off.
    EXPECT_TRUE(search.isChannelOn(0) && search.isChannelOn(3) && !search.isChannelOn(1));
}

}  // namespace
