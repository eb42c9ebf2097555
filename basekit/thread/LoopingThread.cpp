#include "basekit/thread/LoopingThread.h"

#include "basekit/Exception.h"

LoopingThread::LoopingThread(const char* name, Thread::Policy policy, Thread::Priority priority)
    : Thread(name, policy, priority), _loopCondition(&_loopMutex) {}

void LoopingThread::start() {
    // Refuse before touching the stop flag: clearing it would revive a loop
    // that is still ending.
    BK_ASSERT(isRunning() == false);
    _stopRequested.store(false);
    Thread::start();
}

void LoopingThread::requestStop() {
    _stopRequested.store(true);
    resume();
}

void LoopingThread::requestSuspend() {
    LocalMutex lock(_loopMutex);
    if (!_stopRequested.load() && _state.load() == StateRunning) {
        _state.store(StateSuspended);
    }
}

void LoopingThread::resume() {
    if (_state.load() != StateSuspended) {
        return;
    }
    LocalMutex lock(_loopMutex);
    if (_state.load() == StateSuspended) {
        _state.store(StateRunning);
    }
    // Also wakes a loop that waits while a stop was requested meanwhile.
    _loopCondition.signal();
}

void LoopingThread::run() {
    _state.store(StateRunning);
    onStart();
    while (!_stopRequested.load()) {
        {
            LocalMutex lock(_loopMutex);
            // Predicate loop: a spurious wake-up never runs a pass while suspended.
            while (_state.load() == StateSuspended && !_stopRequested.load()) {
                _loopCondition.wait();
            }
            if (_stopRequested.load()) {
                break;
            }
        }
        runOnce();
    }
    onStop();
    // Under the loop mutex: resume() checks for Suspended and stores Running
    // under it, and this last store must not fall between the two.
    LocalMutex lock(_loopMutex);
    _state.store(StateStopped);
}
