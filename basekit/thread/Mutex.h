#pragma once

#include <pthread.h>

class Condition;

// Plain, non-recursive lock over the system mutex (default attributes).
// Embedded as a member or a static; never copied or moved.
class Mutex {
public:
    Mutex();
    ~Mutex();

    // Blocks until the calling thread owns the mutex. Virtual so that a
    // LocalMutex takes it through the object's own slot.
    virtual void lock();
    void unlock();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

private:
    friend class Condition;
    pthread_mutex_t _mutex;
};

// Scoped guard: locks on construction, unlocks when the scope is left
// (normally or by an exception).
class LocalMutex {
public:
    explicit LocalMutex(Mutex& mutex) : _mutex(mutex) { _mutex.lock(); }
    ~LocalMutex() { _mutex.unlock(); }

    LocalMutex(const LocalMutex&) = delete;
    LocalMutex& operator=(const LocalMutex&) = delete;

private:
    Mutex& _mutex;
};
