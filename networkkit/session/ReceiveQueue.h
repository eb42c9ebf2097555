#pragma once

#include <climits>

class SocketChannel;

// The incoming bytes of one connection, kept contiguous from front() so
// that a whole frame can be read in place. Used by the dispatcher's worker
// thread only.
class ReceiveQueue {
public:
    static constexpr int GROWTH = 0x10000;

    // growthLimit caps the growth after a read that filled the buffer:
    // without it a peer that floods the connection makes the buffer grow
    // on every pass. Growth for a frame announced in a header is not capped
    // here; the session bounds the frame size before it asks.
    explicit ReceiveQueue(int capacity, int growthLimit = INT_MAX);
    ~ReceiveQueue();

    ReceiveQueue(const ReceiveQueue&) = delete;
    ReceiveQueue& operator=(const ReceiveQueue&) = delete;

    // One read of at most the free space behind the unread bytes; the
    // read's result (bytes, 0 at end of stream, -1 on error).
    int receiveFrom(SocketChannel* channel);

    void popBytes(int nbytes);
    // Moves the unread bytes to the start of the buffer.
    void compact();
    // Grows by n bytes, unread bytes moved to the start.
    void expand(int n);

    char* front() const { return _buffer + _front; }
    int length() const { return _length; }
    int capacity() const { return _capacity; }
    int remaining() const { return _capacity - _length; }
    bool isEmpty() const { return _length == 0; }
    bool isFull() const { return _length == _capacity; }
    void clear();

private:
    void relocate(int newCapacity);

    int _capacity;
    int _growthLimit;
    int _length;
    int _front;
    char* _buffer;
};
