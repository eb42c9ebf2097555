/*
 * Drives a running SelectDispatcher over loopback connections from both ends: a RecordingSession
 * sits on the connecting side, and a scripted peer reads and writes raw bytes on the accepted
 * side. The fixture starts the worker before a test body and stops it afterwards. Frame hooks are
 * installed before the session is opened, since the worker may call them as soon as bytes arrive.
 * Results come back on the worker thread, so the test thread waits on the session's reports or on
 * the peer's socket before it compares frames, close codes and failure codes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "RecordingSession.h"
#include "ScriptedPeer.h"
#include "networkkit/session/Dispatcher.h"
#include "networkkit/session/SendQueueOverflowException.h"
#include "tests/support/Recorder.h"
#include "tests/support/ScopedAliveChecker.h"
#include "tests/support/loopback/LoopbackServer.h"

namespace {

using namespace std::chrono_literals;

// Gives the payload a session sees for a body sent in a frame: zero bytes are added until the
// length is a multiple of four, and they stay part of the payload. "hello" has 5 bytes and becomes
// 8; an empty body stays empty.
std::string padded(const std::string& body) {
    std::string out = body;
    while (out.size() % 4 != 0) {
        out.push_back('\0');
    }
    return out;
}

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override { dispatcher.start(); }
    void TearDown() override { dispatcher.stop(); }

    // CONNECTING is set before connect() is called, because the worker may report the outcome at
    // once and a later assignment would overwrite CONNECTED or CLOSED. The ASSERT only leaves this
    // helper, so a caller carries on after a failed connect.
    void connectTo(RecordingSession& session, uint16_t port, int channel = 0) {
        dispatcher.registerSession(&session);
        session.open(channel);
        session.setConnectionState(ConnectionState::CONNECTING);
        // The cast keeps the 16 bits of the port, though ports above 32767 turn negative as a
        // short.
        SocketAddress address("127.0.0.1", static_cast<short>(port));
        ASSERT_TRUE(session.context()->connect(&address));
    }

    // Connects the session to the listener and returns the peer's end.
    std::unique_ptr<peer::Connection> open(RecordingSession& session, int channel = 0) {
        connectTo(session, listener.port(), channel);
        const int fd = listener.accept();
        EXPECT_GE(fd, 0);
        // The count of connects is never reset, so this helper suits a session that has not
        // connected before: a second connect would make it 2 and the wait would run out.
        EXPECT_TRUE(session.waitFor([](const auto& r) { return r.connected == 1; }));
        return std::make_unique<peer::Connection>(fd);
    }

    // Builds a whole frame in a local packet and queues it. A full queue shows in two ways,
    // depending on the caller's thread: false on the worker, an exception elsewhere.
    static bool sendFrame(RecordingSession& session, int type, const std::string& body, Priority priority = 1) {
        Packet packet;
        packet.begin(type);
        packet.put(body.data(), static_cast<int>(body.size()));
        packet.end(true);
        return session.sendPacket(&packet, priority);
    }

    // Declared before the dispatcher: the worker calls them until it stops.
    RecordingSession a;
    RecordingSession b;
    peer::Listener listener;
    SelectDispatcher dispatcher{4, "Test Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
};

// The peer's 36 bytes (16, 8 and 12 for the three frames) arrive in tiny pieces, so headers and
// bodies are both split across reads and have to be put together again.
TEST_F(DispatcherTest, FramesSentByteByByteArriveWhole) {
    auto peer = open(a);
    const std::string bytes = peer::frame(0x101, "hello") + peer::frame(0x102, "") + peer::frame(0x103, "abcd");
    ASSERT_TRUE(peer->sendByteByByte(bytes));
    ASSERT_TRUE(a.waitFor([](const auto& r) { return r.frames.size() == 3; }));
    EXPECT_EQ(a.frames()[0].type, 0x101);
    EXPECT_EQ(a.frames()[0].payload, padded("hello"));
    EXPECT_EQ(a.frames()[1].type, 0x102);
    EXPECT_EQ(a.frames()[1].payload, "");
    EXPECT_EQ(a.frames()[2].payload, "abcd");
}

TEST_F(DispatcherTest, TwoAndAHalfFramesInOneWrite) {
    auto peer = open(a);
    const std::string third = peer::frame(0x203, std::string(100, 'c'));
    // The third frame is 108 bytes long: 8 of header and 100 of body. The first 50 bytes carry its
    // header and 42 body bytes, so its size is already known while 58 bytes are still to come.
    ASSERT_TRUE(peer->send(peer::frame(0x201, "one") + peer::frame(0x202, "two") + third.substr(0, 50)));
    // Waiting here proves that complete frames are handed on without waiting for the partial one
    // behind them.
    ASSERT_TRUE(a.waitFor([](const auto& r) { return r.frames.size() == 2; }));
    ASSERT_TRUE(peer->send(third.substr(50)));
    ASSERT_TRUE(a.waitFor([](const auto& r) { return r.frames.size() == 3; }));
    EXPECT_EQ(a.frames()[2].type, 0x203);
    EXPECT_EQ(a.frames()[2].payload, std::string(100, 'c'));
}

// 0x100000 is the default maxPayload of RecordingSession, so this body sits exactly on the limit;
// one byte more is refused in the next test. The small frame behind it shows that the stream is
// still cut at the right place after the large one.
TEST_F(DispatcherTest, LargestPayloadIsAcceptedAndTheQueueGrows) {
    auto peer = open(a);
    const std::string body(0x100000, 'L');
    ASSERT_TRUE(peer->send(peer::frame(0x301, body) + peer::frame(0x302, "after")));
    ASSERT_TRUE(a.waitFor([](const auto& r) { return r.frames.size() == 2; }));
    EXPECT_EQ(a.frames()[0].payload.size(), 0x100000u);
    EXPECT_EQ(a.frames()[1].type, 0x302);
    EXPECT_EQ(a.closes(), std::vector<int>{});
}

// The first two cases send a header and no body, so the refusal has to come from the header alone.
// 0xFFFFFFF0 reads as -16 in a signed 32-bit size. In the third case the good frame is still
// delivered before the wrong magic behind it ends the connection.
TEST_F(DispatcherTest, InvalidHeadersCloseWith303) {
    const struct {
        const char* name;
        std::string bytes;
        size_t framesBefore;
    } cases[] = {
        {"payload one above the limit", peer::header(0x101, 0x100001), 0},
        {"negative payload size", peer::header(0x101, 0xFFFFFFF0u), 0},
        {"wrong magic after a good frame", peer::frame(0x101, "ok") + peer::frame(0x102, "no", 0x0618), 1},
    };
    for (const auto& c : cases) {
        // A new session for each case, since reports add up and the closes of an earlier case
        // would spoil the comparison.
        RecordingSession session;
        auto peer = open(session);
        ASSERT_TRUE(peer->send(c.bytes)) << c.name;
        ASSERT_TRUE(session.waitEnded()) << c.name;
        EXPECT_EQ(session.closes(), std::vector<int>{303}) << c.name;
        EXPECT_TRUE(peer->waitForClosed()) << c.name;
        EXPECT_EQ(session.frames().size(), c.framesBefore) << c.name;
    }
}

// Type 7 frames are handled below the session: a first body byte of 0 asks for an answer and 0xFF
// is the answer. Neither these nor an empty type 7 frame reach the frame hook.
TEST_F(DispatcherTest, AliveRequestIsAnsweredAndAnswerIsOnlyATick) {
    auto peer = open(a);
    ASSERT_TRUE(peer->send(peer::frame(7, std::string(1, '\0'))));
    // The answer is 12 bytes: 8 of header and one body byte padded to 4.
    EXPECT_EQ(peer->read(12), peer::frame(7, std::string(1, '\xFF')));
    ASSERT_TRUE(peer->send(peer::frame(7, std::string(1, '\xFF')) + peer::frame(7, "") + peer::frame(0x150, "x")));
    // Frames are handled in order, so once 0x150 is recorded the two type 7 frames before it have
    // been dealt with, and a count of 1 shows they were not handed on.
    ASSERT_TRUE(a.waitFor([](const auto& r) { return r.frames.size() == 1; }));
    EXPECT_EQ(a.frames()[0].type, 0x150);
    EXPECT_EQ(peer->read(1, 200ms), "") << "an answer is not answered";
}

TEST_F(DispatcherTest, SendsFromAnyThreadReachThePeerInOrder) {
    auto peer = open(a);
    ASSERT_TRUE(sendFrame(a, 0x110, "bulk"));
    ASSERT_TRUE(sendFrame(a, 0x111, "more"));
    const std::string expected = peer::frame(0x110, "bulk") + peer::frame(0x111, "more");
    EXPECT_EQ(peer->read(expected.size()), expected);
    // Completion is reported once per frame, here 2, even if both frames leave in one write.
    EXPECT_TRUE(a.waitFor([](const auto& r) { return r.sent == 2; }));
}

// A body of 8189 bytes is padded to 8192 and makes a frame of 8200 with its header. Refusing it
// must neither close the connection nor block the smaller frame sent right after it with the
// default priority.
TEST_F(DispatcherTest, OverflowOnTheWorkerIsDroppedNotThrown) {
    std::atomic<int> refused{0};
    a.onFrame = [&](int type, const std::string&) {
        if (type == 0x120) {
            // Never fits the primary queue.
            if (!sendFrame(a, 0x121, std::string(8189, 'x'), 0)) {
                ++refused;
            }
            sendFrame(a, 0x122, "echo");
        }
    };
    auto peer = open(a);
    ASSERT_TRUE(peer->send(peer::frame(0x120, "")));
    EXPECT_EQ(peer->read(12), peer::frame(0x122, "echo"));
    // The hook counts the refusal before it sends the echo, so having read the echo is enough to
    // see the count.
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(a.closes(), std::vector<int>{});

    // Off the worker the same refusal is an exception.
    EXPECT_THROW(sendFrame(a, 0x121, std::string(8189, 'x'), 0), SendQueueOverflowException);
}

// Three ways to end a connection and the code each one reports: the peer hangs up (102), the
// context is closed with a reason (that reason), or the session disconnects (the code passed in).
TEST_F(DispatcherTest, CloseReasons) {
    {
        auto peer = open(a);
        peer->close();
        ASSERT_TRUE(a.waitEnded());
        EXPECT_EQ(a.closes(), std::vector<int>{102});
        EXPECT_EQ(a.connectionState(), ConnectionState::CLOSED);
    }
    {
        RecordingSession session;
        auto peer = open(session);
        ASSERT_TRUE(session.context()->close(312));
        // Refused when the close was carried out meanwhile; ignored otherwise.
        session.context()->close(0);
        ASSERT_TRUE(session.waitEnded());
        EXPECT_EQ(session.closes(), std::vector<int>{312}) << "the first reason wins";
        EXPECT_TRUE(peer->waitForClosed());
    }
    {
        RecordingSession session;
        auto peer = open(session);
        session.disconnect(0);
        ASSERT_TRUE(session.waitEnded());
        EXPECT_EQ(session.closes(), std::vector<int>{0});
        session.disconnect(0);  // CLOSED: nothing happens
        EXPECT_EQ(session.closes().size(), 1u);
    }
}

// An exception leaving a frame hook is turned into a close with 201 for that session. The worker
// survives it, which the later frame on the second connection proves.
TEST_F(DispatcherTest, FailingHookClosesOnlyItsConnection) {
    a.onFrame = [](int, const std::string&) { throw std::runtime_error("hook failed"); };
    auto peerA = open(a, 0);
    auto peerB = open(b, 1);
    ASSERT_TRUE(peerA->send(peer::frame(0x130, "boom")));
    ASSERT_TRUE(a.waitEnded());
    EXPECT_EQ(a.closes(), std::vector<int>{201});
    EXPECT_TRUE(peerA->waitForClosed());

    ASSERT_TRUE(peerB->send(peer::frame(0x131, "still here")));
    ASSERT_TRUE(b.waitFor([](const auto& r) { return r.frames.size() == 1; }));
    EXPECT_EQ(b.closes(), std::vector<int>{});
}

// A close asked for while a read is being cut into frames (a hook that
// refuses what it got) ends the handing on: the frames behind it in the same
// read are not handed to the session, though the close is carried out only
// at the worker's next pass.
TEST_F(DispatcherTest, NoFrameIsHandedOnAfterACloseWasAsked) {
    a.onFrame = [this](int type, const std::string&) {
        if (type == 0x160) {
            a.context()->close(312);
        }
    };
    auto peer = open(a);
    ASSERT_TRUE(peer->send(peer::frame(0x15F, "before") + peer::frame(0x160, "refused") + peer::frame(0x161, "after") +
                           peer::frame(0x162, "")));
    ASSERT_TRUE(a.waitEnded());
    // The refused frame is recorded although its hook asked for the close, because
    // RecordingSession stores a frame before it calls onFrame.
    EXPECT_EQ(a.closes(), std::vector<int>{312});
    const auto frames = a.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, 0x15F);
    EXPECT_EQ(frames[1].type, 0x160);
}

TEST_F(DispatcherTest, StoppingTheDispatcherClosesWith201) {
    auto peer = open(a);
    dispatcher.stop();
    // Read without waiting: stop() has to report the closes before it returns.
    EXPECT_EQ(a.closes(), std::vector<int>{201});
    EXPECT_TRUE(peer->waitForClosed());
    EXPECT_TRUE(a.context() == nullptr || a.context()->isReleased());
    // A stopped dispatcher can be started again. The second session is used because the first has
    // already counted its connect.
    dispatcher.start();
    auto again = open(b);
    ASSERT_TRUE(again->send(peer::frame(0x140, "")));
    EXPECT_TRUE(b.waitFor([](const auto& r) { return r.frames.size() == 1; }));
}

// A connect that fails is reported through connectFailed alone; no close follows, as there was no
// connection to close.
TEST_F(DispatcherTest, RefusedConnectFailsWith111) {
    connectTo(a, loopback::unusedPort());
    ASSERT_TRUE(a.waitEnded());
    EXPECT_EQ(a.failures(), std::vector<int>{111});
    EXPECT_EQ(a.closes(), std::vector<int>{});
}

// The clients' limit in whole seconds, and one that is not (read back
// rounded up, never as none).
TEST_F(DispatcherTest, ConnectThatNeverCompletesTimesOutWith108) {
    const struct {
        const char* name;
        void (*set)(SelectDispatcher&);
        std::chrono::milliseconds limit;
        int seconds;
        RecordingSession* session;
    } cases[] = {
        {"whole seconds", [](SelectDispatcher& d) { d.setConnectTimeout(1); }, 1000ms, 1, &a},
        {"finer", [](SelectDispatcher& d) { d.setConnectTimeoutMillis(300); }, 300ms, 1, &b},
    };
    loopback::FullBacklogListener silent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(dispatcher);
        EXPECT_EQ(dispatcher.connectTimeout(), c.seconds);
        const auto asked = std::chrono::steady_clock::now();
        connectTo(*c.session, silent.port());
        ASSERT_TRUE(c.session->waitEnded(10s));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, c.limit - 1ms);
        EXPECT_EQ(c.session->failures(), std::vector<int>{108});
    }
}

// The owner's hook runs on the worker once the earliest deadline asked for
// has passed, not before: a later one asked meanwhile does not put it off,
// and one asked from inside the hook runs it again.
TEST_F(DispatcherTest, DeadlineHookRunsOnTheWorkerAtTheEarliestDeadline) {
    test_support::Recorder<bool> runs;  // each run: on the worker or not
    std::atomic<bool> askAgain{true};
    dispatcher.setDeadlineHook([&] {
        runs.add(dispatcher.isWorkerThread());
        if (askAgain.exchange(false)) {
            dispatcher.wakeBy(Deadline(0));
        }
    });
    const auto asked = std::chrono::steady_clock::now();
    dispatcher.wakeBy(Deadline(300));
    dispatcher.wakeBy(Deadline(600000));
    ASSERT_TRUE(runs.waitForCount(2, 10s));
    // A deadline passes with less than a millisecond left.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 299ms);
    EXPECT_EQ(runs.matching([](bool onWorker) { return !onWorker; }), std::vector<bool>{});
}

TEST_F(DispatcherTest, FloodingPeerDoesNotStarveOtherSessions) {
    // The flood is counted but not stored, so memory does not grow with it.
    a.keepFrames = false;
    auto peerA = open(a, 0);
    auto peerB = open(b, 1);
    std::atomic<bool> stop{false};
    const std::string burst = [] {
        std::string out;
        for (int i = 0; i < 64; ++i) {
            // Each frame is 1008 bytes, so a burst of 64 is 64512 bytes.
            out += peer::frame(0x160, std::string(1000, 'f'));
        }
        return out;
    }();
    std::thread flood([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!stop.load() && std::chrono::steady_clock::now() < deadline && peerA->send(burst)) {
        }
    });
    // Over 1000 frames means at least 16 bursts have been sent, so the flood is well under way
    // before the second session is timed.
    ASSERT_TRUE(a.waitFor([](const auto& r) { return r.frameTotal > 1000; }));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(peerB->send(peer::frame(0x161, "ping")));
        ASSERT_TRUE(b.waitFor([&](const auto& r) { return r.frames.size() == static_cast<size_t>(i + 1); }, 5s));
        ASSERT_TRUE(sendFrame(b, 0x162, "pong"));
        EXPECT_EQ(peerB->read(12, 5s), peer::frame(0x162, "pong"));
    }
    stop.store(true);
    // Unblocks a flood write that waits for room.
    ::shutdown(peerA->fd(), SHUT_RDWR);
    flood.join();
}

// The peer never writes. After 300 ms of silence it is sent a request, and at 600 ms the
// connection is closed. The 600000 ms interval lies far beyond the test's waits, so it plays no
// part here.
TEST_F(DispatcherTest, SilentPeerGetsOneRequestThenIsClosedWith312) {
    const test_support::ScopedAliveChecker alive{{.passPeriodMs = 20,
                                                  .silenceMs = 300,
                                                  .requestSpacingMs = 300,
                                                  .silenceLimitMs = 600,
                                                  .olderPeerIntervalMs = 600000}};
    a.setNewAliveCheck(true);
    auto peer = open(a);
    EXPECT_EQ(peer->read(12, 10s), peer::frame(7, std::string(1, '\0')));
    ASSERT_TRUE(a.waitEnded(10s));
    EXPECT_EQ(a.closes(), std::vector<int>{312});
    EXPECT_TRUE(peer->waitForClosed());
    // A closed session must have left the checker, which would otherwise keep a pointer to it.
    EXPECT_FALSE(SessionAliveChecker::instance().contains(&a));
}

}  // namespace
