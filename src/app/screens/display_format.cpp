#include "display_format.h"

#include "icu_dates.h"
#include "logging.h"
#include "qt_compat.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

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

} // namespace

QString DisplayFormat::countryKey(const QString &country)
{
    QString base = country;
    base.replace(qualifierStrip(), QString());
    return base.trimmed();
}

QString DisplayFormat::countryLabel(const QString &country)
{
    const QRegularExpressionMatch match = qualifierPattern().match(country);
    const QString qualifier = match.hasMatch() ? match.captured(1).trimmed() : QString();
    const QString base = countryKey(country);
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
    // The wall-clock date the value carries (local, UTC or its own offset), formatted as if it were UTC.
    const QDateTime wallClock = compat::utcDateTime(when.date(), when.time());
    QString error;
    if (const auto text = icuSkeletonDate(wallClock.toMSecsSinceEpoch(), QStringLiteral("yMMMd"), language, &error))
        return *text;
    qCWarning(lcApp) << "no" << language << "date from ICU:" << error;
    return shortDateWithoutIcu(when.date(), language);
}

QString DisplayFormat::shortDateWithoutIcu(const QDate &date, const QString &language)
{
    if (language == QLatin1String("ru"))
        return QLocale(QLocale::Russian, QLocale::Russia).toString(date, QStringLiteral("d MMM yyyy\u202F'г'."));
    if (language == QLatin1String("zh"))
        return QLocale(QLocale::Chinese, QLocale::China).toString(date, QStringLiteral("yyyy年M月d日"));
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("MMM d, yyyy"));
}

} // namespace varazoz
