/*
 * Reads and writes typed values at a moving position inside one block of bytes that is either
 * owned or borrowed. Multi-byte numbers pass through arrange(), which applies the byte order, and
 * the calendar, interval and string forms are built from the smaller gets and puts, so each pair
 * must keep the same field order. The indexed forms leave the position where it was. Typical use
 * is to put values, flip(), read them back, then clear().
 */
#include "networkkit/socket/ByteBuffer.h"

#include <climits>
#include <cstring>

#include "basekit/Exception.h"

// An empty buffer counts as wrapped, so neither initialize() nor the destructor frees anything.
// The other constructors delegate here first and rely on that when they call initialize().
ByteBuffer::ByteBuffer()
    : _wrapped(true),
      _order(ByteOrder::nativeOrder()),
      _capacity(0),
      _position(0),
      _limit(0),
      _mark(-1),
      _data(nullptr) {}

ByteBuffer::ByteBuffer(int capacity) : ByteBuffer() { initialize(capacity, false, nullptr, ByteOrder::nativeOrder()); }

ByteBuffer::ByteBuffer(int capacity, char* data) : ByteBuffer() {
    initialize(capacity, true, data, ByteOrder::nativeOrder());
}

ByteBuffer::ByteBuffer(char* data, int offset, int length) : ByteBuffer() {
    BK_ASSERT(offset >= 0 && length >= 0);
    initialize(length, true, data + offset, ByteOrder::nativeOrder());
}

ByteBuffer::~ByteBuffer() {
    if (!_wrapped) {
        delete[] _data;
    }
}

void ByteBuffer::initialize(int capacity, bool wrapped, char* data, Endian order) {
    BK_ASSERT(capacity >= 0);
    // The new block is allocated before the old one is freed, so a failed allocation leaves the
    // buffer as it was.
    char* storage = wrapped ? data : new char[static_cast<size_t>(capacity)];
    // Owned storage is never dropped silently.
    if (!_wrapped) {
        delete[] _data;
    }
    _data = storage;
    _wrapped = wrapped;
    _capacity = capacity;
    _position = 0;
    _limit = capacity;
    _mark = -1;
    _order = order;
}

void ByteBuffer::wrap(char* data, int length, Endian order) {
    BK_ASSERT(length >= 0);
    initialize(length, true, data, order);
}

// Only owned storage can grow. The position stays and the limit moves to the new capacity:
// capacity 16 at position 10, lengthened by 8, leaves 14 bytes of room. Pointers taken earlier
// from buffer() or getString() dangle afterwards.
ByteBuffer* ByteBuffer::lengthen(int size) {
    BK_ASSERT(_wrapped == false);
    BK_ASSERT(size >= 0);
    BK_ASSERT(static_cast<long long>(_capacity) + size <= INT_MAX);
    const int newCapacity = _capacity + size;
    char* storage = new char[static_cast<size_t>(newCapacity)];
    if (_limit > 0) {
        std::memcpy(storage, _data, static_cast<size_t>(_limit));
    }
    delete[] _data;
    _data = storage;
    _capacity = newCapacity;
    _limit = newCapacity;
    return this;
}

ByteBuffer* ByteBuffer::order(Endian order) {
    _order = order;
    return this;
}

ByteBuffer* ByteBuffer::position(int newPosition) {
    BK_ASSERT(newPosition >= 0 && newPosition <= _limit);
    _position = newPosition;
    return this;
}

// The limit may not fall below the position, nor the position pass the limit, so moving both
// upward means setting the limit first.
ByteBuffer* ByteBuffer::limit(int newLimit) {
    BK_ASSERT(newLimit >= position() && newLimit <= _capacity);
    _limit = newLimit;
    return this;
}

ByteBuffer* ByteBuffer::skip(int n) {
    // Computed in 64 bits: a count from the wire must not wrap around.
    const long long target = static_cast<long long>(_position) + n;
    BK_ASSERT_TEXT(target >= 0 && target <= _limit, "newPosition >= 0 && newPosition <= _limit");
    return position(static_cast<int>(target));
}

// Turns a filled buffer into a readable one: after 6 bytes written into 16, the limit is 6 and the
// position 0, so exactly those 6 remain.
ByteBuffer* ByteBuffer::flip() {
    _limit = _position;
    _position = 0;
    return this;
}

ByteBuffer* ByteBuffer::rewind() {
    _position = 0;
    return this;
}

ByteBuffer* ByteBuffer::clear() {
    _position = 0;
    _limit = _capacity;
    return this;
}

ByteBuffer* ByteBuffer::reset() {
    BK_ASSERT(_mark >= 0);
    return position(_mark);
}

