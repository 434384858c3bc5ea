#pragma once

// What differs between the two Qt versions the client is built with, in one place: Debian 12's Qt 6.4 on
// Linux and Qt 6.8 for Windows (tools/windows/toolchain.sh). Each function means the same on both; only how
// it is spelled differs.

#include <QDateTime>
#include <QTimeZone>
#include <QtGlobal>

namespace varazoz::compat {

// A date and time in UTC, and at a fixed offset from it. Qt 6.5 added time-zone values for both and 6.8
// deprecates the Qt::TimeSpec constructor they replace; before 6.5 that constructor is the way (a QTimeZone
// there would make a Qt::TimeZone date, which reads and prints differently).
inline QDateTime utcDateTime(QDate date, QTime time)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime(date, time, QTimeZone::UTC);
#else
    return QDateTime(date, time, Qt::UTC);
#endif
}

inline QDateTime offsetDateTime(QDate date, QTime time, int secondsAheadOfUtc)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime(date, time, QTimeZone::fromSecondsAheadOfUtc(secondsAheadOfUtc));
#else
    return QDateTime(date, time, Qt::OffsetFromUTC, secondsAheadOfUtc);
#endif
}

} // namespace varazoz::compat
