#pragma once

#include <pthread.h>

#include "basekit/thread/ThreadAnnotations.h"

class Condition;

// Plain, non-recursive lock over the system mutex (default attributes).
// Embedded as a member or a static; never copied or moved.
class CAPABILITY("mutex") Mutex {
public:
    Mutex();
    ~Mutex();

    // Blocks until the calling thread owns the mutex. Virtual so that a
    // LocalMutex takes it through the object's own slot.
    virtual void lock() ACQUIRE();
    void unlock() RELEASE();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

private:
    friend class Condition;
    pthread_mutex_t _mutex;
};

// Scoped guard: locks on construction, unlocks when the scope is left
// (normally or by an exception).
class SCOPED_CAPABILITY LocalMutex {
public:
    explicit LocalMutex(Mutex& mutex) ACQUIRE(mutex) : _mutex(mutex) { _mutex.lock(); }
    ~LocalMutex() RELEASE() { _mutex.unlock(); }

    LocalMutex(const LocalMutex&) = delete;
    LocalMutex& operator=(const LocalMutex&) = delete;

private:
    Mutex& _mutex;
};
