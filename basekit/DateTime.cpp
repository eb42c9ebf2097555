#include "basekit/DateTime.h"

#include "basekit/Buffer.h"
#include "basekit/Exception.h"

// Constant-initialised, so it is valid before any other static is built.
constinit const DateTime DateTime::InvalidDateTime;

namespace {

const char* const kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days before each month in a common year, index tm_mon (0-11).
const long long kDaysBeforeTmMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

void toTm(const DateTime& value, struct tm* tm) {
    *tm = {};
    tm->tm_year = value.year() - 1900;
    tm->tm_mon = value.month() - 1;
    tm->tm_mday = value.day();
    tm->tm_hour = value.hour();
    tm->tm_min = value.minute();
    tm->tm_sec = value.second();
    tm->tm_isdst = -1;
}

}  // namespace

DateTime::DateTime(const Date& date, const Time& time) : date_(date), time_(time) {}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int offsetUTC)
    : date_(year, month, day), time_(hour, minute, second, offsetUTC) {}

DateTime DateTime::currentAsLocal() {
    time_t now = ::time(nullptr);
    struct tm tm {};
    struct tm* err = ::localtime_r(&now, &tm);
    BK_ASSERT_TEXT(err != nullptr, "err != 0");
    return DateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                    static_cast<int>(tm.tm_gmtoff));
}

DateTime DateTime::currentAsUTC() {
    struct tm tm {};
    bool ok = DateTime::gmtime(::time(nullptr), &tm);
    BK_ASSERT(ok);
    return DateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
}

bool DateTime::gmtime(time_t t, struct tm* result) {
    bool retVal = ::gmtime_r(&t, result) != nullptr;
    BK_ASSERT(retVal);
    return retVal;
}

bool DateTime::localtime(time_t t, struct tm* result) {
    bool retVal = ::localtime_r(&t, result) != nullptr;
    BK_ASSERT(retVal);
    return retVal;
}

time_t DateTime::mktimeAsUTC(struct tm* t) {
    BK_ASSERT(t->tm_mon < 12);
    // A negative month would index the table below its start.
    BK_ASSERT(t->tm_mon >= 0);
    // 64-bit throughout: every field may lie outside its usual range.
    long long year = static_cast<long long>(t->tm_year) + 1900;
    long long leapYear = (t->tm_mon <= 1) ? year - 1 : year;
    long long leapDays = (leapYear / 4 - 492) - (leapYear / 100 - 19) + (leapYear / 400 - 4);
    long long days = 365 * (year - 1970) + leapDays + kDaysBeforeTmMonth[t->tm_mon] + t->tm_mday - 1;
    long long seconds = days * 86400 + static_cast<long long>(t->tm_hour) * 3600 +
                        static_cast<long long>(t->tm_min) * 60 + t->tm_sec;
    DateTime::gmtime(static_cast<time_t>(seconds), t);
    return static_cast<time_t>(seconds);
}

DateTime DateTime::addSeconds(int seconds) const {
    BK_ASSERT(*this != InvalidDateTime);
    struct tm tm {};
    toTm(*this, &tm);
    // Whole days go to the day field so that no field can overflow.
    tm.tm_mday += seconds / 86400;
    tm.tm_sec += seconds % 86400;
    // mktimeAsUTC has no failure value: -1 is the valid instant one second
    // before the epoch, so it is not treated as an error here.
    DateTime::mktimeAsUTC(&tm);
    return DateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offsetUTC());
}

int DateTime::diffSeconds(const DateTime& other) const {
    struct tm tm {};
    toTm(*this, &tm);
    time_t tCurrent = DateTime::mktimeAsUTC(&tm);
    toTm(other, &tm);
    time_t tParam = DateTime::mktimeAsUTC(&tm);
    return static_cast<int>(tCurrent - tParam);
}

const char* DateTime::toRFC1123String(IFormatable* sink) const {
    DayOfWeek weekday = Date::dayOfWeek(year(), month(), day());
    // The month names are indexed by month - 1: never with month 0.
    BK_ASSERT_TEXT(1 <= month() && month() <= 12, "1 <= month && month <= 12");
    sink->format("%s, %02d %s %d %02d:%02d:%02d GMT", kWeekdayNames[weekday], day(), kMonthNames[month() - 1], year(),
                 hour(), minute(), second());
    return sink->toString();
}

void DateTime::makeAsString(IFormatable* sink) const {
    sink->format("%d/%02d/%02d %02d:%02d:%02d", year(), month(), day(), hour(), minute(), second());
}

void DateTime::readFromBuffer(Buffer* buffer) {
    date_.readFromBuffer(buffer);
    time_.readFromBuffer(buffer);
}

void DateTime::readFromBuffer(Buffer* buffer, int index) {
    // The date's read checks index + 4 against the limit first.
    date_.readFromBuffer(buffer, index);
    time_.readFromBuffer(buffer, index + 4);
}

void DateTime::writeToBuffer(Buffer* buffer) const {
    date_.writeToBuffer(buffer);
    time_.writeToBuffer(buffer);
}

void DateTime::writeToBuffer(Buffer* buffer, int index) const {
    date_.writeToBuffer(buffer, index);
    time_.writeToBuffer(buffer, index + 4);
}
