#pragma once

#include <cstdint>

#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/util/HeldBytes.h"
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
//
// The bytes the records take in the ring (each with its length word) are
// counted in heldBytes(), against a bound that may be lower than the ring: a push
// waits while its record would pass it, unless the queue is empty.
class BlockingVariableLengthQueueEx {
public:
    // heldBound 0: the ring's capacity.
    BlockingVariableLengthQueueEx(int capacity, IVariableLengthQueueListener* listener, int maxItemCount,
                                  uint64_t heldBound = 0);

    BlockingVariableLengthQueueEx(const BlockingVariableLengthQueueEx&) = delete;
    BlockingVariableLengthQueueEx& operator=(const BlockingVariableLengthQueueEx&) = delete;

    // One record made of the pieces laid end to end. False when stopped
    // (nothing added) or, in the timed forms, when no room came in time (a
    // time-out of 0 or less does not wait).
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
    // The bytes the queued records take, and their bound.
    HeldBytes& heldBytes() { return _held; }
    const HeldBytes& heldBytes() const { return _held; }

private:
    // What a record of total bytes takes in the ring.
    static uint64_t footprint(long long total) { return static_cast<uint64_t>(total) + sizeof(int); }

    bool pushImpl(const void** pieces, const int* lengths, int count, bool timed, int timeoutMs);
    int popImpl(void* buffer, int bufferLength, bool timed, int timeoutMs);

    int _maxItemCount;
    mutable Mutex _mutex;
    VariableLengthQueue _queue GUARDED_BY(_mutex);
    Condition _notEmpty;
    Condition _notFull;
    IVariableLengthQueueListener* _listener GUARDED_BY(_mutex);
    bool _stopped GUARDED_BY(_mutex) = false;
    // Changed under the mutex; read from anywhere.
    HeldBytes _held;
};

}  // namespace Legacy
