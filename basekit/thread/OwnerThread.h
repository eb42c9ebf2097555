#pragma once

#include <pthread.h>

#include <atomic>

#include "basekit/thread/ThreadAnnotations.h"

// The one thread an object runs on. Objects that must only be used from
// their own thread (an event loop, a connection's worker, the GUI) keep one
// and call assertOnThread() where a call from another thread would be a
// fault: it aborts at once with the object's name rather than racing on.
//
// It is a capability for clang's analysis: members only that thread touches
// carry GUARDED_BY(the OwnerThread), functions that run there REQUIRES(it),
// and the thread's entry points (a thread's run, a slot, a posted task)
// call assertOnThread, after which the analysis holds the capability.
class CAPABILITY("thread") OwnerThread {
public:
    // Owned by the constructing thread.
    OwnerThread() { bindToCurrentThread(); }

    // Moves the ownership to the calling thread (a worker that takes over an
    // object made elsewhere calls it first).
    void bindToCurrentThread() { _owner.store(pthread_self(), std::memory_order_release); }

    bool isOnThread() const { return pthread_equal(_owner.load(std::memory_order_acquire), pthread_self()) != 0; }

    // Aborts, naming what and the call site, when called off the owner.
    void assertOnThread(const char* what) const ASSERT_CAPABILITY(this) {
        if (!isOnThread()) {
            abortNotOnThread(what);
        }
    }

    OwnerThread(const OwnerThread&) = delete;
    OwnerThread& operator=(const OwnerThread&) = delete;

private:
    [[noreturn]] static void abortNotOnThread(const char* what);

    std::atomic<pthread_t> _owner;
};
