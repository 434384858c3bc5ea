#include "backend_exception.h"
#include "backend_fixture.h"
#include "coro_test.h"
#include "settings_notifier.h"
#include "settings_service.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace varazoz;
using namespace varazoz::test;

class TestSettingsService : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_preferences;

    // Where the preferences live: a file on Linux, a key of the registry on Windows (QSettings' native form).
    QString settingsFile() const { return QSettings().fileName(); }
    // A second, independent view of the same store (what the next start of the client reads).
    std::unique_ptr<QSettings> freshStore() const
    {
        return std::make_unique<QSettings>(settingsFile(), QSettings().format());
    }

private Q_SLOTS:
    void initTestCase() { usePrivatePreferences(m_preferences, QStringLiteral("tst_settings_service")); }
    void init()
    {
        QSettings settings;
        settings.clear();
        settings.sync();
    }

    void emptyStoreLoadsDefaults()
    {
        SettingsService service;
        const auto outcome = run(service.load());
        QVERIFY(outcome.value);
        QVERIFY(*outcome.value == AppSettings(false, false, {}));
    }

    // The write reaches the file: a fresh reader of the file (a restart) sees it, the rest unchanged.
    void autoConnectPersists()
    {
        QSettings().setValue(QStringLiteral("setting_excluded_apps"), QStringList { "a.exe", "b.exe" });
        SettingsService service;
        QVERIFY(run(service.setAutoConnect(true)).value);
        QCOMPARE(freshStore()->value(QStringLiteral("setting_auto_connect")).toString(), QStringLiteral("true"));
        const AppSettings loaded = *run(service.load()).value;
        QVERIFY(loaded == AppSettings(true, false, { "a.exe", "b.exe" }));
    }

    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<AppSettings>("expected");
        QTest::newRow("auto connect on") << "setting_auto_connect" << QVariant(true) << true << AppSettings(true, false, {});
        QTest::newRow("kill switch on") << "setting_kill_switch" << QVariant(true) << true << AppSettings(false, true, {});
        QTest::newRow("duplicates collapse") << "setting_excluded_apps" << QVariant(QStringList { "a", "b", "a" }) << true
                                             << AppSettings(false, false, { "a", "b" });
        QTest::newRow("single entry") << "setting_excluded_apps" << QVariant(QStringList { "a" }) << true
                                      << AppSettings(false, false, { "a" });
        QTest::newRow("text under auto connect") << "setting_auto_connect" << QVariant(QStringLiteral("yes")) << false
                                                 << AppSettings();
        QTest::newRow("number under kill switch") << "setting_kill_switch" << QVariant(1) << false << AppSettings();
        QTest::newRow("list under auto connect") << "setting_auto_connect" << QVariant(QStringList { "true", "x" })
                                                 << false << AppSettings();
        QTest::newRow("number under excluded apps") << "setting_excluded_apps" << QVariant(7) << false << AppSettings();
        QTest::newRow("notifications off") << "setting_notifications" << QVariant(false) << true
                                           << AppSettings(false, false, {}, false);
        QTest::newRow("notifications on") << "setting_notifications" << QVariant(true) << true << AppSettings();
        QTest::newRow("text under notifications") << "setting_notifications" << QVariant(QStringLiteral("off"))
                                                  << false << AppSettings();
    }
    // Values go through the file and back, as after a restart; a value of the wrong type fails the load and
    // the notifier keeps its default.
    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(bool, loads);
        QFETCH(AppSettings, expected);
        {
            freshStore()->setValue(key, stored);
        }
        QSettings().sync(); // re-read the file
        SettingsService service;
        const auto outcome = run(service.load());
        QCOMPARE(bool(outcome.value), loads);
        if (loads)
            QVERIFY(*outcome.value == expected);
        else
            QVERIFY(outcome.failureAs<SettingsException>());

        SettingsNotifier notifier(&service);
        QTRY_VERIFY(notifier.isLoaded());
        QVERIFY(notifier.settings() == (loads ? expected : AppSettings()));
    }

    // The notifications are on until switched off; the switch reaches the file and leaves the rest alone.
    void notificationsPersist()
    {
        QSettings().setValue(QStringLiteral("setting_auto_connect"), true);
        SettingsService service;
        QVERIFY(run(service.load()).value->notifications());
        QVERIFY(run(service.setNotifications(false)).value);
        QCOMPARE(freshStore()->value(QStringLiteral("setting_notifications")).toString(), QStringLiteral("false"));
        QVERIFY(*run(service.load()).value == AppSettings(true, false, {}, false));

        SettingsNotifier notifier(&service);
        QTRY_VERIFY(notifier.isLoaded());
        QVERIFY(!notifier.notifications());
        QSignalSpy changed(&notifier, &SettingsNotifier::settingsChanged);
        QVERIFY(run(notifier.setNotifications(true)).value);
        QCOMPARE(changed.count(), 1);
        QVERIFY(notifier.notifications());
        QVERIFY(notifier.autoConnect());
        QCOMPARE(freshStore()->value(QStringLiteral("setting_notifications")).toString(), QStringLiteral("true"));
    }

    // The list of applications outside the tunnel takes paths as they are given: a path already listed, or
    // one not listed taken off, changes nothing; each change reaches the file and is announced once.
    void excludedAppsByPath()
    {
        const QString first = QStringLiteral("/opt/Мои программы/my app");
        const QString second = QStringLiteral("C:\\Program Files\\Game\\game.exe");
        SettingsService service;
        SettingsNotifier notifier(&service);
        QTRY_VERIFY(notifier.isLoaded());
        QSignalSpy changed(&notifier, &SettingsNotifier::excludedAppsChanged);

        QVERIFY(notifier.addExcludedApp(first));
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!notifier.addExcludedApp(first));
        QVERIFY(notifier.addExcludedApp(second));
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(notifier.excludedApps(), (QStringList { first, second }));
        QCOMPARE(freshStore()->value(QStringLiteral("setting_excluded_apps")).toStringList(),
            (QStringList { first, second }));

        // Writes land in order: a change for the path never listed would arrive first, with `first` still on.
        notifier.removeExcludedApp(QStringLiteral("/opt/missing"));
        notifier.removeExcludedApp(first);
        QTRY_COMPARE(changed.count(), 3);
        QCOMPARE(notifier.excludedApps(), QStringList { second });
        notifier.removeExcludedApp(second);
        QTRY_COMPARE(changed.count(), 4);
        QCOMPARE(notifier.excludedApps(), QStringList());
        QVERIFY(!freshStore()->contains(QStringLiteral("setting_excluded_apps")));
    }

    void notifierPublishesAfterTheWrite()
    {
        SettingsService service;
        SettingsNotifier notifier(&service);
        QTRY_VERIFY(notifier.isLoaded());
        QSignalSpy changed(&notifier, &SettingsNotifier::settingsChanged);
        QVERIFY(run(notifier.setAutoConnect(true)).value);
        QCOMPARE(changed.count(), 1);
        QVERIFY(notifier.autoConnect());
        QVERIFY(run(notifier.setAutoConnect(true)).value);
        QCOMPARE(changed.count(), 2); // an equal value is published too
    }

    // A write that cannot reach the disk fails, and the state stays as it was.
    void failedWriteChangesNothing()
    {
#ifdef Q_OS_WIN
        QSKIP("the failed write is made with a folder in the preferences file's place; on Windows they are in the "
              "registry");
#endif
        SettingsService service;
        SettingsNotifier notifier(&service);
        QTRY_VERIFY(notifier.isLoaded());
        const QString file = settingsFile();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file)); // a folder where the file should be: no write can succeed
        QSignalSpy failed(&notifier, &SettingsNotifier::writeFailed);
        const auto outcome = run(notifier.setAutoConnect(true));
        QDir(file).removeRecursively();
        QVERIFY(outcome.failureAs<SettingsException>());
        QVERIFY(!notifier.autoConnect());

        QVERIFY(QDir().mkpath(file));
        notifier.requestAutoConnect(true);
        QTRY_COMPARE(failed.count(), 1);
        QDir(file).removeRecursively();
        QVERIFY(!notifier.autoConnect());
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestSettingsService)
#include "tst_settings_service.moc"
