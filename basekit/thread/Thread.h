#pragma once

#include <pthread.h>

#include <atomic>
#include <string>

#include "basekit/thread/Mutex.h"

class IRunnable {
public:
    virtual ~IRunnable() = default;
    virtual void run() = 0;
};

// The core's only way to create a thread: a named object whose run()
// executes on a new system thread. While it runs, the thread is entered in a
// process-wide registry under its kernel thread id, so currentThread() can
// find it; threads not started through Thread are represented by the
// NullThread ("Null", id 0). An exception that escapes run() is caught at
// the thread's entry and given to the uncaught-exception handler.
//
// The owner starts the thread, joins it exactly once and deletes it after
// the join. The destructor neither stops nor joins.
class Thread : public IRunnable {
public:
    // Every value other than PolicyRealtime acts as PolicyNormal, so any int
    // is a valid value (fixed underlying type). Threads always run with
    // ordinary time-sharing scheduling at priority 0.
    enum Policy : int { PolicyRealtime = 0, PolicyNormal = 1 };
    enum Priority : int { PriorityHighest = 0, PriorityHigh = 1, PriorityNormal = 2, PriorityLow = 3 };

    // The name is copied: callers often format it in a short-lived buffer.
    Thread(const char* name, Policy policy, Priority priority);
    ~Thread() override;

    // Empty by default; subclasses override it.
    void run() override {}

    // Creates the system thread. Throws SystemException when the system
    // cannot create it, and AssertionFailException when this object's
    // previous run has not ended yet. An ended but unjoined previous run is
    // reclaimed first.
    void start();

    // Waits until the started system thread has ended (also when called
    // right after start()); returns at once when nothing is left to join.
    void join();

    const char* name() const { return _name.c_str(); }
    // The kernel thread id recorded by the running thread; 0 before.
    int id() const { return _id.load(std::memory_order_acquire); }

    static Thread* currentThread();
    static int currentThreadId();
    // One sleep; an interrupted sleep returns early and is not resumed.
    static void sleep(int milliseconds);
    static void yield();

    // Applies the scheduling class to the calling thread (the entry calls it
    // on the new thread).
    void setSchedPriority(Policy policy, Priority priority);

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

protected:
    // True from start() until the thread's entry has finished with this object.
    bool isRunning() const { return _running.load(std::memory_order_acquire); }

private:
    static void* threadFunc(void* argument);
    void threadMain();

    Mutex _control;
    pthread_t _handle GUARDED_BY(_control){};  // valid while _joinable
    bool _joinable GUARDED_BY(_control) = false;
    std::atomic<bool> _running{false};
    std::atomic<int> _id{0};
    Policy _policy;
    Priority _priority;
    IRunnable* _runnable;
    std::string _name;
};
