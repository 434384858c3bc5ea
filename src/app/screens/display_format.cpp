#include "display_format.h"

#include "logging.h"

#include <QCoreApplication>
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
    static const QRegularExpression re(QStringLiteral("\\(([^)]*)\\)\\s*\\z"));
    return re;
}

const QRegularExpression &qualifierStrip()
{
    static const QRegularExpression re(QStringLiteral("\\s*\\([^)]*\\)\\s*\\z"));
    return re;
}

// The words of each outcome: the English source text of its translation, with %1, %2 for its values. The
// Russian translation gives the client's Russian texts exactly.
const char *outcomeWords(Outcome::Code code)
{
    using Code = Outcome::Code;
    switch (code) {
    case Code::subscriptionExpired:
        return QT_TRANSLATE_NOOP("Outcome", "Subscription expired");
    case Code::sessionInvalid:
        return QT_TRANSLATE_NOOP("Outcome", "Your session is no longer valid, please sign in again");
    case Code::noConnection:
        return QT_TRANSLATE_NOOP("Outcome", "No connection to the server");
    case Code::notAuthorized:
        return QT_TRANSLATE_NOOP("Outcome", "Not signed in");
    case Code::enterCode:
        return QT_TRANSLATE_NOOP("Outcome", "Enter the code from the bot");
    case Code::noToken:
        return QT_TRANSLATE_NOOP("Outcome", "The server returned no token");
    case Code::invalidCode:
        return QT_TRANSLATE_NOOP("Outcome", "Invalid or expired code");
    case Code::serverUnreachable:
        return QT_TRANSLATE_NOOP("Outcome",
            "Server unreachable — check your network. If you use mobile internet or a restricted Wi-Fi, try another "
            "network.");
    case Code::freeTunnelFailed:
        return QT_TRANSLATE_NOOP("Outcome", "Couldn't start the free tunnel. Check your internet and try again.");
    case Code::freeHourOver:
        return QT_TRANSLATE_NOOP("Outcome", "Free hour is over — activate a subscription in the bot.");
    case Code::coreNotFound:
        return QT_TRANSLATE_NOOP("Outcome", "sing-box binary not found (assets/bin/%1/). See NEEDED_FROM_OWNER.md");
    case Code::coreStartFailed:
        return QT_TRANSLATE_NOOP("Outcome", "Couldn't start sing-box: %1");
    case Code::coreExited:
        return QT_TRANSLATE_NOOP("Outcome", "sing-box exited with code %1");
    case Code::tunnelNotCreated:
        return QT_TRANSLATE_NOOP("Outcome",
            "Couldn't create the VPN tunnel. Run VaraZOZ as administrator and make sure that wintun.dll is next to "
            "sing-box.exe.");
    case Code::noPrivateFolder:
        return QT_TRANSLATE_NOOP("Outcome", "No private folder for the sing-box files: %1");
    case Code::fileNotWritten:
        return QT_TRANSLATE_NOOP("Outcome", "Couldn't write %1: %2");
    case Code::fileNotOpened:
        return QT_TRANSLATE_NOOP("Outcome", "Couldn't open %1: %2");
    case Code::unknownFailure:
        return QT_TRANSLATE_NOOP("Outcome", "unknown error");
    case Code::coreError:
    case Code::failure:
        break;
    }
    return nullptr;
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

QString DisplayFormat::countryLabel(const QString &country)
{
    const QRegularExpressionMatch match = qualifierPattern().match(country);
    const QString qualifier = match.hasMatch() ? match.captured(1).trimmed() : QString();
    QString base = country;
    base.replace(qualifierStrip(), QString());
    base = base.trimmed();
    return qualifier.isEmpty() ? base : base + QStringLiteral(" · ") + qualifier;
}

QString DisplayFormat::outcomeText(const Outcome &outcome, const QString &language)
{
    Q_UNUSED(language); // the installed translators are those of `language`
    const char *words = outcomeWords(outcome.code());
    if (!words) // the core's own line, a failure's own words: as they came
        return outcome.value(0);
    const QString text = QCoreApplication::translate("Outcome", words);
    // All values in one pass, so that a "%2" inside the first value stays as it is.
    switch (outcome.values().size()) {
    case 0:
        return text;
    case 1:
        return text.arg(outcome.value(0));
    default:
        return text.arg(outcome.value(0), outcome.value(1));
    }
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
        return when.date().toString(Qt::ISODate);
    }
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"yMMMd"), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) {
        qCWarning(lcApp) << "no date format for" << language << u_errorName(status);
        return when.date().toString(Qt::ISODate);
    }
    // The wall-clock date the value carries (local, UTC or its own offset), formatted as if it were UTC.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT")));
    const QDateTime wallClock(when.date(), when.time(), Qt::UTC);
    icu::UnicodeString out;
    format.format(UDate(wallClock.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

} // namespace varazoz
