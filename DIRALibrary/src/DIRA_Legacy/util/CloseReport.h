#pragma once

// Marks a connection's close report while it runs. The next connect of the
// same client waits (bounded) until it has ended, so that the old close
// cannot complete the new connect.

#include <chrono>

#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

class CloseReport {
public:
    void begin()
    {
        LocalMutex lock(_mutex);
        _running = true;
    }

    void end()
    {
        LocalMutex lock(_mutex);
        _running = false;
        _done.signal();
    }

    // Returns once no report runs, or after limitMillis.
    void waitUntilEnded(int limitMillis)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMillis);
        LocalMutex lock(_mutex);
        while (_running) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0 || !_done.wait(static_cast<int>(left))) {
                return;
            }
        }
    }

private:
    Mutex _mutex;
    Condition _done{&_mutex};
    bool _running = false;
};
