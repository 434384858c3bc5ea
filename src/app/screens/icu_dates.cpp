#include "icu_dates.h"

#include <memory>

#ifdef _WIN32
#include <QLibrary>

// Windows 10 1903 and later ship ICU's C API, unversioned, as icu.dll. It is looked up when first needed, so
// that the client also starts where it is missing (older Windows, Wine): there the caller has no ICU date.
// The Windows SDK's icu.h is not part of mingw-w64; these are the few types it declares that are used here.
using UChar = char16_t;
using UErrorCode = int;
using UDate = double;
using UDateFormatStyle = int;
struct UDateTimePatternGenerator;
struct UDateFormat;
struct UFieldPosition;
namespace {
constexpr UErrorCode U_ZERO_ERROR = 0;
constexpr UErrorCode U_BUFFER_OVERFLOW_ERROR = 15;
constexpr UDateFormatStyle UDAT_PATTERN = -2;
bool U_FAILURE(UErrorCode code) { return code > U_ZERO_ERROR; }
} // namespace
#else
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#endif

namespace varazoz {

namespace {

// The part of ICU's C API in use.
struct IcuApi
{
    UDateTimePatternGenerator *(*udatpg_open)(const char *, UErrorCode *) = nullptr;
    int32_t (*udatpg_getBestPattern)(UDateTimePatternGenerator *, const UChar *, int32_t, UChar *, int32_t,
        UErrorCode *) = nullptr;
    void (*udatpg_close)(UDateTimePatternGenerator *) = nullptr;
    UDateFormat *(*udat_open)(UDateFormatStyle, UDateFormatStyle, const char *, const UChar *, int32_t,
        const UChar *, int32_t, UErrorCode *) = nullptr;
    int32_t (*udat_format)(const UDateFormat *, UDate, UChar *, int32_t, UFieldPosition *, UErrorCode *) = nullptr;
    void (*udat_close)(UDateFormat *) = nullptr;
    const char *(*u_errorName)(UErrorCode) = nullptr;

    bool complete() const
    {
        return udatpg_open && udatpg_getBestPattern && udatpg_close && udat_open && udat_format && udat_close
            && u_errorName;
    }
};

#ifdef _WIN32
template <typename F>
void resolve(QLibrary &library, F &function, const char *name)
{
    function = reinterpret_cast<F>(library.resolve(name));
}

// The system's ICU, or null.
const IcuApi *icu()
{
    static const IcuApi *const api = []() -> const IcuApi * {
        static QLibrary library(QStringLiteral("icu"));
        static IcuApi found;
        if (!library.load())
            return nullptr;
        resolve(library, found.udatpg_open, "udatpg_open");
        resolve(library, found.udatpg_getBestPattern, "udatpg_getBestPattern");
        resolve(library, found.udatpg_close, "udatpg_close");
        resolve(library, found.udat_open, "udat_open");
        resolve(library, found.udat_format, "udat_format");
        resolve(library, found.udat_close, "udat_close");
        resolve(library, found.u_errorName, "u_errorName");
        return found.complete() ? &found : nullptr;
    }();
    return api;
}
#else
// The ICU the client is linked with (its headers map these names to the library's versioned symbols).
const IcuApi *icu()
{
    static const IcuApi api { &udatpg_open, &udatpg_getBestPattern, &udatpg_close, &udat_open, &udat_format,
        &udat_close, &u_errorName };
    return &api;
}
#endif

const UChar *icuText(const QString &text) { return reinterpret_cast<const UChar *>(text.utf16()); }

// Calls `write(buffer, capacity, status)` with a buffer that grows once when ICU asks for more.
template <typename Write>
QString readIcuText(Write write, UErrorCode &status)
{
    QString out(64, Qt::Uninitialized);
    int32_t length = write(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(length);
        length = write(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), &status);
    }
    if (U_FAILURE(status))
        return {};
    out.resize(length);
    return out;
}

} // namespace

std::optional<QString> icuSkeletonDate(qint64 msecsSinceEpoch, const QString &skeleton, const QString &language,
    QString *error)
{
    const IcuApi *api = icu();
    if (!api) {
        *error = QStringLiteral("the system has no ICU");
        return std::nullopt;
    }
    const auto failed = [&](const QString &what, UErrorCode status) {
        *error = what + QStringLiteral(": ") + QLatin1String(api->u_errorName(status));
        return std::nullopt;
    };
    const QByteArray locale = language.toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    const auto closeGenerator = [api](UDateTimePatternGenerator *g) { api->udatpg_close(g); };
    const std::unique_ptr<UDateTimePatternGenerator, decltype(closeGenerator)> generator(
        api->udatpg_open(locale.constData(), &status), closeGenerator);
    if (!generator || U_FAILURE(status))
        return failed(QStringLiteral("no date patterns"), status);
    const QString pattern = readIcuText(
        [&](UChar *buffer, int32_t capacity, UErrorCode *s) {
            return api->udatpg_getBestPattern(generator.get(), icuText(skeleton), int32_t(skeleton.size()), buffer,
                capacity, s);
        },
        status);
    if (U_FAILURE(status))
        return failed(QStringLiteral("no pattern for ") + skeleton, status);

    static const QString gmt = QStringLiteral("GMT");
    const auto closeFormat = [api](UDateFormat *f) { api->udat_close(f); };
    const std::unique_ptr<UDateFormat, decltype(closeFormat)> format(
        api->udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.constData(), icuText(gmt), int32_t(gmt.size()),
            icuText(pattern), int32_t(pattern.size()), &status),
        closeFormat);
    if (!format || U_FAILURE(status))
        return failed(QStringLiteral("no date format"), status);
    const QString text = readIcuText(
        [&](UChar *buffer, int32_t capacity, UErrorCode *s) {
            return api->udat_format(format.get(), UDate(msecsSinceEpoch), buffer, capacity, nullptr, s);
        },
        status);
    if (U_FAILURE(status))
        return failed(QStringLiteral("formatting failed"), status);
    return text;
}

} // namespace varazoz
