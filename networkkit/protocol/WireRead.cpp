/*
 * Decodes numbers, strings, dates and counts from a received body, with need() as the gate in
 * front of the reads. Signed and boolean readers reuse the unsigned ones, and dates, times and
 * intervals are built from those, so the order of calls is the wire layout. A broken layout leaves
 * through NK_MALFORMED, whereas an impossible date or time only becomes an invalid value and
 * reading goes on. putText() works the other way and fills a fixed field.
 */
#include "networkkit/protocol/WireRead.h"

#include <cstring>

#include "basekit/logging/Log.h"

namespace wire {

void need(ByteBuffer* buffer, long long n) {
    if (n < 0 || n > static_cast<long long>(buffer->remaining())) {
        NK_MALFORMED("body shorter than its fields");
    }
}

void needEntries(ByteBuffer* buffer, long long count, long long entrySize) {
    // Dividing what remains avoids the overflow that count * entrySize could cause. With 10 bytes
    // left and 4-byte entries, 10 / 4 is 2, so 2 entries pass and 3 fail. An entrySize of 0 skips
    // the division.
    if (count < 0 || entrySize < 0 || (entrySize > 0 && count > buffer->remaining() / entrySize)) {
        NK_MALFORMED("count larger than the body");
    }
}

uint8_t u8(ByteBuffer* buffer) {
    need(buffer, 1);
    return static_cast<uint8_t>(buffer->get());
}

int8_t i8(ByteBuffer* buffer) { return static_cast<int8_t>(u8(buffer)); }

uint16_t u16(ByteBuffer* buffer) {
    need(buffer, 2);
    return static_cast<uint16_t>(buffer->getShort());
}

int16_t i16(ByteBuffer* buffer) { return static_cast<int16_t>(u16(buffer)); }

uint32_t u32(ByteBuffer* buffer) {
    need(buffer, 4);
    return static_cast<uint32_t>(buffer->getInt());
}

int32_t i32(ByteBuffer* buffer) { return static_cast<int32_t>(u32(buffer)); }

uint64_t u64(ByteBuffer* buffer) {
    need(buffer, 8);
    return static_cast<uint64_t>(buffer->getInt64());
}

bool boolean(ByteBuffer* buffer) { return u8(buffer) != 0; }

BitMask32 mask(ByteBuffer* buffer) { return BitMask32(u32(buffer)); }

void skip(ByteBuffer* buffer, int n) {
    need(buffer, n);
    buffer->skip(n);
}

void bytes(ByteBuffer* buffer, void* dst, int n) {
    need(buffer, n);
    buffer->get(static_cast<char*>(dst), n);
}

void text(ByteBuffer* buffer, char* dst, int n) {
    bytes(buffer, dst, n);
    dst[n] = '\0';
}

void string(ByteBuffer* buffer, char* dst, int keep) {
    const int length = u16(buffer);
    // The extra byte is the terminator, which length does not count, so even an empty string needs
    // one byte here.
    need(buffer, static_cast<long long>(length) + 1);
    const char* chars = buffer->buffer();
    if (chars[length] != '\0') {
        NK_MALFORMED("string without its zero byte");
    }
    // Stops at an embedded zero as well as at keep: five characters "ab", zero, "cd" with keep 10
    // give kept 2.
    const int kept = static_cast<int>(strnlen(chars, static_cast<size_t>(length < keep ? length : keep)));
    std::memcpy(dst, chars, static_cast<size_t>(kept));
    dst[kept] = '\0';
    // Advances by the received length, not by kept, or the next field would be read from the
    // middle of a shortened string.
    buffer->skip(length + 1);
}

std::string string(ByteBuffer* buffer, int keep) {
    std::string out(static_cast<size_t>(keep) + 1, '\0');
    string(buffer, out.data(), keep);
    out.resize(std::strlen(out.c_str()));
    return out;
}

namespace {
Date checkedDate(int year, int month, int day) {
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) {
        return Date::InvalidDate;
    }
    return Date(year, month, day);
}

Time checkedTime(int hour, int minute, int second) {
    if (hour < 0 || minute < 0 || second < 0 || hour > 23 || minute > 59 || second > 61) {
        return Time::InvalidTime;
    }
    return Time(hour, minute, second, 0);
}

DateTime combined(const Date& date, const Time& time) {
    // Half a value is no instant: either part invalid makes the whole invalid.
    if (date == Date::InvalidDate || time == Time::InvalidTime) {
        return DateTime::InvalidDateTime;
    }
    return DateTime(date, time);
}
}  // namespace

Date date(ByteBuffer* buffer) {
    const int year = i16(buffer);
    const int month = u8(buffer);
    const int day = u8(buffer);
    // All four bytes are consumed before the range check, so an invalid date still leaves the
    // buffer at the next field.
    return checkedDate(year, month, day);
}

Time time(ByteBuffer* buffer) {
    need(buffer, 4);
    buffer->skip(1);
    const int hour = u8(buffer);
    const int minute = u8(buffer);
    const int second = u8(buffer);
    return checkedTime(hour, minute, second);
}

DateTime dateTime(ByteBuffer* buffer) {
    need(buffer, 8);
    const Date d = date(buffer);
    const Time t = time(buffer);
    return combined(d, t);
}

DateTime dateTimeEx(ByteBuffer* buffer) {
    need(buffer, 8);
    const Date d = date(buffer);
    const int hour = u8(buffer);
    const int minute = u8(buffer);
    const int second = u8(buffer);
    buffer->skip(1);
    return combined(d, checkedTime(hour, minute, second));
}

Interval interval(ByteBuffer* buffer) {
    need(buffer, 16);
    const DateTime from = dateTime(buffer);
    const DateTime to = dateTime(buffer);
    // Equal ends pass, and an invalid end exempts the interval from the order test.
    if (from != DateTime::InvalidDateTime && to != DateTime::InvalidDateTime && to < from) {
        NK_MALFORMED("interval ends before it starts");
    }
    return Interval(from, to);
}

int count32(ByteBuffer* buffer, long long maxEntries, int minEntrySize) {
    const int count = i32(buffer);
    if (count <= 0) {
        return 0;
    }
    if (count > maxEntries) {
        NK_MALFORMED("more entries than there is room for");
    }
    // Ties count to the bytes present: 3 entries of at least 8 bytes need 24 remaining, so a short
    // body cannot announce a huge list.
    needEntries(buffer, count, minEntrySize);
    return count;
}

void putText(ByteBuffer* buffer, const char* text, int n) {
    // Text of n or more characters fills the field with no zero byte after it; "abc" with n 8
    // gives three characters and five zeros.
    const int length = static_cast<int>(strnlen(text, static_cast<size_t>(n)));
    buffer->put(text, length);
    for (int i = length; i < n; ++i) {
        buffer->put(static_cast<char>(0));
    }
}

void traceDropped(const char* what, int handle, const Exception& e) {
    debugTrace("handle[%d] malformed %s dropped: %s\n", handle, what, e.message());
}

}  // namespace wire
