#pragma once

#include <atomic>

#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/Thread.h"

// A Thread whose run() calls onStart() once, then runOnce() until a stop is
// requested, then onStop(). The loop can be suspended (it waits at the top
// of the next pass) and resumed. Stopping is requestStop() followed by the
// owner's join().
class LoopingThread : public Thread {
public:
    enum { StateStopped = 0, StateRunning = 1, StateSuspended = 2 };

    LoopingThread(const char* name, Thread::Policy policy, Thread::Priority priority);
    ~LoopingThread() override = default;

    void run() override;

    // Sets the stop flag and resumes a suspended loop so that it ends. The
    // loop ends after the current runOnce() returns; it does not wait.
    virtual void requestStop();

    virtual void onStart() {}
    virtual void runOnce() {}
    virtual void onStop() {}

    // Clears an earlier stop request and starts the thread.
    void start();

    // Suspends a running loop that is not stopping; the current runOnce()
    // finishes first. Does nothing otherwise.
    void requestSuspend();

    // Resumes a suspended loop; does nothing otherwise.
    void resume();

protected:
    int state() const { return _state.load(); }
    bool isStopRequested() const { return _stopRequested.load(); }

private:
    std::atomic<bool> _stopRequested{false};
    std::atomic<int> _state{StateStopped};
    // Serialises the moves between suspended and running with the loop's
    // wait (the state itself is atomic and read without it). Taken last: a
    // subclass calls requestSuspend() and resume() with its own mutex held.
    Mutex _loopMutex;
    Condition _loopCondition;
};
