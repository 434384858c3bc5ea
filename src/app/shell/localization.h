#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

class QTranslator;
class QQmlEngine;

namespace varazoz {

// The three interface languages, in order; English is first and is the fallback.
inline const QStringList kSupportedLanguages { QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("zh") };

// Raised for a language outside the supported list; the toolkit never asks for one in normal use.
class UnsupportedLocaleError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The language code ("en", "ru", "zh") for a locale name such as "zh_Hant_TW" or "ru-RU"; throws
// UnsupportedLocaleError with the generated-code message otherwise.
QString lookupAppLocalizations(const QString &localeName);

// The language in force: the chosen one, or else the first preferred OS language whose language code is
// supported (a language match is enough), or else English.
QString resolveLanguage(const QString &chosen, const QStringList &preferredUiLanguages);

// `localeProvider`: the chosen locale (empty = follow the operating system), in memory only. Changing it
// installs the client's and Qt's own translations for the resolved language and re-translates every screen.
class Localization : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(QString language READ language NOTIFY localeChanged)
    Q_PROPERTY(QStringList supportedLanguages READ supportedLanguages CONSTANT)
    // The follow-the-system label in the active language: a property, so that bindings follow the language.
    Q_PROPERTY(QString systemLabel READ systemLabel NOTIFY localeChanged)
public:
    explicit Localization(QStringList systemLanguages, QObject *parent = nullptr);
    ~Localization() override;

    QString locale() const { return m_chosen; }
    void setLocale(const QString &locale);
    QString language() const { return m_language; }
    QStringList supportedLanguages() const { return kSupportedLanguages; }

    // The engine whose texts are re-translated on a change; translations are installed right away.
    void attach(QQmlEngine *engine);

    // "English", "Русский", "中文"; the empty choice gives the follow-the-system label in the active language.
    Q_INVOKABLE QString labelFor(const QString &choice) const;
    QString systemLabel() const { return labelFor(QString()); }

Q_SIGNALS:
    void localeChanged();

private:
    void install();

    QStringList m_systemLanguages;
    QString m_chosen;
    QString m_language;
    QQmlEngine *m_engine = nullptr;
    std::vector<std::unique_ptr<QTranslator>> m_translators;
};

} // namespace varazoz
