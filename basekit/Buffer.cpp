/*
 * Reads and writes a caller's block of memory through a position and a limit. The raw get, put and
 * fill check the range. The typed methods are built on them: they copy the bytes with memcpy and
 * convert between the host's order and endian_. A buffer made without memory needs init or wrap
 * before its first access.
 */
#include "basekit/Buffer.h"

#include <cstring>

#include "basekit/Exception.h"

// Bounds are checked as "length <= limit_ - index" with index and length
// already known to be non-negative, so the check itself cannot overflow.

Buffer::Buffer() : buffer_(nullptr), capacity_(0), position_(0), limit_(0), endian_(ByteOrder::nativeOrder()) {}

Buffer::Buffer(void* memory, int capacity) : Buffer() { init(memory, capacity, ByteOrder::nativeOrder()); }

Buffer::Buffer(void* memory, int capacity, Endian endian) : Buffer() { init(memory, capacity, endian); }

// Starts over on the given memory, with the position at 0 and the limit at the full capacity. The
// arguments are checked before the first field changes.
void Buffer::init(void* memory, int capacity, Endian endian) {
    unsigned char* buf = static_cast<unsigned char*>(memory);
    BK_ASSERT(buf);
    BK_ASSERT(capacity > 0);
    buffer_ = buf;
    capacity_ = capacity;
    position_ = 0;
    limit_ = capacity;
    endian_ = endian;
}

void Buffer::wrap(void* memory, int capacity, Endian endian) { init(memory, capacity, endian); }

void Buffer::seek(int position) {
    // The limit itself is a valid position: nothing remains to be read there.
    BK_ASSERT(position <= limit_);
    BK_ASSERT(position >= 0);
    position_ = position;
}

void Buffer::skip(int bytes) {
    // Compared with the room on either side, because position_ + bytes could overflow. At position
    // 4 with a limit of 10, bytes may be from -4 to 6.
    BK_ASSERT_TEXT(bytes <= limit_ - position_, "position_ + bytes <= limit_");
    BK_ASSERT_TEXT(bytes >= -position_, "position_ + bytes >= 0");
    position_ += bytes;
}

void* Buffer::get(int length) {
    BK_ASSERT(buffer_);
    BK_ASSERT(length > 0);
    BK_ASSERT(remaining() >= length);
    // Taken before the position moves, so the caller gets the start of the bytes just passed over.
    void* p = buffer_ + position_;
    position_ += length;
    return p;
}

void* Buffer::get(int index, int length) const {
    BK_ASSERT(buffer_);
    BK_ASSERT(length > 0);
    BK_ASSERT(index >= 0);
    // With a limit of 10 and index 8, a length of 2 passes and 3 does not.
    BK_ASSERT_TEXT(length <= limit_ - index, "index + length <= limit_");
    return buffer_ + index;
}

void Buffer::put(int index, const void* data, int length) {
    BK_ASSERT(buffer_);
    BK_ASSERT(length > 0);
    BK_ASSERT(index >= 0);
    BK_ASSERT_TEXT(length <= limit_ - index, "index + length <= limit_");
    std::memcpy(buffer_ + index, data, static_cast<size_t>(length));
}

void Buffer::put(const void* data, int length) {
    // A virtual call, so a derived class that overrides put at an index sees this write too. The
    // position moves only after it returns; an exception from it leaves the position where it was.
    put(position_, data, length);
    position_ += length;
}

void Buffer::fill(int index, int value, int length) {
    BK_ASSERT(buffer_);
    BK_ASSERT(length > 0);
    BK_ASSERT(index >= 0);
    BK_ASSERT_TEXT(length <= limit_ - index, "index + length <= limit_");
    // Only the low byte counts: 0x1FF fills with 0xFF.
    std::memset(buffer_ + index, value & 0xFF, static_cast<size_t>(length));
}

void Buffer::fill(int value, int length) {
    fill(position_, value, length);
    position_ += length;
}

unsigned char Buffer::getUint8() { return *static_cast<unsigned char*>(get(1)); }

unsigned short Buffer::getUint16() {
    unsigned short v;
    // Copied rather than read through a cast pointer, since the position need not be aligned for
    // the type.
    std::memcpy(&v, get(sizeof(v)), sizeof(v));
    return ByteOrder::convertFrom(endian_, v);
}

int Buffer::getInt32() {
    int v;
    std::memcpy(&v, get(sizeof(v)), sizeof(v));
    return ByteOrder::convertFrom(endian_, v);
}

unsigned int Buffer::getUint32() {
    unsigned int v;
    std::memcpy(&v, get(sizeof(v)), sizeof(v));
    return ByteOrder::convertFrom(endian_, v);
}

unsigned long long Buffer::getUint64() {
    unsigned long long v;
    std::memcpy(&v, get(sizeof(v)), sizeof(v));
    return ByteOrder::convertFrom(endian_, v);
}

void Buffer::putUint8(unsigned char value) { put(&value, 1); }

void Buffer::putUint16(unsigned short value) {
    // Converts the method's own copy. For a big-endian buffer 0x1234 becomes 0x3412, which the
    // little-endian host stores as the bytes 12 34.
    value = ByteOrder::convertTo(endian_, value);
    put(&value, sizeof(value));
}

void Buffer::putUint32(unsigned int value) {
    value = ByteOrder::convertTo(endian_, value);
    put(&value, sizeof(value));
}

void Buffer::putUint64(unsigned long long value) {
    value = ByteOrder::convertTo(endian_, value);
    put(&value, sizeof(value));
}

unsigned char Buffer::getUint8(int index) const { return *static_cast<unsigned char*>(get(index, 1)); }

unsigned short Buffer::getUint16(int index) const {
    unsigned short v;
    std::memcpy(&v, get(index, sizeof(v)), sizeof(v));
    return ByteOrder::convertFrom(endian_, v);
}

// Goes through the const get, which leaves the position alone, so reads at an index can be mixed
// freely with sequential ones.
unsigned int Buffer::getUint32(int index) const {
    unsigned int v;
    std::memcpy(&v, get(index, sizeof(v)), sizeof(v));
    return ByteOrder::convertFrom(endian_, v);
}

unsigned long long Buffer::getUint64(int index) const {
    unsigned long long v;
    std::memcpy(&v, get(index, sizeof(v)), sizeof(v));
    return ByteOrder::convertFrom(endian_, v);
}

void Buffer::putUint8(int index, unsigned char value) { put(index, &value, 1); }

void Buffer::putUint16(int index, unsigned short value) {
    value = ByteOrder::convertTo(endian_, value);
    put(index, &value, sizeof(value));
}

void Buffer::putUint32(int index, unsigned int value) {
    value = ByteOrder::convertTo(endian_, value);
    put(index, &value, sizeof(value));
}

void Buffer::putUint64(int index, unsigned long long value) {
    value = ByteOrder::convertTo(endian_, value);
    // Here index can be at most limit_ - 8; an override of put may make room first.
    put(index, &value, sizeof(value));
}