// Reversal is its own inverse, so reads and writes share this. On a little-endian machine
// 0x01020304 lies in memory as 04 03 02 01; with the big-endian order set, it is written as 01 02
// 03 04. Copying bytewise also lets the value sit at an unaligned address.
void ByteBuffer::arrange(char* dst, const void* value, int n) const {
    const char* src = static_cast<const char*>(value);
    if (_order == ByteOrder::nativeOrder()) {
        std::memcpy(dst, src, static_cast<size_t>(n));
    } else {
        for (int i = 0; i < n; ++i) {
            dst[i] = src[n - 1 - i];
        }
    }
}

char ByteBuffer::get() {
    BK_ASSERT(remaining() > 0);
    return _data[_position++];
}

char ByteBuffer::get(int index) const {
    BK_ASSERT(index >= 0 && index < _limit);
    return _data[index];
}

ByteBuffer* ByteBuffer::get(char* dst, int offset, int length) {
    BK_ASSERT(offset >= 0 && length >= 0);
    BK_ASSERT(length <= remaining());
    if (length > 0) {
        std::memcpy(dst + offset, _data + _position, static_cast<size_t>(length));
    }
    _position += length;
    return this;
}

short ByteBuffer::getShort() {
    BK_ASSERT(remaining() >= 2);
    short v;
    arrange(reinterpret_cast<char*>(&v), _data + _position, 2);
    _position += 2;
    return v;
}

short ByteBuffer::getShort(int index) {
    BK_ASSERT(index >= 0 && index < _limit);
    const int saved = _position;
    _position = index;
    const short v = getShort();
    _position = saved;
    return v;
}

int ByteBuffer::getInt() {
    BK_ASSERT(remaining() >= 4);
    int v;
    arrange(reinterpret_cast<char*>(&v), _data + _position, 4);
    _position += 4;
    return v;
}

int ByteBuffer::getInt(int index) {
    const int saved = _position;
    position(index);
    const int v = getInt();
    _position = saved;
    return v;
}

int64_t ByteBuffer::getInt64() {
    BK_ASSERT(remaining() >= 8);
    int64_t v;
    arrange(reinterpret_cast<char*>(&v), _data + _position, 8);
    _position += 8;
    return v;
}

bool ByteBuffer::getBool() { return get() != 0; }

// Expects a 16-bit length, the text, then a 0 byte that the length does not count. The cast to
// uint16_t keeps lengths above 32767 from turning negative: the bytes FF FF mean 65535, not -1.
// skip() checks the length against the limit before the terminator is read.
const char* ByteBuffer::getString() {
    const int length = static_cast<uint16_t>(getShort());
    const char* text = _data + _position;
    skip(length);
    const char null = get();
    BK_ASSERT(null == '\0');
    return text;
}

void ByteBuffer::getString(char* dst, int maxSize) {
    BK_ASSERT(maxSize > 0);
    const char* text = getString();
    // strncpy stops at the first 0 byte and fills the rest of dst with zeros, so a short text
    // still writes all maxSize bytes.
    std::strncpy(dst, text, static_cast<size_t>(maxSize - 1));
    dst[maxSize - 1] = '\0';
}

// All four bytes are consumed before the check, so an invalid date leaves the position at the next
// field. Only ranges are tested here, not the length of the month.
Date ByteBuffer::getDate() {
    const int year = getShort();
    const int month = static_cast<unsigned char>(get());
    const int day = static_cast<unsigned char>(get());
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) {
        return Date::InvalidDate;
    }
    return Date(year, month, day);
}

// The leading byte is skipped; putTime() writes 0 there. Reading the fields as signed makes a byte
// such as 0xFF come out as -1 and yield InvalidTime. Seconds up to 61 pass, which leaves room for
// leap seconds.
Time ByteBuffer::getTime() {
    (void)get();
    const int hour = static_cast<signed char>(get());
    const int minute = static_cast<signed char>(get());
    const int second = static_cast<signed char>(get());
    if (hour < 0 || minute < 0 || second < 0 || hour > 23 || minute > 59 || second > 61) {
        return Time::InvalidTime;
    }
    return Time(hour, minute, second, 0);
}

DateTime ByteBuffer::getDateTime() {
    const Date date = getDate();
    const Time time = getTime();
    return DateTime(date, time);
}

Interval ByteBuffer::getInterval() {
    const DateTime from = getDateTime();
    const DateTime to = getDateTime();
    return Interval(from, to);
}

// Eight bytes like getDateTime(), but the filler byte comes after the seconds instead of before
// the hour, so the two forms cannot be mixed.
DateTime ByteBuffer::getDateTimeEx() {
    const Date date = getDate();
    const int hour = static_cast<unsigned char>(get());
    const int minute = static_cast<unsigned char>(get());
    const int second = static_cast<unsigned char>(get());
    (void)get();
    return DateTime(date, Time(hour, minute, second, 0));
}

