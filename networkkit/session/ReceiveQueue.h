#pragma once

#include <cstdint>

#include "basekit/thread/OwnerThread.h"
#include "basekit/util/HeldBytes.h"

class SocketChannel;

// The incoming bytes of one connection, kept contiguous from front() so
// that a whole frame can be read in place. Used by the dispatcher's worker
// thread only (reader(), which the worker binds when it starts and its
// owner takes over once the worker has been joined); its held-byte counts
// may be read from any thread.
//
// The buffer rests at the capacity it was made with. A read that fills it,
// or a frame larger than it, makes it grow, never past its bound; once every
// byte has been taken it is back at its resting size. What it holds beyond
// that is what the peer made it hold, counted in heldBytes() against the
// bound.
class ReceiveQueue {
public:
    static constexpr int GROWTH = 0x10000;

    // boundBytes: the most the buffer may hold beyond its resting capacity.
    // Without a bound a peer that floods the connection would make it grow
    // on every pass; the session bounds the frames it asks room for within
    // it.
    ReceiveQueue(int capacity, uint64_t boundBytes);
    ~ReceiveQueue();

    ReceiveQueue(const ReceiveQueue&) = delete;
    ReceiveQueue& operator=(const ReceiveQueue&) = delete;

    // One read of at most the free space behind the unread bytes; the
    // read's result (bytes, 0 at end of stream, -1 on error).
    int receiveFrom(SocketChannel* channel) REQUIRES(_reader);

    void popBytes(int nbytes) REQUIRES(_reader);
    // Moves the unread bytes to the start of the buffer.
    void compact() REQUIRES(_reader);
    // Grows by n bytes, unread bytes moved to the start; false, with nothing
    // changed, when that would pass the bound.
    bool expand(int n) REQUIRES(_reader);

    char* front() const REQUIRES(_reader) { return _buffer + _front; }
    int length() const REQUIRES(_reader) { return _length; }
    int capacity() const REQUIRES(_reader) { return _capacity; }
    int remaining() const REQUIRES(_reader) { return _capacity - _length; }
    bool isEmpty() const REQUIRES(_reader) { return _length == 0; }
    bool isFull() const REQUIRES(_reader) { return _length == _capacity; }
    // Drops every byte; the buffer is back at its resting size.
    void clear() REQUIRES(_reader);

    // The one thread that reads into and takes from the queue.
    OwnerThread& reader() RETURN_CAPABILITY(_reader) { return _reader; }

    // Bytes held beyond the resting buffer, against the bound.
    const HeldBytes& heldBytes() const { return _grown; }

private:
    void relocate(int newCapacity) REQUIRES(_reader);

    OwnerThread _reader;
    const int _restingCapacity;
    int _capacity GUARDED_BY(_reader);
    // The resting capacity and the bound: the largest the buffer grows to.
    const int _largestCapacity;
    int _length GUARDED_BY(_reader);
    int _front GUARDED_BY(_reader);
    char* _buffer GUARDED_BY(_reader);
    HeldBytes _grown;  // counts changed by the reader, read by any thread
};
