#pragma once

#include <cstdint>

#include "basekit/BitMask32.h"
#include "basekit/ByteOrder.h"
#include "basekit/Date.h"
#include "basekit/DateTime.h"
#include "basekit/Interval.h"
#include "basekit/Time.h"

// The socket layer's byte buffer: storage with a capacity, a position, a
// limit, a mark and a byte order, typed reads and writes, and the wire forms
// of booleans, strings, calendar values, intervals and channel masks.
//
// Every put is virtual and the composite puts reach the storage only through
// the primitive virtual puts, so a subclass can grow the buffer on demand by
// overriding the puts to call lengthen() first. A plain ByteBuffer never
// grows by itself: running out of room fails the put's precondition.
class ByteBuffer {
public:
    ByteBuffer();
    explicit ByteBuffer(int capacity);
    ByteBuffer(int capacity, char* data);
    ByteBuffer(char* data, int offset, int length);
    virtual ~ByteBuffer();

    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Views the caller's bytes (not owned) in the given order.
    void wrap(char* data, int length, Endian order);
    // Grows owned storage by size bytes, keeping its contents.
    ByteBuffer* lengthen(int size);

    bool isWrapped() const { return _wrapped; }
    int capacity() const { return _capacity; }
    // The byte at the position.
    char* buffer() const { return _data + _position; }
    Endian order() const { return _order; }
    ByteBuffer* order(Endian order);

    int position() const { return _position; }
    ByteBuffer* position(int newPosition);
    int limit() const { return _limit; }
    ByteBuffer* limit(int newLimit);
    int remaining() const { return _limit - _position; }
    bool hasRemaining() const { return remaining() > 0; }
    ByteBuffer* skip(int n);
    ByteBuffer* flip();
    ByteBuffer* rewind();
    ByteBuffer* clear();
    ByteBuffer* reset();

    char get();
    char get(int index) const;
    ByteBuffer* get(char* dst, int offset, int length);
    ByteBuffer* get(char* dst, int length) { return get(dst, 0, length); }
    short getShort();
    short getShort(int index);
    int getInt();
    int getInt(int index);
    int64_t getInt64();

    bool getBool();
    // Points into the storage; the text ends with its 0 byte.
    const char* getString();
    // Copies at most maxSize - 1 characters and terminates; the whole string
    // is consumed whatever maxSize is.
    void getString(char* dst, int maxSize);
    Date getDate();
    Time getTime();
    DateTime getDateTime();
    Interval getInterval();
    DateTime getDateTimeEx();
    BitMask32 getBitMask32();

    virtual ByteBuffer* put(char c);
    virtual ByteBuffer* put(int index, char c);
    virtual ByteBuffer* putShort(short v);
    virtual ByteBuffer* putShort(int index, short v);
    virtual ByteBuffer* putInt(int v);
    virtual ByteBuffer* putInt(int index, int v);
    virtual ByteBuffer* putInt64(int64_t v);
    virtual ByteBuffer* put(const char* src, int length);
    virtual ByteBuffer* put(const char* src, int offset, int length);
    virtual ByteBuffer* put(ByteBuffer* src);
    virtual ByteBuffer* putBool(bool v);
    virtual ByteBuffer* putString(const char* text);
    virtual ByteBuffer* putDate(const Date& date);
    virtual ByteBuffer* putTime(const Time& time);
    virtual ByteBuffer* putDateTime(const DateTime& dateTime);
    virtual ByteBuffer* putInterval(const Interval& interval);
    virtual ByteBuffer* putDateTimeEx(const DateTime& dateTime);
    virtual ByteBuffer* putBitMask32(const BitMask32& mask);

    static short swapEndian(short v);
    static int swapEndian(int v);
    static int64_t swapEndian(int64_t v);

protected:
    void initialize(int capacity, bool wrapped, char* data, Endian order);

private:
    // Copies n bytes of a value, reversed when the order is not the native one.
    void arrange(char* dst, const void* value, int n) const;

    bool _wrapped;
    Endian _order;
    int _capacity;
    int _position;
    int _limit;
    int _mark;
    char* _data;
};
