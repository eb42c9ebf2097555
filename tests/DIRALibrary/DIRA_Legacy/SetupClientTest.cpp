/*
 * Runs a SetupClient from the pool against a simulated peer on the loopback address and checks
 * both ends: what the client reports to its listener and what the peer received. A test gives the
 * peer a script, connects, waits until an expected line is in the listener's log, then takes the
 * lines and compares them. The log entries carry the client's login state at the moment of the
 * callback, so the order of state change and report is tested too. The pool is shared by the
 * tests, so a client must be closed and released before its listener goes away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/setup/SetupClient.h"
#include "tests/DIRALibrary/DIRA_Legacy/LegacyPools.h"
#include "tests/networkkit/protocol/HookLog.h"
#include "simulators/legacy/LegacyPeer.h"

using namespace Legacy;

namespace {

// Upper limit for a single wait on the log or the peer. Running out of it fails the test, so it
// can be generous without slowing a passing run.
constexpr auto kWait = std::chrono::milliseconds(20000);

// Reading each byte as unsigned keeps the table index in range: 0xFF gives 15 and 15, "FF", where
// a signed char could give a negative index.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += std::string(out.empty() ? "" : " ") + digits[b >> 4] + digits[b & 0xF];
    }
    return out;
}

// Only the second byte and the position vary between the tests; kind 2 and third 1 are the same in
// every input sent.
NetworkInput click(uint8_t second, int16_t x, int16_t y) {
    NetworkInput input;
    input.kind = 2;
    input.second = second;
    input.third = 1;
    input.x = x;
    input.y = y;
    return input;
}

// Logs every report of the client, one line each, with the client's login
// state as the report saw it.
class RecordingListener : public ISetupClientListener {
public:
    // Uses the client handed in, and reads its state inside the callback: a login state cleared
    // only after the report would show up in this line.
    void setupClientDisconnected(SetupClient* client, int, int reason) override {
        log.note("closed " + std::to_string(reason) + state(client));
    }
    // The payload is expected to be 0x5A throughout, so a verdict is logged instead of the bytes.
    // The length stands beside it because the comparison string is built from that same length.
    void setupClientOSDImageReceived(const OsdImage* image) override {
        const std::string bytes(reinterpret_cast<const char*>(image->data), image->length);
        log.note("image " + std::to_string(image->width) + "x" + std::to_string(image->height) + " " +
                 std::to_string(image->length) +
                 (bytes == std::string(image->length, '\x5A') ? " as sent" : " changed"));
    }
    void setupClientOSDSizeInfoReceived(const OsdSizeInfo* info) override {
        std::string line = "size";
        for (uint32_t v : info->values) {
            line += ' ';
            line += std::to_string(v);
        }
        log.note(line);
    }
    // This callback gets no client, so the state comes from current. Where a test leaves current
    // null, the line ends after "ok" or "refused".
    void setupClientLoginResult(bool succeeded) override {
        log.note(std::string("login ") + (succeeded ? "ok" : "refused") + state(current));
    }

    std::string state(SetupClient* client) {
        if (client == nullptr) {
            return "";
        }
        return std::string(client->isSessionActive() ? " active" : " inactive") +
               (client->attachmentForTest().logined() ? " logined" : "") + " code " +
               std::to_string(client->attachmentForTest().loginResponse().responseCode());
    }

    HookLog log;
    SetupClient* current = nullptr;
};

// The destructor body runs before the members are destroyed, so the client is closed and back in
// the pool while the listener and the peer still exist.
class SetupClientTest : public ::testing::Test {
protected:
    // Also cleans up after an ASSERT that left the test early. The wait must come between the
    // disconnect and the release, or a client that is still closing would go back to the pool.
    ~SetupClientTest() override {
        if (client != nullptr) {
            client->disconnectAll();
            client->waitUntilClosed();
            SetupClientPool::instance()->release(client);
        }
        peer.stop();
    }

    // Takes a client from the pool only the first time, so a test that connects again reuses the
    // same object and would notice state left over from the connection before. The script is set
    // first so that it is in place when the connection arrives. Callers take a result of 1000 or
    // more as a started connection.
    int connect(const legacypeer::Script& script, const char* password = "1234") {
        peer.setScript(script);
        if (client == nullptr) {
            client = SetupClientPool::instance()->consume(&listener);
            listener.current = client;
        }
        return client->connect(ConnectionInfo("127.0.0.1", peer.port() + 2, "admin", password));
    }

    // Connections are counted from 0 over the life of the peer. Requests of other types, such as
    // those of the login, are left out.
    std::vector<std::string> inputs(size_t connection) {
        std::vector<std::string> out;
        for (const auto& r : peer.requests(connection)) {
            if (r.type == SETUP_MESSAGE_NETWORK_INPUT) {
                out.push_back(hex(r.payload));
            }
        }
        return out;
    }

    legacypeer::LegacyPeer peer;
    RecordingListener listener;
    SetupClient* client = nullptr;
};

// The three rounds differ only in how the peer cuts up its writes, and the expected lines are the
// same, so message borders must not depend on how the bytes arrive.
TEST_F(SetupClientTest, LoggedInSessionShowsTheScreenAndTakesInput) {
    const struct {
        const char* name;
        legacypeer::Fault fault;
    } cases[] = {
        {"whole writes", legacypeer::Fault::None},
        {"split writes", legacypeer::Fault::RandomSplit},
        {"byte by byte", legacypeer::Fault::ByteByByte},
    };
    size_t connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        legacypeer::Script script;
        script.fault = c.fault;
        ASSERT_GE(connect(script), 1000);
        // The image is the last of the three expected lines; waiting for an earlier one could take
        // the log before it is complete.
        ASSERT_TRUE(listener.log.waitCount("image", 1, kWait));
        // Pushed after the login; the title table behind them reaches nobody.
        EXPECT_EQ(listener.log.take(), (std::vector<std::string>{"login ok active logined code 1",
                                                                 "size 0 0 320 240 1 1", "image 320x240 64 as sent"}));
        EXPECT_TRUE(client->isSessionActive());

        client->sendInput(click(2, 100, 200));
        client->sendInput(click(3, -1, 50));
        ASSERT_TRUE(peer.waitForRequest(connection, SETUP_MESSAGE_NETWORK_INPUT, 2, kWait));
        // Positions go out as 16-bit values, high byte first: 100 is 00 64, 200 is 00 C8, and -1
        // is FF FF.
        EXPECT_EQ(inputs(connection), (std::vector<std::string>{"02 02 01 00 00 64 00 C8", "02 03 01 00 FF FF 00 32"}));

        client->disconnectAll();
        ASSERT_TRUE(listener.log.waitCount("closed", 1, kWait));
        EXPECT_EQ(listener.log.take(), std::vector<std::string>{"closed 0 inactive code 0"});
        EXPECT_TRUE(client->waitUntilClosed());
        EXPECT_FALSE(client->isSessionActive());
        EXPECT_FALSE(client->attachmentForTest().connected());
        // The mark of a close asked for by the user must be gone again, since the next round
        // connects with the same client.
        EXPECT_FALSE(client->attachmentForTest().disconnectByUser());
        // Nothing to send on or to close any more.
        client->sendInput(click(2, 1, 1));
        client->disconnectAll();
        // Counting waits for the peer's side to close, so an input sent by mistake would have been
        // recorded by then.
        ASSERT_TRUE(peer.waitForClosed(connection, kWait));
        EXPECT_EQ(inputs(connection).size(), 2u);
        ++connection;
    }
    // The message is evaluated only if the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(peer.violations().empty()) << peer.violations().front();
}

TEST_F(SetupClientTest, InputBeforeTheLoginIsDropped) {
    legacypeer::Script script;
    // The peer accepts but does not answer, which holds the client between connected and logged
    // in.
    script.fault = legacypeer::Fault::SilentAfterAccept;
    // Nothing connected yet: nothing to send, nothing to close.
    client = SetupClientPool::instance()->consume(&listener);
    listener.current = client;
    client->sendInput(click(2, 5, 5));
    client->disconnectAll();
    EXPECT_FALSE(client->isSessionActive());

    ASSERT_GE(connect(script), 1000);
    // The client's sync arrives after it saw the connection come up.
    ASSERT_TRUE(peer.waitForRequest(0, 1, 1, kWait));
    // An active session means connected, not logged in; input needs the login as well.
    EXPECT_TRUE(client->isSessionActive());
    EXPECT_FALSE(client->attachmentForTest().logined());
    client->sendInput(click(2, 5, 5));
    client->disconnectAll();
    ASSERT_TRUE(listener.log.waitCount("closed", 1, kWait));
    ASSERT_TRUE(peer.waitForClosed(0, kWait));
    for (const auto& r : peer.requests(0)) {
        EXPECT_NE(r.type, SETUP_MESSAGE_NETWORK_INPUT);
    }
    EXPECT_FALSE(client->isSessionActive());
    EXPECT_TRUE(peer.violations().empty()) << peer.violations().front();
}

TEST_F(SetupClientTest, RefusedLoginIsReportedAndForgottenWithTheClose) {
    legacypeer::Script script;
    script.refusal = legacypeer::Refusal::WrongPassword;
    ASSERT_GE(connect(script, "wrong"), 1000);
    // The test does not disconnect here: the close follows from the refusal.
    ASSERT_TRUE(listener.log.waitCount("closed", 1, kWait));
    const auto lines = listener.log.take();
    ASSERT_EQ(lines.size(), 2u);
    // Refused: connected, not logged in, the refusal's code kept until the
    // close clears it.
    EXPECT_EQ(lines[0], "login refused active code 2");
    // The exact reason is left open: it must differ from the 0 of a close by the user, and the
    // last 16 characters must show the cleared state.
    EXPECT_EQ(lines[1].rfind("closed ", 0), 0u);
    EXPECT_NE(lines[1], "closed 0 inactive code 0") << "the login's reason";
    EXPECT_EQ(lines[1].substr(lines[1].size() - 16), " inactive code 0");
    EXPECT_FALSE(client->isSessionActive());
    client->sendInput(click(2, 5, 5));
    EXPECT_TRUE(peer.waitForClosed(0, kWait));
    EXPECT_TRUE(peer.violations().empty()) << peer.violations().front();
}

TEST(SetupClientPoolTest, HandsClientsOutAndTakesThemBack) {
    RecordingListener a;
    RecordingListener b;
    SetupClientPool* pool = SetupClientPool::instance();
    pool->shutdown();  // no client left idle by an earlier test
    SetupClient* first = pool->consume(&a);
    SetupClient* second = pool->consume(&b);
    EXPECT_NE(first, second);
    pool->release(first);
    pool->release(first);  // no longer busy: nothing changes
    EXPECT_EQ(pool->consume(&b), first);
    SetupClient* third = pool->consume(&a);
    // Had the second release put the client on the idle list twice, it would be handed out here
    // again while still in use.
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    pool->release(first);
    pool->release(second);
    pool->release(third);

    // The released client comes back with its new listener: the next
    // connection reports to b only.
    legacypeer::LegacyPeer peer;
    SetupClient* again = pool->consume(&b);
    EXPECT_TRUE(again == first || again == second || again == third);
    ASSERT_GE(again->connect(ConnectionInfo("127.0.0.1", peer.port() + 2, "admin", "1234")), 1000);
    ASSERT_TRUE(b.log.waitCount("image", 1, kWait));
    again->disconnectAll();
    ASSERT_TRUE(b.log.waitCount("closed", 1, kWait));
    EXPECT_TRUE(again->waitUntilClosed());
    pool->release(again);
    // One of the released clients last had a as its listener, so a stale listener would leave
    // lines here.
    EXPECT_TRUE(a.log.take().empty());
    peer.stop();
    EXPECT_TRUE(peer.violations().empty());
}

// Initializing a namespace-scope variable registers the environment before the tests run.
// GoogleTest owns the object from then on, so nothing here deletes it.
const auto* const poolShutdown = ::testing::AddGlobalTestEnvironment(new legacytest::PoolShutdown);

}  // namespace
