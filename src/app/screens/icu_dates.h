#pragma once

#include <QString>

#include <optional>

namespace varazoz {

// The date at `msecsSinceEpoch`, as a wall clock in GMT, written with the best pattern ICU has for the
// skeleton `skeleton` (e.g. u"yMMMd") in `language`. Nothing, with the reason in `*error`, when ICU has no
// patterns or no format for the language. ICU's C API only, so that the same code runs on Linux's libicu
// and on the icu.dll that Windows ships.
std::optional<QString> icuSkeletonDate(qint64 msecsSinceEpoch, const QString &skeleton, const QString &language,
    QString *error);

} // namespace varazoz
