#include "display_format.h"

#include "auth_service.h"
#include "config_service.h"
#include "icu_dates.h"
#include "logging.h"
#include "qt_compat.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

#include <vector>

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

// The services' messages as they are written, with the English source text of their translation.
struct KnownMessage
{
    QString russian;
    const char *english;
};

const std::vector<KnownMessage> &knownMessages()
{
    static const std::vector<KnownMessage> messages {
        { ConfigException::kSubscriptionExpired, QT_TRANSLATE_NOOP("ServiceText", "Subscription expired") },
        { ConfigException::kSessionInvalid,
            QT_TRANSLATE_NOOP("ServiceText", "Your session is no longer valid, please sign in again") },
        { ConfigException::kNoConnection, QT_TRANSLATE_NOOP("ServiceText", "No connection to the server") },
        { ConfigException::kNotAuthorized, QT_TRANSLATE_NOOP("ServiceText", "Not signed in") },
        { AuthException::kEnterCode, QT_TRANSLATE_NOOP("ServiceText", "Enter the code from the bot") },
        { AuthException::kNoToken, QT_TRANSLATE_NOOP("ServiceText", "The server returned no token") },
        { AuthException::kInvalidCode, QT_TRANSLATE_NOOP("ServiceText", "Invalid or expired code") },
        { AuthException::kUnreachable,
            QT_TRANSLATE_NOOP("ServiceText",
                "Server unreachable — check your network. If you use mobile internet or a restricted Wi-Fi, try "
                "another network.") },
        { QStringLiteral("Нет разрешения на VPN"), QT_TRANSLATE_NOOP("ServiceText", "No VPN permission") },
        { QStringLiteral("Не удалось создать VPN-туннель. Запустите VaraZOZ от имени администратора и убедитесь, "
                         "что рядом с sing-box.exe есть wintun.dll."),
            QT_TRANSLATE_NOOP("ServiceText",
                "Couldn't create the VPN tunnel. Run VaraZOZ as administrator and make sure that wintun.dll is "
                "next to sing-box.exe.") },
        { QStringLiteral("неизвестная ошибка"), QT_TRANSLATE_NOOP("ServiceText", "unknown error") },
    };
    return messages;
}

// Messages that carry values: the pattern of the Russian text (its groups are the values, in order) and the
// English source text with %1, %2 for them.
struct KnownPattern
{
    QRegularExpression russian;
    const char *english;
};

const std::vector<KnownPattern> &knownPatterns()
{
    static const std::vector<KnownPattern> patterns {
        { QRegularExpression(QStringLiteral("\\AНе удалось запустить sing-box: (.*)\\z"),
              QRegularExpression::DotMatchesEverythingOption),
            QT_TRANSLATE_NOOP("ServiceText", "Couldn't start sing-box: %1") },
        { QRegularExpression(QStringLiteral("\\Asing-box завершился с кодом (-?\\d+)\\z")),
            QT_TRANSLATE_NOOP("ServiceText", "sing-box exited with code %1") },
        { QRegularExpression(QStringLiteral("\\AНе удалось записать (.*): (.*)\\z"),
              QRegularExpression::DotMatchesEverythingOption),
            QT_TRANSLATE_NOOP("ServiceText", "Couldn't write %1: %2") },
        { QRegularExpression(QStringLiteral("\\AНе удалось открыть (.*): (.*)\\z"),
              QRegularExpression::DotMatchesEverythingOption),
            QT_TRANSLATE_NOOP("ServiceText", "Couldn't open %1: %2") },
        { QRegularExpression(QStringLiteral(
              "\\Asing-box бинарь не найден \\(assets/bin/([^)]*)/\\)\\. См\\. NEEDED_FROM_OWNER\\.md\\z")),
            QT_TRANSLATE_NOOP("ServiceText", "sing-box binary not found (assets/bin/%1/). See NEEDED_FROM_OWNER.md") },
    };
    return patterns;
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

QString DisplayFormat::serviceText(const QString &text, const QString &language)
{
    if (text.isEmpty() || language == QLatin1String("ru"))
        return text;
    for (const KnownMessage &known : knownMessages()) {
        if (text == known.russian)
            return QCoreApplication::translate("ServiceText", known.english);
    }
    for (const KnownPattern &known : knownPatterns()) {
        const QRegularExpressionMatch match = known.russian.match(text);
        if (!match.hasMatch())
            continue;
        // All values in one pass, so that a "%2" inside the first value stays as it is.
        const QString pattern = QCoreApplication::translate("ServiceText", known.english);
        return known.russian.captureCount() == 1 ? pattern.arg(match.captured(1))
                                                  : pattern.arg(match.captured(1), match.captured(2));
    }
    return text;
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
