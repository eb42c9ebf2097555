/*
 * Converts between the records' date-time fields and QDateTime and formats both as text, reading
 * the fields as local clock time, so that a date held in UTC is shifted before its parts are
 * taken.
 */
#include "app/platform/Dates.h"

#include <QTimeZone>

namespace platform {

_DVR_SYSTEMTIME DateToSystemTime(const QDateTime& date) {
    const QDateTime local = date.toLocalTime();
    _DVR_SYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(local.date().year());
    t.wMonth = static_cast<uint16_t>(local.date().month());
    t.wDay = static_cast<uint16_t>(local.date().day());
    t.wHour = static_cast<uint16_t>(local.time().hour());
    t.wMinute = static_cast<uint16_t>(local.time().minute());
    t.wSecond = static_cast<uint16_t>(local.time().second());
    return t;
}

std::optional<QDateTime> SystemTimeToDate(const _DVR_SYSTEMTIME& time) {
    const QDate date(time.wYear, time.wMonth, time.wDay);
    const QTime clock(time.wHour, time.wMinute, time.wSecond);
    // The clock is checked apart from the date, since QDateTime turns an invalid time into
    // midnight: hour 24 must give no date, not 00:00.
    if (time.wYear == 0 || !date.isValid() || !clock.isValid()) return std::nullopt;
    QDateTime result(date, clock);               // local time
    if (!result.isValid()) return std::nullopt;  // e.g. inside a daylight-saving gap
    return result;
}

QString SystemTimeToTimeText(const _DVR_SYSTEMTIME& time) {
    return QString::asprintf("%02u:%02u:%02u", time.wHour, time.wMinute, time.wSecond);
}

QString FormatLocalDate(const QDateTime& date, const QString& format) { return date.toLocalTime().toString(format); }

}  // namespace platform
