#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

#include "basekit/thread/Mutex.h"

// Condition variable bound for life to one Mutex (not owned; the mutex
// outlives the condition). There is no predicate loop: callers re-check
// their predicate around wait().
class Condition {
public:
    explicit Condition(Mutex* mutex);
    ~Condition();

    // The caller holds the bound mutex; it is released while waiting and
    // owned again on return.
    void wait();

    // As wait(), but gives up at a deadline timeoutInMillis from now
    // (monotonic clock). False only when the deadline passed.
    bool wait(int timeoutInMillis);
    // As wait(), but gives up at the moment endUs of CLOCK_MONOTONIC, in
    // microseconds (MonotonicClock::System). False only when it has come.
    bool waitUntil(int64_t endUs);

    // Wakes one waiting thread, if any.
    void signal();
    // Wakes every waiting thread.
    void broadcast();

    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

private:
    bool timedWait(const timespec& deadline);

    Mutex* _mutex;
    pthread_cond_t _condition;
};
