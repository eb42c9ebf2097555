/*
 * Holds a calendar date as one comparable number and converts it to and from bytes and text.
 * Constructors given fields or a time_t pack them into value_, which the accessors unpack and the
 * comparisons use directly. The day arithmetic throws on InvalidDate, and addDays returns a new
 * Date instead of changing this one.
 */
#pragma once

#include <ctime>

#include "basekit/IFormatable.h"
#include "basekit/ISerializable.h"

// Weekday as Date::dayOfWeek answers it.
enum DayOfWeek {
    Sunday = 0,
    Monday = 1,
    Tuesday = 2,
    Wednesday = 3,
    Thursday = 4,
    Friday = 5,
    Saturday = 6,
};

// A calendar date packed into one word: year in bits 31-16, month in 15-8,
// day in 7-0. All ones is the invalid date, which orders after every valid one.
class Date : public IComparable<Date>, public IStringConvertable, public ISerializable {
public:
    static const Date InvalidDate;

    constexpr Date() : value_(0xFFFFFFFFu) {}
    Date(int year, int month, int day);
    // Takes the day in the local time zone, so the same t can give different dates under different
    // zone settings.
    explicit Date(time_t t);
    constexpr Date(const Date& other) = default;
    Date& operator=(const Date& other) = default;
    ~Date() override = default;

    static Date current();

    int year() const { return static_cast<int>(value_ >> 16); }
    int month() const { return static_cast<int>((value_ >> 8) & 0xFFu); }
    int day() const { return static_cast<int>(value_ & 0xFFu); }

    static int daysInMonth(int year, int month);
    static DayOfWeek dayOfWeek(int year, int month, int day);
    static int diffDays(const Date& from, const Date& to);
    // Orders the pair first, so the count is never negative; the static form throws when from is
    // later than to.
    int diffDays(const Date& other) const;
    // The count may be negative. mktimeAsUTC carries the excess: 2016/02/28 plus 2 becomes day 30
    // of February, then 2016/03/01.
    Date addDays(int days) const;

    // IComparable
    bool operator==(const Date& other) const override { return value_ == other.value_; }
    bool operator!=(const Date& other) const override { return value_ != other.value_; }
    bool operator<(const Date& other) const override { return value_ < other.value_; }
    bool operator>(const Date& other) const override { return value_ > other.value_; }
    bool operator<=(const Date& other) const override { return value_ <= other.value_; }
    bool operator>=(const Date& other) const override { return value_ >= other.value_; }

    // IStringConvertable
    void makeAsString(IFormatable* sink) const override;

    // ISerializable
    int length() const override { return 4; }
    void readFromBuffer(Buffer* buffer) override;
    void readFromBuffer(Buffer* buffer, int index) override;
    void writeToBuffer(Buffer* buffer) const override;
    void writeToBuffer(Buffer* buffer, int index) const override;

private:
    // 2016/03/07 packs to 0x07E00307. With the year on top, unsigned order is date order, and the
    // masks keep month and day out of neighbouring bits.
    static unsigned int pack(unsigned int year, unsigned int month, unsigned int day) {
        return (year << 16) | ((month & 0xFFu) << 8) | (day & 0xFFu);
    }

    unsigned int value_;
};
