#include "basekit/Date.h"

#include <climits>

#include "basekit/Buffer.h"
#include "basekit/DateTime.h"
#include "basekit/Exception.h"

// Constant-initialised, so it is valid before any other static is built.
constinit const Date Date::InvalidDate;

namespace {

// Days before each month in a common year; index = month (1-12), entry 0
// is the start of January.
const int kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int dayOfYear(const Date& d) {
    int days = d.day();
    for (int m = 1; m < d.month(); ++m) {
        days += Date::daysInMonth(d.year(), m);
    }
    return days;
}

}  // namespace

Date::Date(int year, int month, int day) : value_(0xFFFFFFFFu) {
    // The failure text is the condition as written, spacing included.
    // clang-format off
    BK_ASSERT(0 <= year && year <= (32767 *2 +1));
    // clang-format on
    BK_ASSERT(0 < month && month <= 12);
    BK_ASSERT(0 < day && day <= 31);
    value_ = pack(static_cast<unsigned>(year), static_cast<unsigned>(month), static_cast<unsigned>(day));
}

Date::Date(time_t t) : value_(0xFFFFFFFFu) {
    struct tm tm {};
    struct tm* err = ::localtime_r(&t, &tm);
    BK_ASSERT_TEXT(err != nullptr, "err != 0");
    value_ = pack(static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                  static_cast<unsigned>(tm.tm_mday));
}

Date Date::current() {
    time_t now = ::time(nullptr);
    struct tm tm {};
    struct tm* err = ::localtime_r(&now, &tm);
    BK_ASSERT_TEXT(err != nullptr, "err != 0");
    return Date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

int Date::daysInMonth(int year, int month) {
    BK_ASSERT(1 <= month && month <= 12);
    int days = kDaysBeforeMonth[month] - kDaysBeforeMonth[month - 1];
    if (month == 2 && isLeapYear(year)) {
        ++days;
    }
    return days;
}

DayOfWeek Date::dayOfWeek(int year, int month, int day) {
    BK_ASSERT(year < 2038);
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    tm.tm_wday = -1;  // mktime sets it only when it succeeds
    ::mktime(&tm);
    // A weekday outside 0-6 would index the weekday names out of bounds.
    BK_ASSERT_TEXT(0 <= tm.tm_wday && tm.tm_wday <= 6, "mktime(&tm) != -1");
    return static_cast<DayOfWeek>(tm.tm_wday);
}

int Date::diffDays(const Date& from, const Date& to) {
    BK_ASSERT(from != InvalidDate);
    BK_ASSERT(to != InvalidDate);
    BK_ASSERT(from <= to);
    if (from == to) {
        return 0;
    }
    int days = 0;
    for (int y = from.year(); y < to.year(); ++y) {
        days += isLeapYear(y) ? 366 : 365;
    }
    return days + dayOfYear(to) - dayOfYear(from);
}

int Date::diffDays(const Date& other) const {
    if (*this <= other) {
        return diffDays(*this, other);
    }
    return diffDays(other, *this);
}

Date Date::addDays(int days) const {
    BK_ASSERT(*this != InvalidDate);
    struct tm tm {};
    tm.tm_year = year() - 1900;
    tm.tm_mon = month() - 1;
    // A count this large lands far outside the years a Date can hold.
    BK_ASSERT_TEXT(!__builtin_add_overflow(day(), days, &tm.tm_mday), "0 <= year && year <= (32767 *2 +1)");
    tm.tm_isdst = -1;
    time_t err = DateTime::mktimeAsUTC(&tm);
    BK_ASSERT(err != -1);
    return Date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void Date::makeAsString(IFormatable* sink) const { sink->format("%d/%02d/%02d", year(), month(), day()); }

void Date::readFromBuffer(Buffer* buffer) {
    unsigned int y = buffer->getUint16();
    unsigned int m = buffer->getUint8();
    unsigned int d = buffer->getUint8();
    value_ = pack(y, m, d);
}

void Date::readFromBuffer(Buffer* buffer, int index) {
    // Each read checks its end before the next index is formed.
    unsigned int y = buffer->getUint16(index);
    unsigned int m = buffer->getUint8(index + 2);
    unsigned int d = buffer->getUint8(index + 3);
    value_ = pack(y, m, d);
}

void Date::writeToBuffer(Buffer* buffer) const {
    buffer->putUint16(static_cast<unsigned short>(year()));
    buffer->putUint8(static_cast<unsigned char>(month()));
    buffer->putUint8(static_cast<unsigned char>(day()));
}

void Date::writeToBuffer(Buffer* buffer, int index) const {
    buffer->putUint16(index, static_cast<unsigned short>(year()));
    buffer->putUint8(index + 2, static_cast<unsigned char>(month()));
    buffer->putUint8(index + 3, static_cast<unsigned char>(day()));
}
