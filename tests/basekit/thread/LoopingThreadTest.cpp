#include <gtest/gtest.h>

#include "Signal.h"
#include "basekit/Exception.h"
#include "basekit/thread/LoopingThread.h"

namespace {

// Each runOnce pass is counted and then held until the test lets it finish,
// so the test knows exactly where the loop stands.
class GatedLoop : public LoopingThread {
public:
    GatedLoop() : LoopingThread("gated loop", PolicyNormal, PriorityNormal) {}

    void onStart() override { starts.add(); }
    void runOnce() override {
        entered.add();
        released.waitForAtLeast(entered.value());
        finished.add();
    }
    void onStop() override { stops.add(); }

    // Lets every pass run through.
    void releaseAll() { released.add(1000000); }
    void releaseOne() { released.add(); }

    using LoopingThread::isStopRequested;
    using LoopingThread::state;

    TestCounter starts, entered, finished, stops, released;
};

// True when the loop has started no pass beyond `passes` within a short
// window. A wrong implementation fails this at least sometimes; a correct one
// never does.
bool noFurtherPass(GatedLoop& loop, int passes) { return !loop.entered.waitForAtLeast(passes + 1, 150); }

}  // namespace

TEST(LoopingThreadTest, SuspendResumeStop) {
    GatedLoop loop;
    EXPECT_EQ(loop.state(), LoopingThread::StateStopped);
    loop.requestSuspend();  // before start: nothing
    EXPECT_EQ(loop.state(), LoopingThread::StateStopped);

    loop.start();
    ASSERT_TRUE(loop.entered.waitForAtLeast(1));
    EXPECT_EQ(loop.state(), LoopingThread::StateRunning);
    EXPECT_EQ(loop.starts.value(), 1);

    // Suspend during pass 1: pass 1 finishes, no pass 2 starts.
    loop.requestSuspend();
    EXPECT_EQ(loop.state(), LoopingThread::StateSuspended);
    loop.releaseOne();
    ASSERT_TRUE(loop.finished.waitForAtLeast(1));
    EXPECT_TRUE(noFurtherPass(loop, 1));

    loop.resume();
    EXPECT_EQ(loop.state(), LoopingThread::StateRunning);
    ASSERT_TRUE(loop.entered.waitForAtLeast(2));
    loop.resume();  // not suspended: nothing
    EXPECT_EQ(loop.state(), LoopingThread::StateRunning);

    // Stop during pass 2: the loop ends after it.
    loop.requestStop();
    EXPECT_TRUE(loop.isStopRequested());
    loop.requestSuspend();  // while stopping: nothing
    EXPECT_EQ(loop.state(), LoopingThread::StateRunning);
    loop.releaseOne();
    loop.join();
    EXPECT_EQ(loop.entered.value(), 2);
    EXPECT_EQ(loop.stops.value(), 1);
    EXPECT_EQ(loop.state(), LoopingThread::StateStopped);
}

TEST(LoopingThreadTest, StopWhileSuspendedRunsNoFurtherPass) {
    GatedLoop loop;
    loop.start();
    ASSERT_TRUE(loop.entered.waitForAtLeast(1));
    loop.requestSuspend();
    loop.releaseOne();
    ASSERT_TRUE(loop.finished.waitForAtLeast(1));
    EXPECT_TRUE(noFurtherPass(loop, 1));
    loop.requestStop();
    loop.join();
    EXPECT_EQ(loop.entered.value(), 1);
    EXPECT_EQ(loop.stops.value(), 1);
    EXPECT_EQ(loop.state(), LoopingThread::StateStopped);
}

TEST(LoopingThreadTest, RestartAfterStopRunsAgain) {
    GatedLoop loop;
    loop.releaseAll();
    loop.start();
    ASSERT_TRUE(loop.finished.waitForAtLeast(3));
    loop.requestStop();
    loop.join();
    EXPECT_EQ(loop.stops.value(), 1);

    const int before = loop.entered.value();
    loop.start();
    EXPECT_FALSE(loop.isStopRequested());
    ASSERT_TRUE(loop.entered.waitForAtLeast(before + 3));
    EXPECT_EQ(loop.starts.value(), 2);
    EXPECT_THROW(loop.start(), AssertionFailException);
    EXPECT_FALSE(loop.isStopRequested());  // the refused start left the running loop alone
    loop.requestStop();
    loop.join();
    EXPECT_EQ(loop.stops.value(), 2);
    EXPECT_EQ(loop.state(), LoopingThread::StateStopped);
}

TEST(LoopingThreadTest, StopRightAfterStartEndsCleanly) {
    // Races the stop request against the loop's first pass; either way the
    // hooks run once each and the join returns.
    for (int i = 0; i < 20; ++i) {
        GatedLoop loop;
        loop.releaseAll();
        loop.start();
        loop.requestSuspend();
        loop.requestStop();
        loop.join();
        EXPECT_EQ(loop.starts.value(), 1);
        EXPECT_EQ(loop.stops.value(), 1);
        EXPECT_EQ(loop.state(), LoopingThread::StateStopped);
    }
}
