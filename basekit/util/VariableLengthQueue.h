#pragma once

// A FIFO of variable-length byte records in one ring allocated once. Each
// record is a 4-byte native length word followed by its payload and never
// wraps around the ring's end, so a reader gets one contiguous run. No lock:
// the owner serialises every call.
class VariableLengthQueue {
public:
    explicit VariableLengthQueue(int capacity);
    ~VariableLengthQueue();

    VariableLengthQueue(const VariableLengthQueue&) = delete;
    VariableLengthQueue& operator=(const VariableLengthQueue&) = delete;

    // Appends one record gathered from the pieces in order; returns its
    // payload in the ring, valid until the record is popped.
    const void* push(const void** pieces, const int* lengths, int count);
    const void* push(const void* data, int length);
    // The oldest record's payload and size; null and 0 when empty.
    const void* front(int* length);
    void pop();
    // The largest payload that push accepts now.
    int remaining() const;
    void reset();

    bool isEmpty() const { return _count == 0; }
    int count() const { return _count; }
    int capacity() const { return _capacity; }

private:
    int readLength(int index) const;

    int _capacity;
    int _limit;
    int _count;
    int _front;
    int _rear;
    unsigned char* _storage;
};
