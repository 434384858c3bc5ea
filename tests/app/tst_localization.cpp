/*
 * Tests how the interface language is chosen: an explicit choice wins, otherwise the first
 * supported system language, otherwise English. It also covers the lookup that maps a locale to a
 * supported language or throws, the language names shown for the choice, and re-translation at
 * once through the application context, Qt's own texts included.
 */
#include "app_context.h"
#include "localization.h"
#include "test_main.h"

#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QTest>

// Imports the static QML plugin AppPlugin into this test binary, for the QML engine used below.
Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;

class TestLocalization : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resolution_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("French OS -> English") << "" << QStringList { "fr-FR", "fr" } << "en";
        QTest::newRow("no OS languages -> English") << "" << QStringList {} << "en";
        // Any Chinese variant, with or without script or region, maps to the single "zh".
        QTest::newRow("Taiwan Chinese -> Chinese") << "" << QStringList { "zh-TW" } << "zh";
        QTest::newRow("zh_Hans_CN -> Chinese") << "" << QStringList { "zh_Hans_CN" } << "zh";
        // An unsupported system language does not end the search: German is skipped and Russian is
        // taken, though English comes later in the list.
        QTest::newRow("first supported wins") << "" << QStringList { "de-DE", "ru-RU", "en-US" } << "ru";
        // A non-empty choice overrides the system list entirely.
        QTest::newRow("Russian OS, English chosen") << "en" << QStringList { "ru-RU" } << "en";
        QTest::newRow("English OS, Chinese chosen") << "zh" << QStringList { "en-US" } << "zh";
    }
    void resolution()
    {
        QFETCH(QString, chosen);
        QFETCH(QStringList, system);
        QFETCH(QString, expected);
        QCOMPARE(resolveLanguage(chosen, system), expected);
    }

    void lookupRejectsUnsupportedLocales()
    {
        // Region and script parts are dropped before the check, so ru_RU gives ru and zh_Hant_TW
        // gives zh.
        QCOMPARE(lookupAppLocalizations(QStringLiteral("ru_RU")), QStringLiteral("ru"));
        QCOMPARE(lookupAppLocalizations(QStringLiteral("zh_Hant_TW")), QStringLiteral("zh"));
        // The unsupported case must throw UnsupportedLocaleError; the QFAIL after the call catches
        // a lookup that returns instead.
        try {
            lookupAppLocalizations(QStringLiteral("fr_CA"));
            QFAIL("an unsupported locale must raise");
        } catch (const UnsupportedLocaleError &e) {
            // The exact message is compared, so any change to its wording breaks this test.
            QCOMPARE(QString::fromUtf8(e.what()),
                QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"fr_CA\". This is likely "
                               "an issue with the localizations generation tool. Please file an issue on GitHub with a "
                               "reproducible sample app and the gen-l10n configuration that was used."));
        }
    }

    void labels_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("systemLabel");
        QTest::newRow("en") << "en" << "System";
        QTest::newRow("ru") << "ru" << "Системный";
        QTest::newRow("zh") << "zh" << "跟随系统";
    }
    void labels()
    {
        QFETCH(QString, active);
        QFETCH(QString, systemLabel);
        // The system list holds only French, which is unsupported, so the chosen locale alone
        // decides the language of the labels.
        Localization l10n({ QStringLiteral("fr-FR") });
        l10n.setLocale(active);
        // The empty code, following the system, gets a label in the active language; each
        // language's own name stays in that language whatever is active.
        QCOMPARE(l10n.labelFor({}), systemLabel);
        QCOMPARE(l10n.labelFor(QStringLiteral("en")), QStringLiteral("English"));
        QCOMPARE(l10n.labelFor(QStringLiteral("ru")), QStringLiteral("Русский"));
        QCOMPARE(l10n.labelFor(QStringLiteral("zh")), QStringLiteral("中文"));
    }

    // Switching the chosen locale re-translates texts on screen at once: Qt's own standard texts follow too.
    void switchingRetranslatesAtOnce()
    {
        AppContext context({ .systemLanguages = { QStringLiteral("ru-RU") } });
        QQmlApplicationEngine engine;
        context.attach(&engine);
        // With nothing chosen, the Russian system language applies, and Qt's standard texts follow
        // it.
        QCOMPARE(context.localization()->language(), QStringLiteral("ru"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
        context.localization()->setLocale(QStringLiteral("en"));
        QCOMPARE(context.localization()->language(), QStringLiteral("en"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        context.localization()->setLocale(QStringLiteral("zh"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        // An empty locale goes back to following the system, so the language returns to Russian
        // from the list given at construction.
        context.localization()->setLocale(QString());
        QCOMPARE(context.localization()->language(), QStringLiteral("ru"));
    }
};

VARAZOZ_TEST_MAIN(TestLocalization)
#include "tst_localization.moc"
