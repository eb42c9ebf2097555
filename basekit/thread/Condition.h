#pragma once

#include <pthread.h>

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

    // Wakes one waiting thread, if any.
    void signal();
    // Wakes every waiting thread.
    void broadcast();

    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

private:
    Mutex* _mutex;
    pthread_cond_t _condition;
};
