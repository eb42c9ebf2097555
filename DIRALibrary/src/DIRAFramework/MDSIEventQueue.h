#pragma once

// Process-wide first-in first-out queue of variable-length event records for
// a polling client. An event record begins with its unsigned 64-bit total
// length in bytes, the length word included. Each queued event lives in a
// MemoryPool block owned by the queue.

#include <cstdint>
#include <deque>

#include "basekit/ISingleton.h"
#include "basekit/thread/Mutex.h"

class CMDSIEventQueue : public ISingleton {
public:
    static CMDSIEventQueue* GetInstance();

    // Copies the event (its total length) to the back of the queue. A length
    // shorter than the length word or beyond a pool block is refused with
    // AssertionFailException.
    void Push(const void* event);
    // The front event, owned by the queue until it is popped; null when empty.
    void* Front();
    // Drops the front event; nothing when empty.
    void Pop();

    CMDSIEventQueue();
    ~CMDSIEventQueue() override;

private:
    Mutex _mutex;
    std::deque<void*> _events GUARDED_BY(_mutex);

    static CMDSIEventQueue* _instance GUARDED_BY(_instanceMutex);
    static Mutex _instanceMutex;
};
