/*
 * Tests Thread from outside and from within its own run(): identity, name, scheduling, start and
 * join, escaping exceptions and cleanup, and then OwnerThread's check of the calling thread.
 * ProbeThread stores what run() sees in plain fields, which the tests read only after join().
 * Where a test needs a thread to stand still, TestCounter gates hold it at a known point, so the
 * order of events does not hang on timing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "Signal.h"
#include "basekit/ClockTick.h"
#include "basekit/Exception.h"
#include "basekit/FormatableBuffer.h"
#include "basekit/thread/OwnerThread.h"
#include "basekit/thread/Thread.h"
#include "basekit/thread/internal/NullThread.h"
#include "basekit/thread/internal/ThreadRegistry.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedTraceOutput.h"

using ::testing::HasSubstr;

namespace {

// Records what run() saw of its own thread.
class ProbeThread : public Thread {
public:
    explicit ProbeThread(const char* name, Policy policy = PolicyNormal, Priority priority = PriorityNormal)
        : Thread(name, policy, priority) {}

    void run() override {
        current = Thread::currentThread();
        currentId = Thread::currentThreadId();
        char osName[32] = {};
        pthread_getname_np(pthread_self(), osName, sizeof(osName));
        systemName = osName;
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &schedPolicy, &parameters);
        schedPriority = parameters.sched_priority;
        // The gate has to be set before start(), since run() reads the pointer without a lock. A
        // gate that is never opened delays the run by the counter's default limit of 5 seconds and
        // does not hang it.
        if (gate != nullptr) {
            entered.add();
            gate->waitForAtLeast(1);
        }
        // Advanced last, so a test that sees the count knows that the rest of run() is behind it.
        runs.add();
    }

    using Thread::isRunning;

    Thread* current = nullptr;
    int currentId = -1;
    std::string systemName;
    // -1 matches neither SCHED_OTHER nor priority 0, so a run that recorded nothing cannot pass
    // the scheduling test.
    int schedPolicy = -1;
    int schedPriority = -1;
    TestCounter* gate = nullptr;
    TestCounter entered;
    TestCounter runs;
};

class ThrowingThread : public Thread {
public:
    explicit ThrowingThread(int kind) : Thread("thrower", PolicyNormal, PriorityNormal), _kind(kind) {}

    void run() override {
        switch (_kind) {
            case 0:
                // Fails for kind 0, and the condition's own text, "_kind == 42", is what the trace
                // must show.
                BK_ASSERT(_kind == 42);
                break;
            case 1:
                throw std::runtime_error("standard failure");
            default:
                // An int carries neither a type name nor a message that a handler could print,
                // which leads to the "UnknownException: unknown_message" case.
                throw 7;
        }
    }

private:
    int _kind;
};

}  // namespace

TEST(ThreadTest, CurrentThreadInsideRunAndOnMainThread) {
    ProbeThread thread("probe");
    thread.start();
    thread.join();
    EXPECT_EQ(thread.current, &thread);
    EXPECT_EQ(thread.id(), thread.currentId);
    EXPECT_NE(thread.id(), Thread::currentThreadId());

    // The main thread was not started through Thread, so it is represented by the shared
    // NullThread with ID 0. Callers get an object they can ask for a name, not a null pointer.
    Thread* main = Thread::currentThread();
    EXPECT_EQ(main, NullThread::instance());
    EXPECT_STREQ(main->name(), "Null");
    EXPECT_EQ(main->id(), 0);
    EXPECT_THROW(NullThread::instance()->run(), AssertionFailException);
}

TEST(ThreadTest, NameIsCopiedAndCutForTheSystem) {
    FormatableBuffer<64>* text = new FormatableBuffer<64>("decoder thread number %d", 12);
    ProbeThread thread(text->toString());
    // Freed before start(), so the name can only be right if the constructor copied it.
    delete text;  // callers format names in short-lived buffers
    thread.start();
    thread.join();
    EXPECT_STREQ(thread.name(), "decoder thread number 12");
    // Linux allows 15 characters and a terminator for a thread's name, so the 24 characters kept
    // by name() are cut after "decoder thread ", blank included.
    EXPECT_EQ(thread.systemName, "decoder thread ");

    ProbeThread unnamed(nullptr);
    EXPECT_STREQ(unnamed.name(), "");
}

// The requested policy and priority must not reach the system: each case, even a policy cast from
// the number 5, runs as SCHED_OTHER with priority 0.
TEST(ThreadTest, OrdinarySchedulingWhateverPolicy) {
    const struct {
        Thread::Policy policy;
        Thread::Priority priority;
    } cases[] = {
        {Thread::PolicyNormal, Thread::PriorityNormal},
        {Thread::PolicyRealtime, Thread::PriorityHighest},
        {Thread::PolicyRealtime, Thread::PriorityLow},
        {static_cast<Thread::Policy>(5), Thread::PriorityHigh},
    };
    for (const auto& c : cases) {
        ProbeThread thread("sched", c.policy, c.priority);
        thread.start();
        thread.join();
        EXPECT_EQ(thread.schedPolicy, SCHED_OTHER) << c.policy;
        EXPECT_EQ(thread.schedPriority, 0) << c.policy;
    }
}

TEST(ThreadTest, JoinRightAfterStartWaitsForRun) {
    ProbeThread thread("joiner");
    TestCounter gate;
    thread.gate = &gate;
    thread.start();
    ASSERT_TRUE(thread.entered.waitForAtLeast(1));
    // The thread has entered run() but waits at the closed gate, so zero is certain here and not a
    // matter of timing.
    EXPECT_EQ(thread.runs.value(), 0);
    gate.add();
    thread.join();
    EXPECT_EQ(thread.runs.value(), 1);
    thread.join();  // nothing left to join: returns at once

    // Joining a thread that was never started must return as well, with nothing to wait for.
    ProbeThread neverStarted("idle");
    neverStarted.join();
}

TEST(ThreadTest, StartRefusedWhileRunningAndAllowedAfterEnd) {
    ProbeThread thread("restart");
    TestCounter gate;
    thread.gate = &gate;
    thread.start();
    ASSERT_TRUE(thread.entered.waitForAtLeast(1));
    EXPECT_THROW(thread.start(), AssertionFailException);
    // The gate stays open from here on, because the counter never goes down, so the later runs
    // pass straight through.
    gate.add();
    thread.join();

    // Started again after a join, and again without one: the ended run is
    // reclaimed by start() and the last one by join().
    thread.start();
    // A count of 2 shows that run() is done, not that the thread has ended. start() may therefore
    // still refuse for a moment, which is why it is tried repeatedly below.
    ASSERT_TRUE(thread.runs.waitForAtLeast(2));
    ASSERT_TRUE(test_support::Eventually([&] {
        try {
            thread.start();
            return true;
        } catch (const AssertionFailException&) {
            // The entry is still finishing with the object after run().
            return false;
        }
    }));
    thread.join();
    // One run for each start that was accepted; the refused ones add nothing.
    EXPECT_EQ(thread.runs.value(), 3);
}

TEST(ThreadTest, EscapingExceptionIsTracedAndThreadUnregistered) {
    const struct {
        int kind;
        const char* expected;
    } cases[] = {
        {0, "AssertionFailException: _kind == 42\n\tat "},
        {1, "StandardException: standard failure\n\tat unknown_function(unknown_file:0)"},
        {2, "UnknownException: unknown_message\n\tat unknown_function(unknown_file:0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ThrowingThread thread(c.kind);
        const test_support::ScopedTraceOutput traced{TraceOutput::StandardError};
        testing::internal::CaptureStderr();
        thread.start();
        // The trace is written on the other thread, so the join has to come before the captured
        // text is read.
        thread.join();
        std::string output = testing::internal::GetCapturedStderr();
        // The ID is still available after the join, which lets the heading be matched exactly.
        std::string head = "Exception in thread \"thrower\"(ID=" + std::to_string(thread.id()) + ") ";
        EXPECT_THAT(output, HasSubstr(head + c.expected));
        // Only the assertion records where it was raised; the other two kinds fall back to the
        // unknown function and file expected above.
        if (c.kind == 0) {
            EXPECT_THAT(output, HasSubstr("ThrowingThread::run()"));
            EXPECT_THAT(output, HasSubstr("tests/basekit/thread/ThreadTest.cpp:"));
        }
        EXPECT_FALSE(threadRegistryHasOtherThreads());
    }
}

TEST(ThreadTest, SleepAndYield) {
    const uint32_t start = ClockTick::current();
    Thread::sleep(0);
    Thread::sleep(-5);
    Thread::sleep(120);
    // Only a lower bound is checked, since a sleep may run long. The zero and negative spans
    // before it just have to return.
    EXPECT_GE(ClockTick::differenceFromCurrent(start), 120u);
    Thread::yield();
}

namespace {
class SelfJoiningThread : public Thread {
public:
    SelfJoiningThread() : Thread("self joiner", PolicyNormal, PriorityNormal) {}
    void run() override {
        join();  // must not wait for itself
        done.add();
    }
    TestCounter done;
};
}  // namespace

TEST(ThreadTest, SelfJoinReturnsAndUnjoinedThreadIsReclaimed) {
    SelfJoiningThread thread;
    thread.start();
    // The counter advances only once the join inside run() has come back, so a thread waiting for
    // itself shows up here as a timeout, not as a hang.
    ASSERT_TRUE(thread.done.waitForAtLeast(1));
    thread.join();

    // Ended but never joined: destroying the object lets the system reclaim it.
    auto* unjoined = new ProbeThread("unjoined");
    unjoined->start();
    ASSERT_TRUE(unjoined->runs.waitForAtLeast(1));
    // The entry touches the object until it reports not running.
    ASSERT_TRUE(test_support::Eventually([&] { return !unjoined->isRunning(); }));
    EXPECT_FALSE(threadRegistryHasOtherThreads());
    delete unjoined;
}

namespace {

// A one-thread object used from elsewhere stops the process with its name;
// used from its owner, after a hand-over included, it goes on.
TEST(OwnerThreadDeathTest, UseOffTheOwnerAbortsNamingTheObject) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The object belongs to the thread that creates it, so the check on the next line passes
    // without any binding.
    OwnerThread owner;
    owner.assertOnThread("loop");
    EXPECT_DEATH(
        {
            std::thread other([&] { owner.assertOnThread("the test loop"); });
            other.join();
        },
        "the test loop used off its own thread");

    // The other thread takes the object over by binding it to itself, after which the same check
    // passes there.
    std::thread taker([&] {
        owner.bindToCurrentThread();
        owner.assertOnThread("loop");
        EXPECT_TRUE(owner.isOnThread());
    });
    taker.join();
    // The hand-over holds even though the new owner has ended: the creating thread does not get
    // the object back by itself.
    EXPECT_FALSE(owner.isOnThread());
}

}  // namespace
