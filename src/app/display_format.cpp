/*
 * Turns raw values into display text. A country name that ends in a parenthesized qualifier
 * becomes "base · qualifier", and a date becomes a short date in the locale's own form through
 * ICU's pattern generator. The regular expressions are built once and shared by every call.
 */
#include "display_format.h"

#include "logging.h"

#include <QRegularExpression>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace varazoz {

namespace {

// `$` must mean the very end of the text; PCRE's `$` also matches before a final line break, `\z` does not.
const QRegularExpression &qualifierPattern()
{
    // Captures the inside of a final parenthesized group: "Germany (Frankfurt)" gives "Frankfurt".
    static const QRegularExpression re(QStringLiteral("\\(([^)]*)\\)\\s*\\z"));
    return re;
}

const QRegularExpression &qualifierStrip()
{
    // Matches that same final group, with the spaces around it, so it can be removed.
    static const QRegularExpression re(QStringLiteral("\\s*\\([^)]*\\)\\s*\\z"));
    return re;
}

QString fromIcu(const icu::UnicodeString &text)
{
    // ICU's UnicodeString holds UTF-16, as QString does, so the code units carry over unchanged.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

QString DisplayFormat::countryLabel(const QString &country)
{
    const QRegularExpressionMatch match = qualifierPattern().match(country);
    // An empty qualifier, as in "Spain ()", is dropped along with its parentheses, and the result
    // is "Spain".
    const QString qualifier = match.hasMatch() ? match.captured(1).trimmed() : QString();
    QString base = country;
    base.replace(qualifierStrip(), QString());
    base = base.trimmed();
    return qualifier.isEmpty() ? base : base + QStringLiteral(" · ") + qualifier;
}

QString DisplayFormat::shortDate(const QDateTime &when, const QString &language)
{
    if (!when.isValid())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(language.toLatin1().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        qCWarning(lcApp) << "no date patterns for" << language << u_errorName(status);
        // Falls back to an ISO date such as 2024-03-05 when the locale has no patterns.
        return when.date().toString(Qt::ISODate);
    }
    // The skeleton asks for the year, the abbreviated month and the day, in the locale's order and
    // punctuation.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"yMMMd"), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) {
        qCWarning(lcApp) << "no date format for" << language << u_errorName(status);
        return when.date().toString(Qt::ISODate);
    }
    // The wall-clock date the value carries (local, UTC or its own offset), formatted as if it were UTC.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT")));
    // Rebuilt as UTC with the same date and time, so formatting it in GMT keeps the calendar day
    // without shifting it by an offset.
    const QDateTime wallClock(when.date(), when.time(), Qt::UTC);
    icu::UnicodeString out;
    format.format(UDate(wallClock.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

} // namespace varazoz