BitMask32 ByteBuffer::getBitMask32() { return BitMask32(static_cast<unsigned int>(getInt())); }

ByteBuffer* ByteBuffer::put(char c) {
    BK_ASSERT(remaining() > 0);
    _data[_position++] = c;
    return this;
}

ByteBuffer* ByteBuffer::put(int index, char c) {
    BK_ASSERT(index >= 0 && index < _limit);
    _data[index] = c;
    return this;
}

// Room is checked here before put() is reached, so a subclass that grows the buffer has to
// override this method as well as put(). The same holds for putInt() and putInt64().
ByteBuffer* ByteBuffer::putShort(short v) {
    BK_ASSERT(remaining() >= 2);
    char bytes[2];
    arrange(bytes, &v, 2);
    return put(bytes, 2);
}

ByteBuffer* ByteBuffer::putShort(int index, short v) {
    const int saved = _position;
    position(index);
    putShort(v);
    _position = saved;
    return this;
}

ByteBuffer* ByteBuffer::putInt(int v) {
    BK_ASSERT(remaining() >= 4);
    char bytes[4];
    arrange(bytes, &v, 4);
    return put(bytes, 4);
}

ByteBuffer* ByteBuffer::putInt(int index, int v) {
    const int saved = _position;
    position(index);
    putInt(v);
    _position = saved;
    return this;
}

ByteBuffer* ByteBuffer::putInt64(int64_t v) {
    BK_ASSERT(remaining() >= 8);
    char bytes[8];
    arrange(bytes, &v, 8);
    return put(bytes, 8);
}

ByteBuffer* ByteBuffer::put(const char* src, int length) { return put(src, 0, length); }

ByteBuffer* ByteBuffer::put(const char* src, int offset, int length) {
    BK_ASSERT(offset >= 0 && length >= 0);
    BK_ASSERT(length <= remaining());
    if (length > 0) {
        // memmove, because src may point into this same storage.
        std::memmove(_data + _position, src + offset, static_cast<size_t>(length));
    }
    _position += length;
    return this;
}

// Copies what src has left but does not advance its position.
ByteBuffer* ByteBuffer::put(ByteBuffer* src) {
    BK_ASSERT(src != this);
    BK_ASSERT(src->remaining() <= remaining());
    return put(src->_data, src->_position, src->remaining());
}

ByteBuffer* ByteBuffer::putBool(bool v) { return put(static_cast<char>(v ? 0xFF : 0x00)); }

// Writes the layout getString() reads: "abc" takes 6 bytes, 2 for the length 3, then 3 characters
// and the 0 byte. The length has to fit 16 unsigned bits, hence the bound of 65535.
ByteBuffer* ByteBuffer::putString(const char* text) {
    const long long len = static_cast<long long>(std::strlen(text));
    // The failure text is the condition as written, spacing included.
    // clang-format off
    BK_ASSERT(0 <= len && len <= (32767 *2 +1));
    // clang-format on
    putShort(static_cast<short>(static_cast<uint16_t>(len)));
    // The text with its terminating 0 byte.
    return put(text, static_cast<int>(len) + 1);
}

ByteBuffer* ByteBuffer::putDate(const Date& date) {
    putShort(static_cast<short>(static_cast<uint16_t>(date.year())));
    put(static_cast<char>(date.month()));
    return put(static_cast<char>(date.day()));
}

ByteBuffer* ByteBuffer::putTime(const Time& time) {
    put(static_cast<char>(0));
    put(static_cast<char>(time.hour()));
    put(static_cast<char>(time.minute()));
    return put(static_cast<char>(time.second()));
}

ByteBuffer* ByteBuffer::putDateTime(const DateTime& dateTime) {
    putDate(dateTime.date());
    return putTime(dateTime.time());
}

ByteBuffer* ByteBuffer::putInterval(const Interval& interval) {
    putDateTime(interval.from());
    return putDateTime(interval.to());
}

ByteBuffer* ByteBuffer::putDateTimeEx(const DateTime& dateTime) {
    putDate(dateTime.date());
    put(static_cast<char>(dateTime.hour()));
    put(static_cast<char>(dateTime.minute()));
    put(static_cast<char>(dateTime.second()));
    return put(static_cast<char>(0));
}

ByteBuffer* ByteBuffer::putBitMask32(const BitMask32& mask) { return putInt(static_cast<int>(mask.asUint32())); }

short ByteBuffer::swapEndian(short v) { return ByteOrder::swap(v); }

int ByteBuffer::swapEndian(int v) { return ByteOrder::swap(v); }

int64_t ByteBuffer::swapEndian(int64_t v) {
    return static_cast<int64_t>(ByteOrder::swap(static_cast<unsigned long long>(v)));
}
