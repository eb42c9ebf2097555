#pragma once

#include <ctime>

#include "basekit/IFormatable.h"
#include "basekit/ISerializable.h"

// A time of day with a UTC offset, packed into one word: the offset as a
// signed count of quarter hours in bits 31-24, hour in 23-16, minute in 15-8,
// second in 7-0. All ones is the invalid time. Comparison looks at the clock
// reading only (bits 23-0), never at the offset.
class Time : public IComparable<Time>, public IStringConvertable, public ISerializable {
public:
    static const Time InvalidTime;

    constexpr Time() : value_(0xFFFFFFFFu) {}
    // offsetUTC in seconds, a whole multiple of 900.
    Time(int hour, int minute, int second, int offsetUTC);
    explicit Time(time_t t);
    constexpr Time(const Time& other) = default;
    Time& operator=(const Time& other) = default;
    ~Time() override = default;

    static Time current();

    int hour() const { return static_cast<int>((value_ >> 16) & 0xFFu); }
    int minute() const { return static_cast<int>((value_ >> 8) & 0xFFu); }
    int second() const { return static_cast<int>(value_ & 0xFFu); }
    // In seconds.
    int offsetUTC() const { return static_cast<signed char>(value_ >> 24) * 900; }

    // IComparable
    bool operator==(const Time& other) const override { return clock() == other.clock(); }
    bool operator!=(const Time& other) const override { return clock() != other.clock(); }
    bool operator<(const Time& other) const override { return clock() < other.clock(); }
    bool operator>(const Time& other) const override { return clock() > other.clock(); }
    bool operator<=(const Time& other) const override { return clock() <= other.clock(); }
    bool operator>=(const Time& other) const override { return clock() >= other.clock(); }

    // IStringConvertable
    void makeAsString(IFormatable* sink) const override;

    // ISerializable
    int length() const override { return 4; }
    void readFromBuffer(Buffer* buffer) override;
    void readFromBuffer(Buffer* buffer, int index) override;
    void writeToBuffer(Buffer* buffer) const override;
    void writeToBuffer(Buffer* buffer, int index) const override;

private:
    unsigned int clock() const { return value_ & 0x00FFFFFFu; }
    static unsigned int pack(unsigned int quarters, unsigned int hour, unsigned int minute, unsigned int second) {
        return ((quarters & 0xFFu) << 24) | ((hour & 0xFFu) << 16) | ((minute & 0xFFu) << 8) | (second & 0xFFu);
    }

    unsigned int value_;
};
