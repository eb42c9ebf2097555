/*
 * Packs clock readings into one word and moves them to and from buffers as four bytes: offset,
 * hour, minute, second. Readings come from checked parts, from a time_t in the process's local
 * zone, or from a buffer, whose bytes are packed without a range check. The invalid time travels
 * as four 0xFF bytes and reads back as invalid.
 */
#include "basekit/Time.h"

#include "basekit/Buffer.h"
#include "basekit/Exception.h"

// Constant-initialised, so it is valid before any other static is built.
constinit const Time Time::InvalidTime;

// For 12:30:00 at -18000 seconds the count is -20, kept as the byte 0xEC, and the word is
// 0xEC0C1E00; offsetUTC() reads the byte as signed and returns -20 * 900 = -18000.
Time::Time(int hour, int minute, int second, int offsetUTC) : value_(0xFFFFFFFFu) {
    BK_ASSERT(offsetUTC % (15 * 60) == 0);
    BK_ASSERT(0 <= hour && hour < 24);
    BK_ASSERT(0 <= minute && minute < 60);
    // Seconds 60 and 61 pass, which leaves room for leap seconds.
    BK_ASSERT(0 <= second && second < 62);
    // The offset byte keeps only the low 8 bits of the quarter-hour count.
    value_ = pack(static_cast<unsigned>(offsetUTC / 900), static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                  static_cast<unsigned>(second));
}

Time::Time(time_t t) : value_(0xFFFFFFFFu) {
    struct tm tm {};
    struct tm* err = ::localtime_r(&t, &tm);
    BK_ASSERT_TEXT(err != nullptr, "err != 0");
    value_ = pack(static_cast<unsigned>(tm.tm_gmtoff / 900), static_cast<unsigned>(tm.tm_hour),
                  static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
}

Time Time::current() {
    time_t now = ::time(nullptr);
    struct tm tm {};
    struct tm* err = ::localtime_r(&now, &tm);
    BK_ASSERT_TEXT(err != nullptr, "err != 0");
    return Time(tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tm.tm_gmtoff));
}

// The offset is left out, and the invalid time prints as 255:255:255.
void Time::makeAsString(IFormatable* sink) const { sink->format("%02d:%02d:%02d", hour(), minute(), second()); }

void Time::readFromBuffer(Buffer* buffer) {
    // Separate statements fix the byte order; as arguments of pack() the reads could run in any
    // order.
    unsigned int q = buffer->getUint8();
    unsigned int h = buffer->getUint8();
    unsigned int m = buffer->getUint8();
    unsigned int s = buffer->getUint8();
    value_ = pack(q, h, m, s);
}

void Time::readFromBuffer(Buffer* buffer, int index) {
    // Each read checks its end before the next index is formed.
    unsigned int q = buffer->getUint8(index);
    unsigned int h = buffer->getUint8(index + 1);
    unsigned int m = buffer->getUint8(index + 2);
    unsigned int s = buffer->getUint8(index + 3);
    value_ = pack(q, h, m, s);
}

void Time::writeToBuffer(Buffer* buffer) const {
    // The raw byte is written, so a negative offset keeps its two's complement form.
    buffer->putUint8(static_cast<unsigned char>(value_ >> 24));
    buffer->putUint8(static_cast<unsigned char>(hour()));
    buffer->putUint8(static_cast<unsigned char>(minute()));
    buffer->putUint8(static_cast<unsigned char>(second()));
}

void Time::writeToBuffer(Buffer* buffer, int index) const {
    buffer->putUint8(index, static_cast<unsigned char>(value_ >> 24));
    buffer->putUint8(index + 1, static_cast<unsigned char>(hour()));
    buffer->putUint8(index + 2, static_cast<unsigned char>(minute()));
    buffer->putUint8(index + 3, static_cast<unsigned char>(second()));
}
