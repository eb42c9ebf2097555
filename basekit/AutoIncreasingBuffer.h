#pragma once

#include "basekit/Buffer.h"

// A Buffer over a heap block of its own that grows, to exactly the size
// needed, whenever a write ends past the limit.
class AutoIncreasingBuffer : public Buffer {
public:
    explicit AutoIncreasingBuffer(int initialSize);
    ~AutoIncreasingBuffer() override;

    AutoIncreasingBuffer(const AutoIncreasingBuffer&) = delete;
    AutoIncreasingBuffer& operator=(const AutoIncreasingBuffer&) = delete;

    using Buffer::fill;
    using Buffer::put;
    using Buffer::wrap;

    // It never wraps caller memory.
    void wrap(void* memory, int capacity, Endian endian) override;
    void put(const void* data, int length) override;
    void put(int index, const void* data, int length) override;
    void fill(int value, int length) override;
    void fill(int index, int value, int length) override;

    void reallocate(int size);
    void reset();
};
