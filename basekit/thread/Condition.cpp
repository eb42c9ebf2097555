#include "basekit/thread/Condition.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "basekit/Exception.h"

Condition::Condition(Mutex* mutex) : _mutex(mutex) {
    // Deadlines are taken on the monotonic clock so that a change of the
    // wall-clock time neither shortens nor stretches a timed wait.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&_condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

Condition::~Condition() { pthread_cond_destroy(&_condition); }

void Condition::wait() { pthread_cond_wait(&_condition, &_mutex->_mutex); }

bool Condition::wait(int timeoutInMillis) {
    BK_ASSERT(timeoutInMillis >= 0);

    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 64-bit arithmetic: exact for every non-negative int time-out.
    int64_t nanoseconds = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(timeoutInMillis % 1000) * 1000000;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + timeoutInMillis / 1000 + static_cast<time_t>(nanoseconds / 1000000000);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return timedWait(deadline);
}

bool Condition::waitUntil(int64_t endUs) {
    // A moment before the clock's start has come already.
    const int64_t us = endUs > 0 ? endUs : 0;
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(us / 1000000);
    deadline.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    return timedWait(deadline);
}

bool Condition::timedWait(const timespec& deadline) {
    int result = pthread_cond_timedwait(&_condition, &_mutex->_mutex, &deadline);
    return result != ETIMEDOUT;
}

void Condition::signal() { pthread_cond_signal(&_condition); }

void Condition::broadcast() { pthread_cond_broadcast(&_condition); }
