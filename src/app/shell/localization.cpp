/*
 * Maps locale names to one of the supported interface languages and keeps Qt's translators, the
 * default QLocale and the QML engine in step with that language. languageCode reduces a name to
 * its lower-case language part, which both lookupAppLocalizations and resolveLanguage test against
 * kSupportedLanguages. Localization resolves its language from the system list when it is built,
 * and each setLocale or attach runs install, which swaps out the previous translators, loads new
 * ones for a non-English language and re-translates the attached engine. The translators belong to
 * m_translators and are taken out of the application on every reinstall and in the destructor.
 */
#include "localization.h"

#include "logging.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QTranslator>

namespace varazoz {

namespace {

// The language part of "zh_Hant_TW", "zh-TW", "ru"; the obsolete codes that still circulate are normalised.
QString languageCode(const QString &localeName)
{
    // Cutting at '-' and then at '_' handles both separator styles: "zh_Hant_TW" gives "zh",
    // "ru-RU" gives "ru", and "EN" becomes "en".
    QString code = localeName.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    // Only these three codes are rewritten; any other code, including the empty one from an empty
    // name, is returned as it is.
    if (code == QLatin1String("iw"))
        code = QStringLiteral("he");
    else if (code == QLatin1String("in"))
        code = QStringLiteral("id");
    else if (code == QLatin1String("ji"))
        code = QStringLiteral("yi");
    return code;
}

} // namespace

QString lookupAppLocalizations(const QString &localeName)
{
    const QString code = languageCode(localeName);
    // Only the language part decides, so "zh_Hant_TW" is accepted and returned as "zh".
    if (kSupportedLanguages.contains(code))
        return code;
    // The message shows the name with '-' turned into '_', so "pt-BR" appears as "pt_BR".
    QString text = localeName;
    text.replace(QLatin1Char('-'), QLatin1Char('_'));
    throw UnsupportedLocaleError(
        (QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"") + text
            + QStringLiteral("\". This is likely an issue with the localizations generation tool. Please file an issue "
                             "on GitHub with a reproducible sample app and the gen-l10n configuration that was used."))
            .toStdString());
}

QString resolveLanguage(const QString &chosen, const QStringList &preferredUiLanguages)
{
    // An empty or unsupported choice falls through to the system list rather than failing: chosen
    // "de" with preferences ["ru-RU", "en-US"] gives "ru".
    if (!chosen.isEmpty()) {
        const QString code = languageCode(chosen);
        if (kSupportedLanguages.contains(code))
            return code;
    }
    for (const QString &preferred : preferredUiLanguages) {
        const QString code = languageCode(preferred);
        if (kSupportedLanguages.contains(code))
            return code;
    }
    // Reached when neither the choice nor any preference matches, or when the list is empty.
    return kSupportedLanguages.first();
}

Localization::Localization(QStringList systemLanguages, QObject *parent)
    : QObject(parent)
    , m_systemLanguages(std::move(systemLanguages))
    , m_language(resolveLanguage({}, m_systemLanguages))
{
}

Localization::~Localization()
{
    // The application still holds raw pointers to these translators, so they are removed before
    // the unique_ptrs delete them.
    for (const auto &translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
}

void Localization::setLocale(const QString &locale)
{
    // The raw choice is kept (empty meaning follow the system), while m_language holds the
    // resolved code; localeChanged is emitted even when nothing changed.
    m_chosen = locale;
    m_language = resolveLanguage(m_chosen, m_systemLanguages);
    install();
    Q_EMIT localeChanged();
}

void Localization::attach(QQmlEngine *engine)
{
    // The engine is not owned; install runs now so the current language applies at once.
    m_engine = engine;
    install();
}

QString Localization::labelFor(const QString &choice) const
{
    if (choice == QLatin1String("en"))
        return QStringLiteral("English");
    if (choice == QLatin1String("ru"))
        return QStringLiteral("Русский");
    if (choice == QLatin1String("zh"))
        return QStringLiteral("中文");
    // Any choice other than the three codes, such as the empty one, gives the follow-the-system
    // label in the active language.
    if (m_language == QLatin1String("zh"))
        return QStringLiteral("跟随系统");
    if (m_language == QLatin1String("ru"))
        return QStringLiteral("Системный");
    return QStringLiteral("System");
}

void Localization::install()
{
    // Earlier translators are uninstalled before being deleted, so switching to English leaves
    // none behind.
    for (const auto &translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
    m_translators.clear();

    // English is the source language; the other two load the client's texts and Qt's standard ones.
    if (m_language != QLatin1String("en")) {
        // "zh" is loaded as Simplified Chinese (zh_CN) for Qt's catalogue; "ru" is used as it is.
        const QLocale locale(m_language == QLatin1String("zh") ? QStringLiteral("zh_CN") : m_language);
        auto own = std::make_unique<QTranslator>();
        // A missing client catalogue is only logged; Qt's own catalogue is still tried.
        if (own->load(QStringLiteral(":/i18n/varazoz_") + m_language))
            m_translators.push_back(std::move(own));
        else
            qCWarning(lcApp) << "no translation for" << m_language;
        auto qt = std::make_unique<QTranslator>();
        if (qt->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            m_translators.push_back(std::move(qt));
        // Only the catalogues that loaded are kept and installed.
        for (const auto &translator : m_translators)
            QCoreApplication::installTranslator(translator.get());
    }
    // Set for English too, so number and date formats follow every switch.
    QLocale::setDefault(QLocale(m_language == QLatin1String("zh") ? QStringLiteral("zh_CN") : m_language));
    if (m_engine) {
        m_engine->setUiLanguage(m_language);
        // Re-evaluates the engine's translated bindings with the new translators.
        m_engine->retranslate();
    }
}

} // namespace varazoz
