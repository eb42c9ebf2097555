#pragma once

#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/util/VariableLengthQueue.h"

namespace Legacy {

// Notices of a blocking record queue, called with the queue's mutex held.
class IVariableLengthQueueListener {
public:
    virtual ~IVariableLengthQueueListener() = default;
    virtual void pushed(const void** pieces, const int* lengths, int count) = 0;
    virtual void popped(const void* record, int length) = 0;
    virtual void cleared() = 0;
};

// A bounded FIFO of variable-length records in one byte ring: pushes wait for
// room, pops wait for a record. Signals rather than broadcasts: it serves one
// producer and one consumer. Once stopped it stays stopped.
class BlockingVariableLengthQueueEx {
public:
    BlockingVariableLengthQueueEx(int capacity, IVariableLengthQueueListener* listener, int maxItemCount);

    BlockingVariableLengthQueueEx(const BlockingVariableLengthQueueEx&) = delete;
    BlockingVariableLengthQueueEx& operator=(const BlockingVariableLengthQueueEx&) = delete;

    // One record made of the pieces laid end to end. False when stopped
    // (nothing added) or, in the timed forms, when no room came in time.
    bool push(const void** pieces, const int* lengths, int count);
    bool push(const void* data, int length);
    bool push(const void** pieces, const int* lengths, int count, int timeoutMs);
    bool push(const void* data, int length, int timeoutMs);

    // Copies the front record into buffer and returns its length; 0 when
    // stopped or, in the timed form, when nothing came in time.
    int pop(void* buffer, int bufferLength);
    int pop(void* buffer, int bufferLength, int timeoutMs);

    void clear();
    void stop();
    void setListener(IVariableLengthQueueListener* listener);

    int capacity() const {
        LocalMutex lock(_mutex);
        return _queue.capacity();
    }

private:
    bool pushImpl(const void** pieces, const int* lengths, int count, bool timed, int timeoutMs);
    int popImpl(void* buffer, int bufferLength, bool timed, int timeoutMs);

    int _maxItemCount;
    mutable Mutex _mutex;
    VariableLengthQueue _queue GUARDED_BY(_mutex);
    Condition _notEmpty;
    Condition _notFull;
    IVariableLengthQueueListener* _listener GUARDED_BY(_mutex);
    bool _stopped GUARDED_BY(_mutex) = false;
};

}  // namespace Legacy
