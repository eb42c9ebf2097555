/*
 * Checks when the alive checker asks a silent session for a sign of life and when it closes it. A
 * pass compares the session's ticks with a clock that the test controls, then calls back into
 * FakeSession, which counts the requests and records the disconnects. Most tests run the passes by
 * hand, so the exact millisecond of each decision can be tested without waiting. The last one lets
 * the checker's own thread run them and moves the clock only after each step has been seen.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "basekit/ClockTick.h"
#include "networkkit/session/DisconnectionReason.h"
#include "networkkit/session/SendQueueOverflowException.h"
#include "networkkit/session/SessionAliveChecker.h"
#include "tests/support/Eventually.h"
#include "tests/support/Recorder.h"

namespace {

using namespace std::chrono_literals;

// A watched session whose ticks, state and faults the test sets.
class FakeSession : public IAliveWatched {
public:
    explicit FakeSession(std::function<uint32_t()> clock) : _clock(std::move(clock)) {}

    uint32_t lastReceivedTick() const override { return received.load(); }
    uint32_t lastSentTick() const override { return sentTick.load(); }
    ConnectionState connectionState() const override { return ConnectionState(state.load()); }
    bool isNewAliveCheck() const override { return newAliveCheck; }
    void sendAliveCheck(bool isReply) override {
        // Counted before the faults are raised, so attempts includes refused and broken sends
        // while requests holds only those that went through.
        ++attempts;
        if (overflow) {
            throw SendQueueOverflowException(__FILE__, __LINE__, "test");
        }
        if (fail) {
            throw std::runtime_error("broken session");
        }
        // The checker asks; it must not send its question marked as a reply.
        EXPECT_FALSE(isReply);
        ++requests;
        // Stamped only when the send succeeded, so a session whose send failed stays due for a
        // request.
        sentTick.store(_clock());
    }
    bool loginPending(uint32_t* since) const override {
        if (!loggingIn) {
            return false;
        }
        *since = loginStarted;
        return true;
    }
    void disconnect(int reason) override {
        state.store(ConnectionState::CLOSED.value());
        // Closing synchronously leaves the checker from inside the call: it
        // must not hold its own mutex here.
        if (checker != nullptr) {
            checker->removeSession(this);
        }
        // Recorded last: a test that waits for this entry then finds the session closed and
        // already removed from the checker.
        disconnects.add(reason);
    }

    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> sentTick{0};
    std::atomic<uint16_t> state{ConnectionState::CONNECTED.value()};
    // The fields that are not atomic must be set before the session is added to a checker whose
    // thread is running.
    bool newAliveCheck = true;
    bool loggingIn = false;
    uint32_t loginStarted = 0;
    bool overflow = false;
    bool fail = false;
    std::atomic<int> attempts{0};
    std::atomic<int> requests{0};
    SessionAliveChecker* checker = nullptr;
    test_support::Recorder<int> disconnects;

private:
    std::function<uint32_t()> _clock;
};

// Passes driven by hand on a clock the test moves.
class AliveCheckerTest : public ::testing::Test {
protected:
    // The order of these members matters: the clock reads now, and the checker is built from the
    // clock.
    uint32_t now = 0;
    std::function<uint32_t()> clock = [this] { return now; };
    SessionAliveChecker checker{SessionAliveChecker::Settings(), clock};
};

TEST_F(AliveCheckerTest, SilentNewerPeerGetsOneRequestThenIsClosed) {
    FakeSession session(clock);
    session.checker = &checker;
    checker.addSession(&session);
    // Both limits are passed only when exceeded. Silence of exactly 10000 ms brings no request and
    // 10001 does; 20000 keeps the session and 20001 closes it. In between the request is not
    // repeated.
    const struct {
        uint32_t at;
        int requests;
        size_t disconnects;
    } steps[] = {{10000, 0, 0}, {10001, 1, 0}, {15000, 1, 0}, {20000, 1, 0}, {20001, 1, 1}};
    for (const auto& step : steps) {
        now = step.at;
        checker.runPass();
        EXPECT_EQ(session.requests.load(), step.requests) << step.at;
        EXPECT_EQ(session.disconnects.size(), step.disconnects) << step.at;
    }
    EXPECT_EQ(session.disconnects.all(), std::vector<int>{312});
    EXPECT_FALSE(checker.contains(&session));
}

TEST_F(AliveCheckerTest, PeerHeardFromEveryTenSecondsIsLeftAlone) {
    FakeSession session(clock);
    checker.addSession(&session);
    for (now = 1000; now <= 120000; now += 1000) {
        // The tick is stamped before the pass, so the longest silence a pass sees is 9000 ms,
        // below the 10000 that would bring a request.
        if (now % 10000 == 0) {
            session.received.store(now);
        }
        checker.runPass();
    }
    EXPECT_EQ(session.requests.load(), 0);
    EXPECT_TRUE(session.disconnects.empty());
}

// A session's thread stamps its ticks while a pass runs: a tick taken after
// the pass read its clock is news, not 49 days of silence. And the clock
// wraps: silence across the wrap still counts.
TEST_F(AliveCheckerTest, TicksAheadOfThePassAreNewsAndSilenceCountsAcrossTheWrap) {
    // Ticks are unsigned and wrap. In the first case 50000 minus 50003 would be over four billion
    // and must count as no silence. In the third the distance is 5000 plus 15001, or 20001, just
    // over the limit of 20000, so the session is closed without a request. In the fourth it is
    // 2000 plus 1001, or 3001, so the session stays.
    const struct {
        const char* name;
        uint32_t now;
        uint32_t received;
        uint32_t sent;
        int requests;
        size_t disconnects;
    } cases[] = {
        {"received after the pass's clock", 50000, 50003, 50000, 0, 0},
        {"sent after the pass's clock", 50000, 50000, 50002, 0, 0},
        {"quiet across the wrap", 5000, 0xFFFFFFFFu - 15000, 0xFFFFFFFFu - 15000, 0, 1},
        {"heard just before the wrap", 2000, 0xFFFFFFFFu - 1000, 0xFFFFFFFFu - 1000, 0, 0},
    };
    for (const auto& c : cases) {
        FakeSession session(clock);
        // An older peer also gets requests according to the last sent tick, so a sent tick ahead
        // of the clock is put to the test as well.
        session.newAliveCheck = false;
        session.received.store(c.received);
        session.sentTick.store(c.sent);
        checker.addSession(&session);
        now = c.now;
        checker.runPass();
        EXPECT_EQ(session.requests.load(), c.requests) << c.name;
        EXPECT_EQ(session.disconnects.size(), c.disconnects) << c.name;
        // The session ends with this turn of the loop, so it must leave the checker first. Its
        // checker pointer is null here, so disconnect does not remove it.
        checker.removeSession(&session);
    }
}

TEST_F(AliveCheckerTest, OlderPeerWithTrafficStillGetsPeriodicRequests) {
    FakeSession session(clock);
    session.newAliveCheck = false;
    checker.addSession(&session);
    std::vector<uint32_t> requestTimes;
    for (now = 1000; now <= 65000; now += 1000) {
        // Fresh at each pass, so silence cannot be the reason for a request; the time since the
        // last one sent decides.
        session.received.store(now);
        const int before = session.requests.load();
        checker.runPass();
        if (session.requests.load() != before) {
            requestTimes.push_back(now);
        }
    }
    // The gap must exceed 20000 ms and passes come every 1000, so requests fall 21000 apart. At
    // 41000 the gap since 21000 is exactly 20000, which is not enough.
    EXPECT_EQ(requestTimes, (std::vector<uint32_t>{21000, 42000, 63000}));
}

TEST_F(AliveCheckerTest, LoginHasADeadlineAndNoKeepAlive) {
    FakeSession session(clock);
    session.state.store(ConnectionState::CONNECTING.value());
    session.loggingIn = true;
    session.loginStarted = 5000;
    checker.addSession(&session);
    now = 25000;  // silent for 25 s, but the login started 20 s ago
    checker.runPass();
    EXPECT_EQ(session.requests.load(), 0);
    EXPECT_TRUE(session.disconnects.empty());
    // One millisecond more than 20 s since the login started at 5000. The deadline runs from that
    // start and not from the last received tick, which is still 0.
    now = 25001;
    checker.runPass();
    EXPECT_EQ(session.disconnects.all(), std::vector<int>{312});
}

TEST_F(AliveCheckerTest, ClosingSessionIsNotDisconnectedAgain) {
    FakeSession session(clock);
    session.state.store(ConnectionState::CLOSING.value());
    checker.addSession(&session);
    // Silent for longer than the limit, so the state alone keeps the session from being closed
    // again.
    now = 30000;
    checker.runPass();
    EXPECT_TRUE(session.disconnects.empty());
}

TEST_F(AliveCheckerTest, RefusedSendEndsThePassOtherFailuresDoNot) {
    FakeSession first(clock);
    FakeSession second(clock);
    checker.addSession(&first);
    checker.addSession(&second);
    now = 15000;  // both due for a request

    first.overflow = second.overflow = true;
    checker.runPass();
    // The sum is checked because the order in which the checker visits the two sessions does not
    // matter: whichever comes first is refused, and the other is not tried in that pass.
    EXPECT_EQ(first.attempts.load() + second.attempts.load(), 1);

    first.overflow = second.overflow = false;
    first.fail = second.fail = true;
    checker.runPass();
    // One attempt from the first pass and two from this one. The refused send did not stamp its
    // tick, so both sessions are still due.
    EXPECT_EQ(first.attempts.load() + second.attempts.load(), 3) << "a broken session does not stop the others";
}

TEST(AliveCheckerThread, WatchesOnItsOwnThreadAndStopsPromptly) {
    SessionAliveChecker::Settings quick;
    quick.passPeriodMs = 5;
    quick.silenceMs = 20;
    quick.requestSpacingMs = 20;
    quick.silenceLimitMs = 60;
    // The thread's passes come on their own; the silence is what the test
    // makes of it, so no pass can be too late for a step.
    std::atomic<uint32_t> now{1000};
    const std::function<uint32_t()> clock = [&now] { return now.load(); };
    SessionAliveChecker checker(quick, clock);
    checker.startThread();

    FakeSession session(clock);
    // Stamped before the session is added. With the ticks left at 0 the thread would see 1000 ms
    // of silence, far over the limit of 60, and close the session at once.
    session.received.store(now.load());
    session.sentTick.store(now.load());
    session.checker = &checker;
    checker.addSession(&session);  // resumes the suspended thread
    now += quick.silenceMs + 1;
    // The clock must not move on before the request is seen, since a session already past the
    // limit is closed without one.
    ASSERT_TRUE(test_support::Eventually([&] { return session.requests.load() >= 1; }))
        << "a silent session is asked whether it is there";
    // The silence is now 21 plus 61, or 82 ms, which is over the limit of 60.
    now += quick.silenceLimitMs + 1;
    ASSERT_TRUE(session.disconnects.waitForCount(1, 10s));
    EXPECT_EQ(session.disconnects.all(), std::vector<int>{312});
    // No further wait is needed, because disconnect removes the session before it records the
    // reason.
    EXPECT_EQ(checker.size(), 0u);

    // The default period is long; stopping must not wait for it.
    checker.configure(SessionAliveChecker::Settings(), &ClockTick::current);
    const auto started = std::chrono::steady_clock::now();
    checker.stopThread();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
