#pragma once

// Conversions between the records' date-time and local dates.

#include <QDateTime>
#include <QString>

#include <optional>

#include "OpenApiSDK/APIObject/APICallbackItem.h"

namespace platform {

// Year to second of the date in local time; day of week and milliseconds 0.
_DVR_SYSTEMTIME DateToSystemTime(const QDateTime& date);
// The local date of the record's year to second; none when it names no date.
std::optional<QDateTime> SystemTimeToDate(const _DVR_SYSTEMTIME& time);
// "hh:mm:ss", two digits each.
QString SystemTimeToTimeText(const _DVR_SYSTEMTIME& time);
// The date in local time in a Qt date format, e.g. "yyyy-MM-dd".
QString FormatLocalDate(const QDateTime& date, const QString& format);

}  // namespace platform
