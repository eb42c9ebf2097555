#pragma once

#include <functional>

#include "basekit/ClockTick.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

// A counter that threads of a test advance and wait on, with bounded waits.
class TestCounter {
public:
    void add(int n = 1) {
        LocalMutex lock(_mutex);
        _value += n;
        _condition.signal();
    }

    int value() {
        LocalMutex lock(_mutex);
        return _value;
    }

    // Waits until the value reaches at least `target`; false after timeoutMs.
    bool waitForAtLeast(int target, int timeoutMs = 5000) {
        const uint32_t start = ClockTick::current();
        LocalMutex lock(_mutex);
        while (_value < target) {
            uint32_t spent = ClockTick::differenceFromCurrent(start);
            if (spent >= static_cast<uint32_t>(timeoutMs)) {
                return false;
            }
            _condition.wait(timeoutMs - static_cast<int>(spent));
        }
        // Several waiters may watch one counter: pass the wake-up on.
        _condition.signal();
        return true;
    }

private:
    Mutex _mutex;
    Condition _condition{&_mutex};
    int _value = 0;
};
