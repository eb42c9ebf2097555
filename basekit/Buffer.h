#pragma once

#include "basekit/ByteOrder.h"

// A cursor over a block of bytes that it does not own. Integers of 1, 2, 4
// and 8 bytes are read and written in the buffer's byte order, either at the
// position (which advances) or at an absolute index (position unchanged).
// Every access is checked against the limit.
class Buffer {
public:
    Buffer();
    Buffer(void* memory, int capacity);
    Buffer(void* memory, int capacity, Endian endian);
    virtual ~Buffer() = default;

    Buffer(const Buffer&) = default;
    Buffer& operator=(const Buffer&) = default;

    void init(void* memory, int capacity, Endian endian);
    virtual void wrap(void* memory, int capacity, Endian endian);
    void wrap(void* memory, int capacity) { wrap(memory, capacity, ByteOrder::nativeOrder()); }

    // Raw access.
    virtual void* get(int length);
    virtual void* get(int index, int length) const;
    virtual void put(const void* data, int length);
    virtual void put(int index, const void* data, int length);
    virtual void fill(int value, int length);
    virtual void fill(int index, int value, int length);

    // Cursor.
    void seek(int position);
    void skip(int bytes);
    int remaining() const { return limit_ - position_; }
    int capacity() const { return capacity_; }
    int position() const { return position_; }
    Endian endian() const { return endian_; }
    void setEndian(Endian endian) { endian_ = endian; }
    unsigned char* buffer() { return buffer_ + position_; }
    unsigned char* bufferAt(int index) { return buffer_ + index; }
    const unsigned char* bufferAt(int index) const { return buffer_ + index; }

    // Typed access at the position.
    unsigned char getUint8();
    unsigned short getUint16();
    int getInt32();
    unsigned int getUint32();
    unsigned long long getUint64();
    void putUint8(unsigned char value);
    void putUint16(unsigned short value);
    void putUint32(unsigned int value);
    void putUint64(unsigned long long value);

    // Typed access at an index.
    unsigned char getUint8(int index) const;
    unsigned short getUint16(int index) const;
    unsigned int getUint32(int index) const;
    unsigned long long getUint64(int index) const;
    void putUint8(int index, unsigned char value);
    void putUint16(int index, unsigned short value);
    void putUint32(int index, unsigned int value);
    void putUint64(int index, unsigned long long value);

protected:
    unsigned char* buffer_;
    int capacity_;
    int position_;
    int limit_;
    Endian endian_;
};
