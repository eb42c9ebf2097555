/*
 * Runs ClientFacade against a simulated DVR, LegacyPeer, over real loopback sockets.
 * RecordingFacade turns each hook into a line of text; the tests connect, wait for such a line and
 * then compare the list or query the facade. A Script set on the peer before a connect decides how
 * the DVR behaves: refusals, faulty frames, odd options or silence. Hooks arrive asynchronously,
 * so a test has to wait for an event before it relies on its effects. Most tests end by asking the
 * peer whether the client broke the protocol.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "networkkit/protocol/ClientFacade.h"
#include "simulators/legacy/LegacyPeer.h"
#include "tests/support/Recorder.h"
#include "tests/support/ScopedAliveChecker.h"

namespace {

using namespace std::chrono_literals;
using legacypeer::Fault;
using legacypeer::LegacyPeer;
using legacypeer::Refusal;
using legacypeer::Script;

// A client facade that needs one profile and records its hooks in order.
class RecordingFacade : public ClientFacade {
public:
    // The 2 is the number of channels: a third connect at the same time gets -1.
    RecordingFacade(int profile, Dispatcher* dispatcher) : ClientFacade(2, dispatcher), _profile(profile) {}
    // Shuts down while the overrides and recorders still exist; once this destructor has ended,
    // virtual calls no longer reach this class. For the fixture's facades it is the second
    // shutdown, as the fixture has already called it.
    ~RecordingFacade() override { shutdown(); }

    void connected(int handle, void*) override { note("connected", handle); }
    void loginSucceeded(int handle, const LoginResponse*) override {
        // Recorded before the event: a test woken by the event reads the login infos at once and
        // must find this one there.
        noteLoginInfo(handle);
        note("loginSucceeded", handle);
    }
    void loginFailed(int handle, const LoginResponse* r) override {
        noteLoginInfo(handle);
        note("loginFailed " + std::to_string(r->responseCode()), handle);
    }
    void finReceived(int handle, const FinOption* fin) override {
        note("fin " + std::to_string(fin->code()) + " " + fin->text() + " " + std::to_string(fin->value()), handle);
    }
    void remoteSystemInfoReceived(int handle, const RemoteSystemInfo* info) override {
        note("systemInfo " + std::to_string(info->value(0)), handle);
    }
    void productInfoReceived(int handle, const ProductInfo* p) override {
        note("product " + std::to_string(p->productCode()), handle);
    }
    void productVersionReceived(int handle, const ProductVersion* v) override {
        // The hook is also called when the DVR sent no version, with null in place of the object.
        note(v == nullptr ? "version none" : "version", handle);
    }
    void oemInfoReceived(int handle, const RemoteOemInfo* oem) override {
        note(std::string("oem ") + oem->makerName(), handle);
    }
    void syncOptionsReceived(int handle, const SyncOptionList*) override { note("syncOptions", handle); }
    void hddSmartInfoReceived(int handle, const HddSmartInfoOption* disks) override {
        note("disks " + std::to_string(disks->count()), handle);
    }
    void disconnected(int handle, IDisconnectionReason* reason, void*) override {
        note("disconnected " + std::to_string(reason->code()), handle);
    }
    // After the base: the handle is unmapped and the channel free again.
    void sessionDisconnected(CommonSession* session, IDisconnectionReason* reason) override {
        // The base must run first. Tests take "released" as the sign that the handle is unknown
        // and the channel can be connected again.
        ClientFacade::sessionDisconnected(session, reason);
        note("released", 0);
    }
    // The one condition this facade sets. A DVR port that does not offer the profile ends the
    // connection with reason 305.
    bool validateProfile(const ProfileList* profiles) override { return profiles->hasProfile(_profile); }
    // Accepts any product, so an ending with 306 does not come from this hook.
    bool validateProduct(const ProductInfo*) override { return true; }
    ClientPacketAnalyzer* packetAnalyzer() override { return &_analyzer; }

    // Compares the whole text, so codes have to match as well: "disconnected 312" is not met by
    // "disconnected 308". The result is false if the time runs out.
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout = 10s) {
        return _events.waitForCount(
            1, [&](const std::string& e) { return e == event; }, timeout);
    }
    std::vector<std::string> events() { return _events.all(); }
    // "name/password" of the login info as each login's answer arrived.
    std::vector<std::string> loginInfos() { return _loginInfos.all(); }

    // Holds still the moment a handle is mapped while its session is
    // released: a fresh handle for a free channel, until unmap.
    int mapReleasedChannel(int channel) {
        // The counter is drawn and the map changed under the facade's own mutex, as its threads
        // may use the map meanwhile.
        LocalMutex lock(_mutex);
        const int handle = nextHandle();
        _handleMap.add(channel, handle);
        return handle;
    }
    void unmap(int channel) {
        LocalMutex lock(_mutex);
        _handleMap.remove(channel);
    }

private:
    // The handle is left out of the text. Handles depend on what the process did before, and
    // without them the tests can compare fixed strings.
    void note(const std::string& event, int) { _events.add(event); }
    void noteLoginInfo(int handle) {
        const LoginInfo* info = loginInfo(handle);
        // Tells a missing info, "none", from one whose password is empty, such as "admin/".
        _loginInfos.add(info == nullptr ? "none" : std::string(info->name()) + "/" + info->password());
    }

    int _profile;
    ClientPacketAnalyzer _analyzer;
    test_support::Recorder<std::string> _events;
    test_support::Recorder<std::string> _loginInfos;
};

ConnectionInfo at(uint16_t port, const std::string& password = "1234") {
    ConnectionInfo info;
    info.address = "127.0.0.1";
    info.port = port;
    info.userName = "admin";
    info.password = password;
    return info;
}

// Three facades, one for each port of the DVR, each on its own dispatcher. Members are destroyed
// in reverse order, so the facades go before the dispatchers they point to, and the alive settings
// stay in force until last.
class ClientFacadeTest : public ::testing::Test {
protected:
    ClientFacadeTest() {
        for (auto* facade : {&live, &playback, &setup}) {
            facade->startup();
        }
    }
    ~ClientFacadeTest() override {
        // The facades are shut down while the peer still runs, so their connections end from the
        // client's side first.
        for (auto* facade : {&live, &playback, &setup}) {
            facade->shutdown();
        }
        peer.stop();
    }

    // Compared with an empty list rather than tested for emptiness, so that a failure prints the
    // violations themselves.
    void expectNoViolations() { EXPECT_EQ(peer.violations(), std::vector<std::string>{}); }

    // Shortens the waits for all tests here: a login without an answer is given up after 500 ms.
    test_support::ScopedAliveChecker alive{{.passPeriodMs = 20, .loginTimeoutMs = 500}};
    LegacyPeer peer;
    // One spare context each: a reconnect may come before the old one is reset.
    SelectDispatcher liveDispatcher{3, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    SelectDispatcher playbackDispatcher{3, "Playback Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    SelectDispatcher setupDispatcher{3, "Setup Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    // The profile numbers 1, 2 and 3 follow the port order: port() is live, port() + 1 playback
    // and port() + 2 setup.
    RecordingFacade live{1, &liveDispatcher};
    RecordingFacade playback{2, &playbackDispatcher};
    RecordingFacade setup{3, &setupDispatcher};
};

// The counter belongs to the process and other tests draw from it: the first
// draw is made in a process of its own, started afresh.
TEST(HandleCounter, FirstHandleOfTheProcessIs1000) {
    // The threadsafe style starts the test program anew for the statement, so the counter is
    // untouched there. The fast style would only fork and inherit the draws made so far.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int first = CommonFacade::nextHandle();
            const int second = CommonFacade::nextHandle();
            std::fprintf(stderr, "%d %d\n", first, second);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^1000 1001\n$");
}

TEST_F(ClientFacadeTest, HandshakeOnAllThreePorts) {
    // Uses up one handle to learn where the shared counter stands; the next three connects must
    // take the numbers right after it.
    const int before = CommonFacade::nextHandle();
    const int h1 = live.connect(at(peer.port()), nullptr);
    const int h2 = playback.connect(at(peer.port() + 1), nullptr);
    const int h3 = setup.connect(at(peer.port() + 2), nullptr);
    EXPECT_EQ(h1, before + 1) << "handles are shared by all facades";
    EXPECT_EQ(h2, h1 + 1);
    EXPECT_EQ(h3, h2 + 1);
    for (auto* facade : {&live, &playback, &setup}) {
        ASSERT_TRUE(facade->waitFor("loginSucceeded"));
    }
    // The full list in order: what the DVR says about itself arrives before loginSucceeded, so a
    // client may use it from that event on.
    EXPECT_EQ(live.events(), (std::vector<std::string>{"connected", "systemInfo 16", "product 1008", "version none",
                                                       "oem SimOEM", "syncOptions", "loginSucceeded"}));
    EXPECT_EQ(live.connectionState(h1), ConnectionState::CONNECTED);
    EXPECT_EQ(live.userName(h1), "admin");
    // An option the DVR sent can be looked up later; one it did not send gives null, not an
    // exception.
    ASSERT_NE(live.syncOption(h1, ISyncOption::ENCRYPTION_KEY), nullptr);
    EXPECT_EQ(live.syncOption(h1, ISyncOption::REMOTE_AUDIO_INFO), nullptr);

    live.disconnect(h1);
    // Waiting for "disconnected" would be too early, as the handle is unmapped only after that
    // hook. The exception expected below depends on it.
    ASSERT_TRUE(live.waitFor("released"));
    // Index 7 is the entry right after the seven listed above; 0 is the reason for a disconnect
    // the client asked for.
    EXPECT_EQ(live.events()[7], "disconnected 0");
    EXPECT_THROW(live.sendPacket(h1, nullptr, nullptr, 0, 1), InvalidSessionHandleException);
    live.disconnect(h1);  // unknown now: nothing happens
    expectNoViolations();
}

TEST_F(ClientFacadeTest, BothEndsOfALiveConnection) {
    const int handle = live.connect(at(peer.port()), nullptr);
    ASSERT_TRUE(live.waitFor("loginSucceeded"));
    const SocketAddress local = live.localAddress(handle);
    const SocketAddress remote = live.remoteAddress(handle);
    ASSERT_FALSE(local.isUnresolved());
    ASSERT_FALSE(remote.isUnresolved());
    EXPECT_STREQ(remote.ipAddress(), "127.0.0.1");
    EXPECT_EQ(static_cast<uint16_t>(remote.port()), peer.port());
    EXPECT_STREQ(local.ipAddress(), "127.0.0.1");
    EXPECT_NE(local.port(), 0);
    // The local port is picked by the system for this connection and must not be the DVR's.
    EXPECT_NE(local.port(), remote.port());
    // The session itself answers the same.
    CommonSession* session = live.sessionByHandle(handle);
    EXPECT_EQ(session->localAddress().port(), local.port());
    EXPECT_EQ(session->remoteAddress().port(), remote.port());

    live.disconnect(handle);
    ASSERT_TRUE(live.waitFor("released"));
    // Once the channel is released the addresses are refused like any other query by handle; they
    // are not kept from the last connection.
    EXPECT_THROW(live.localAddress(handle), InvalidSessionHandleException);
    EXPECT_THROW(live.remoteAddress(handle), InvalidSessionHandleException);
    expectNoViolations();
}

TEST_F(ClientFacadeTest, ScriptedRefusalsEndWithTheirReasons) {
    const struct {
        const char* name;
        Refusal refusal;
        // Offset from the live port. With 1 this live facade, which needs profile 1, reaches the
        // playback port and finds its profile missing.
        int port;
        const char* end;
    } cases[] = {
        {"wrong password", Refusal::WrongPassword, 0, "disconnected 308"},
        {"channel full", Refusal::ChannelFull, 0, "disconnected 313"},
        {"no product", Refusal::BadProduct, 0, "disconnected 306"},
        {"wrong descriptor", Refusal::WrongDescriptor, 0, "disconnected 304"},
        {"no key", Refusal::NoKey, 0, "disconnected 304"},
        {"profile of another port", Refusal::None, 1, "disconnected 305"},
    };
    for (const auto& c : cases) {
        // A fresh dispatcher and facade for each case, so that the event list starts empty. The
        // dispatcher is declared first because it has to outlive the facade.
        SelectDispatcher dispatcher{3, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
        RecordingFacade facade(1, &dispatcher);
        facade.startup();
        Script script;
        script.refusal = c.refusal;
        peer.setScript(script);
        // Even a login that will be refused returns a valid handle: connect only starts the work,
        // and the refusal arrives later through the hooks.
        ASSERT_GE(facade.connect(at(static_cast<uint16_t>(peer.port() + c.port)), nullptr), 1000) << c.name;
        ASSERT_TRUE(facade.waitFor("released")) << c.name;
        const auto events = facade.events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "loginSucceeded"), 0) << c.name;
        const auto end = std::find(events.begin(), events.end(), c.end);
        ASSERT_NE(end, events.end()) << c.name;
        if (c.refusal == Refusal::WrongPassword) {
            // A wrong password is the case with two reports: loginFailed with the DVR's code comes
            // directly before the disconnection.
            EXPECT_EQ(*(end - 1), "loginFailed 2");
        }
    }
    expectNoViolations();
}

// One option as it goes over the wire: id, body length in two bytes with the high byte first,
// body. rawOption(4, "abc") gives 04 00 03 and the three letters.
std::string rawOption(int id, const std::string& body) {
    return std::string{static_cast<char>(id), static_cast<char>(body.size() >> 8), static_cast<char>(body.size())} +
           body;
}

// A descriptive option the client cannot keep is left out and the login goes
// on; an unreadable option the login needs still refuses it.
TEST_F(ClientFacadeTest, UnreadableSyncOptionsRefuseOnlyWhenTheLoginNeedsThem) {
    const struct {
        const char* name;
        int disks;
        // Options sent in addition to the normal ones. Bodies with zero bytes are given an
        // explicit length, or the string would end at the first zero. In the web setup row the
        // text claims 9 bytes and only the 4 of "http" follow; seventeen profiles are a count byte
        // and 17 * 3 = 51 bytes.
        std::string extra;
        const char* end;
        // Whether the disk texts survive: eight are kept, while with nine the whole option is
        // dropped rather than cut to eight.
        bool keepsDisks;
    } cases[] = {
        {"nine disk texts", 9, "", "loginSucceeded", false},
        {"eight disk texts", 8, "", "loginSucceeded", true},
        {"version without its second text", 0, rawOption(21, std::string("\x00\x01v\x00", 4)), "loginSucceeded", false},
        {"web setup text longer than its body", 0, rawOption(26, std::string("\x00\x09http", 6)), "loginSucceeded",
         false},
        {"seventeen profiles", 0, rawOption(1, std::string(1, 17) + std::string(51, '\1')), "disconnected 304", false},
        {"product cut short", 0, rawOption(2, std::string("\x02\x00\x00", 3)), "disconnected 304", false},
        {"three key bytes", 0, rawOption(4, "abc"), "disconnected 304", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectDispatcher dispatcher{3, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
        RecordingFacade facade(1, &dispatcher);
        facade.startup();
        Script script;
        for (int i = 0; i < c.disks; ++i) {
            script.diskTexts.push_back("disk " + std::to_string(i) + " healthy");
        }
        script.extraSyncOptions = c.extra;
        peer.setScript(script);
        const int handle = facade.connect(at(peer.port()), nullptr);
        ASSERT_GE(handle, 1000);
        ASSERT_TRUE(facade.waitFor(c.end));
        const auto events = facade.events();
        if (std::string(c.end) == "loginSucceeded") {
            EXPECT_EQ(facade.connectionState(handle), ConnectionState::CONNECTED);
            // A dropped option looks to the caller as if it had never been sent: the lookup gives
            // null.
            EXPECT_EQ(facade.syncOption(handle, ISyncOption::HDD_SMART_INFO) != nullptr, c.keepsDisks);
            EXPECT_EQ(std::count(events.begin(), events.end(), "disks 8"), c.keepsDisks ? 1 : 0);
            facade.disconnect(handle);
            ASSERT_TRUE(facade.waitFor("released"));
        } else {
            EXPECT_EQ(std::count(events.begin(), events.end(), "loginSucceeded"), 0);
            // The refusal comes before the list is handed on, so the facade never sees half-read
            // options.
            EXPECT_EQ(std::count(events.begin(), events.end(), "syncOptions"), 0);
        }
    }
    expectNoViolations();
}

TEST_F(ClientFacadeTest, SilentDvrFailsAfterTheLoginDeadline) {
    Script script;
    script.fault = Fault::SilentAfterAccept;
    peer.setScript(script);
    const int handle = live.connect(at(peer.port()), nullptr);
    ASSERT_GE(handle, 1000);
    // The 500 ms deadline of the fixture applies, well inside the 10 seconds waitFor allows.
    ASSERT_TRUE(live.waitFor("disconnected 312"));
    EXPECT_EQ(live.events().front(), "connected");
    // Arguments are port offset, request type, count and time limit. Type 1 is the sync, which the
    // client sends without waiting for the silent DVR to speak first.
    ASSERT_TRUE(peer.waitForRequest(0, 1, 1, 5s)) << "the client still sent its sync";
}

TEST_F(ClientFacadeTest, FaultyFramesCloseWith303AndSlowDeliveryStillLogsIn) {
    const struct {
        Fault fault;
        // Bad content ends the connection with 303. Delivery in single bytes is no error: the
        // client has to put the frames together and still log in.
        const char* end;
    } cases[] = {{Fault::BadMagic, "disconnected 303"},
                 {Fault::HugeSize, "disconnected 303"},
                 {Fault::ByteByByte, "loginSucceeded"}};
    for (const auto& c : cases) {
        SelectDispatcher dispatcher{3, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
        RecordingFacade facade(1, &dispatcher);
        facade.startup();
        Script script;
        script.fault = c.fault;
        peer.setScript(script);
        ASSERT_GE(facade.connect(at(peer.port()), nullptr), 1000);
        EXPECT_TRUE(facade.waitFor(c.end)) << c.end;
    }
    expectNoViolations();
}

TEST_F(ClientFacadeTest, FinUnknownTypesAndKeepAlives) {
    const int handle = live.connect(at(peer.port()), nullptr);
    ASSERT_TRUE(live.waitFor("loginSucceeded"));
    peer.sendFin(0, -3, "going away now please", 7);
    // The text is cut to 15 characters, "going away now " with its last space; the second space is
    // the separator written by the recorder.
    ASSERT_TRUE(live.waitFor("fin -3 going away now  7"));
    peer.sendUnknownType(0, 0x999);
    // The first unknown-type answer is for the camera table the DVR sends
    // on its live port after login.
    ASSERT_TRUE(peer.waitForRequest(0, 9, 2, 5s));
    const auto requests = peer.requests(0);
    // The answer names the unknown type with its high byte first, 0x999 as 09 99, followed by two
    // zero bytes.
    EXPECT_EQ(requests.back().payload, std::string("\x09\x99\x00\x00", 4));
    peer.sendAliveRequest(0);
    // Type 7 is the alive message. The request from the DVR is answered with one of the same type,
    // whose payload begins with FF.
    ASSERT_TRUE(peer.waitForRequest(0, 7, 1, 5s));
    EXPECT_EQ(peer.requests(0).back().payload, std::string("\xFF\x00\x00\x00", 4));
    EXPECT_EQ(live.connectionState(handle), ConnectionState::CONNECTED);
    expectNoViolations();
}

TEST_F(ClientFacadeTest, KeepAlivesFlowWithAndWithoutOption13) {
    // Replaces the fixture's settings before the first connect. The login gets 5 seconds here, and
    // the short intervals let several alive rounds pass within the test.
    alive.set({.passPeriodMs = 20,
               .silenceMs = 200,
               .requestSpacingMs = 200,
               .silenceLimitMs = 2000,
               .olderPeerIntervalMs = 150,
               .loginTimeoutMs = 5000});

    Script older;
    older.newAliveCheck = false;
    peer.setScript(older);
    ASSERT_GE(live.connect(at(peer.port()), nullptr), 1000);
    ASSERT_TRUE(live.waitFor("loginSucceeded"));
    // An older DVR gets periodic requests and answers them.
    ASSERT_TRUE(peer.waitForRequest(0, 7, 3, 10s));

    // Back to the default behaviour for the playback connection made next; the live connection
    // stays up alongside it.
    peer.setScript(Script());
    ASSERT_GE(playback.connect(at(peer.port() + 1), nullptr), 1000);
    ASSERT_TRUE(playback.waitFor("loginSucceeded"));
    // A newer DVR that says nothing is asked after the silence and, as it
    // answers, stays connected.
    ASSERT_TRUE(peer.waitForRequest(1, 7, 2, 10s));
    const auto playbackEvents = playback.events();
    // 312 is the code a silent DVR also gets at login; here it would mean that answered requests
    // were not counted as a sign of life.
    EXPECT_EQ(std::count(playbackEvents.begin(), playbackEvents.end(), "disconnected 312"), 0);
    const auto liveEvents = live.events();
    EXPECT_EQ(std::count(liveEvents.begin(), liveEvents.end(), "disconnected 312"), 0);
    expectNoViolations();
}

TEST_F(ClientFacadeTest, ChannelsAreReusedOnlyAfterTheirDisconnection) {
    const int first = live.connect(at(peer.port()), nullptr);
    const int second = live.connect(at(peer.port()), nullptr);
    ASSERT_GE(first, 1000);
    ASSERT_GE(second, 1000);
    // A full facade is reported by the return value, not by an exception.
    EXPECT_EQ(live.connect(at(peer.port()), nullptr), -1) << "both channels are taken";
    ASSERT_TRUE(peer.waitForLogins(2, 10s));
    live.disconnect(first);
    // The channel is free only after the release; a connect right after disconnect could still
    // find both taken.
    ASSERT_TRUE(live.waitFor("released"));
    const int third = live.connect(at(peer.port()), nullptr);
    // The freed channel gets a new, higher handle, so the first handle cannot reach the new
    // connection by mistake.
    EXPECT_GT(third, second);
    ASSERT_TRUE(peer.waitForLogins(3, 10s));
    expectNoViolations();
}

// The login info of a connection names its user; the password is wiped once
// the login request is written, so by the login's answer, whatever it is,
// the info holds the user name alone.
TEST_F(ClientFacadeTest, LoginInfoHoldsTheUserNameOnceTheLoginIsSent) {
    const struct {
        const char* name;
        Refusal refusal;
        const char* answer;
    } cases[] = {
        {"accepted", Refusal::None, "loginSucceeded"},
        {"wrong password", Refusal::WrongPassword, "loginFailed 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectDispatcher dispatcher{3, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
        RecordingFacade facade(1, &dispatcher);
        facade.startup();
        Script script;
        script.refusal = c.refusal;
        peer.setScript(script);
        const int handle = facade.connect(at(peer.port()), nullptr);
        ASSERT_GE(handle, 1000);
        ASSERT_TRUE(facade.waitFor(c.answer));
        // Nothing follows the slash, so the password was already gone when the answer came. The
        // single entry also shows that exactly one answer was reported.
        EXPECT_EQ(facade.loginInfos(), std::vector<std::string>{"admin/"});
        if (c.refusal == Refusal::None) {
            const LoginInfo* info = facade.loginInfo(handle);
            ASSERT_NE(info, nullptr);
            EXPECT_STREQ(info->name(), "admin");
            EXPECT_STREQ(info->password(), "");
            // The facade hands out the session's own object, not a copy. It is gone once the
            // session is released, as the last check of the loop shows, so the pointer must not be
            // kept longer than the connection.
            EXPECT_EQ(facade.sessionByHandle(handle)->loginInfo(), info) << "the session's own";
            // Only an accepted login has to be ended by hand; a refused one disconnects by itself
            // and is released too.
            facade.disconnect(handle);
        }
        ASSERT_TRUE(facade.waitFor("released"));
        EXPECT_THROW(facade.loginInfo(handle), InvalidSessionHandleException);
        EXPECT_THROW(facade.loginInfo(-1), InvalidSessionHandleException);
        // The session object belongs to the channel and outlives the connection, so it can still
        // be asked; it just has no info left.
        EXPECT_EQ(facade.sessionAt(0)->loginInfo(), nullptr) << "released";
    }
    expectNoViolations();
}

TEST_F(ClientFacadeTest, LoginInfoIsNullWhileTheSessionIsReleased) {
    CommonSession* session = live.sessionAt(0);
    ASSERT_TRUE(session->isReleased());
    EXPECT_EQ(session->loginInfo(), nullptr);
    // A handle still mapped to a released session is known, but has no info.
    const int stale = live.mapReleasedChannel(0);
    EXPECT_EQ(live.loginInfo(stale), nullptr);
    // For the same stale handle userName gives an empty string instead of null, so its callers
    // need no null check.
    EXPECT_EQ(live.userName(stale), "");
    // Has to happen before the connect below, which uses the same channel 0 and maps its own
    // handle to it.
    live.unmap(0);
    EXPECT_THROW(live.loginInfo(stale), InvalidSessionHandleException);

    // Bound to a connection, the session has it from the connect on.
    const int handle = live.connect(at(peer.port()), nullptr);
    ASSERT_GE(handle, 1000);
    // With both channels free the connect takes the first one, so this is the session looked at
    // above.
    ASSERT_EQ(live.sessionByHandle(handle), session);
    // Read before any wait, so the login may still be under way. Only the name is checked, since
    // the password is wiped at a moment the test does not control.
    ASSERT_NE(session->loginInfo(), nullptr);
    EXPECT_STREQ(session->loginInfo()->name(), "admin");
    ASSERT_TRUE(live.waitFor("loginSucceeded"));
    live.disconnect(handle);
    ASSERT_TRUE(live.waitFor("released"));
    // Back to null after the release, so the next connection on this session cannot show the user
    // of the last one.
    EXPECT_EQ(session->loginInfo(), nullptr);
    expectNoViolations();
}

}  // namespace
