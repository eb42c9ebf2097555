#pragma once

#include <ctime>

#include "basekit/Date.h"
#include "basekit/IFormatable.h"
#include "basekit/ISerializable.h"
#include "basekit/Time.h"

// A Date and a Time. The invalid value (both parts invalid) orders after
// every valid one; UTC offsets take no part in comparison or arithmetic.
class DateTime : public IComparable<DateTime>, public IStringConvertable, public ISerializable {
public:
    static const DateTime InvalidDateTime;

    constexpr DateTime() = default;
    DateTime(const Date& date, const Time& time);
    DateTime(int year, int month, int day, int hour, int minute, int second, int offsetUTC);
    constexpr DateTime(const DateTime& other) = default;
    DateTime& operator=(const DateTime& other) = default;
    ~DateTime() override = default;

    static DateTime currentAsLocal();
    static DateTime currentAsUTC();

    // gmtime_r / localtime_r into the caller's struct tm.
    static bool gmtime(time_t t, struct tm* result);
    static bool localtime(time_t t, struct tm* result);
    // The inverse of gmtime, without any time-zone database; rewrites *t
    // with the normalised fields.
    static time_t mktimeAsUTC(struct tm* t);

    const Date& date() const { return date_; }
    const Time& time() const { return time_; }
    int year() const { return date_.year(); }
    int month() const { return date_.month(); }
    int day() const { return date_.day(); }
    int hour() const { return time_.hour(); }
    int minute() const { return time_.minute(); }
    int second() const { return time_.second(); }
    int offsetUTC() const { return time_.offsetUTC(); }

    DateTime addSeconds(int seconds) const;
    // Positive when this value is later than other.
    int diffSeconds(const DateTime& other) const;

    // "Mon, 07 Mar 2016 09:05:03 GMT"; the text lives in the sink.
    const char* toRFC1123String(IFormatable* sink) const;

    // IComparable
    bool operator==(const DateTime& other) const override { return date_ == other.date_ && time_ == other.time_; }
    bool operator!=(const DateTime& other) const override { return !(*this == other); }
    bool operator<(const DateTime& other) const override {
        return date_ < other.date_ || (date_ == other.date_ && time_ < other.time_);
    }
    bool operator>(const DateTime& other) const override {
        return date_ > other.date_ || (date_ == other.date_ && time_ > other.time_);
    }
    bool operator<=(const DateTime& other) const override { return *this < other || *this == other; }
    bool operator>=(const DateTime& other) const override { return *this > other || *this == other; }

    // IStringConvertable
    void makeAsString(IFormatable* sink) const override;

    // ISerializable
    int length() const override { return 8; }
    void readFromBuffer(Buffer* buffer) override;
    void readFromBuffer(Buffer* buffer, int index) override;
    void writeToBuffer(Buffer* buffer) const override;
    void writeToBuffer(Buffer* buffer, int index) const override;

private:
    Date date_;
    Time time_;
};
