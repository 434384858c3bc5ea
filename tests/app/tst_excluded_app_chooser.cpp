// What becomes of a file chosen for the applications outside the tunnel: what a file chooser hands over (a
// file: URL or a path) becomes one absolute path in native separators on the settings' list; a folder, a
// missing file, a repeat in another spelling change nothing.
#include "backend_fixture.h"
#include "excluded_app_chooser.h"
#include "settings_notifier.h"
#include "settings_service.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace varazoz;
using namespace varazoz::test;
using Choice = ExcludedAppChooser::AppChoice;

class TestExcludedAppChooser : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_preferences;
    QTemporaryDir m_files;
    QString m_app; // an ordinary file in a folder with a non-Latin name

private Q_SLOTS:
    void initTestCase()
    {
        usePrivatePreferences(m_preferences, QStringLiteral("tst_excluded_app_chooser"));
        QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("Мои программы")));
        m_app = m_files.filePath(QStringLiteral("Мои программы/my app"));
        QFile file(m_app);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void choices_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<Choice>("expected");
        QTest::newRow("folder") << m_files.path() << Choice::NotAFile;
        QTest::newRow("missing file") << m_files.filePath(QStringLiteral("missing")) << Choice::NotAFile;
        QTest::newRow("missing file as URL") << QUrl::fromLocalFile(m_files.filePath(QStringLiteral("missing"))).toString()
                                             << Choice::NotAFile;
        QTest::newRow("nothing") << QString() << Choice::NotAFile;
        QTest::newRow("file URL") << QUrl::fromLocalFile(m_app).toString() << Choice::Added;
        QTest::newRow("path") << m_app << Choice::Added;
        QTest::newRow("roundabout path") << m_files.path() + QStringLiteral("/Мои программы/../Мои программы/my app")
                                         << Choice::Added;
        QTest::newRow("relative path") << QDir::current().relativeFilePath(m_app) << Choice::Added;
    }
    // Each choice on an empty list, then the same choice again: a file is added in one spelling, and a repeat
    // is refused; anything else changes nothing.
    void choices()
    {
        QFETCH(QString, chosen);
        QFETCH(Choice, expected);
        {
            QSettings settings;
            settings.clear();
            settings.sync();
        }
        SettingsService service;
        SettingsNotifier settings(&service);
        QTRY_VERIFY(settings.isLoaded());
        QCOMPARE(settings.excludedApps(), QStringList());
        ExcludedAppChooser chooser(&settings);
        QSignalSpy changed(&settings, &SettingsNotifier::excludedAppsChanged);

        QCOMPARE(chooser.add(chosen), expected);
        if (expected == Choice::Added) {
            QTRY_COMPARE(changed.count(), 1);
            QCOMPARE(settings.excludedApps(), QStringList { QDir::toNativeSeparators(m_app) });
            QCOMPARE(chooser.add(chosen), Choice::AlreadyListed);
            QCOMPARE(chooser.add(QUrl::fromLocalFile(m_app).toString()), Choice::AlreadyListed);
        } else {
            QCOMPARE(chooser.add(chosen), expected);
        }
        QCOMPARE(settings.excludedApps(), expected == Choice::Added ? QStringList { QDir::toNativeSeparators(m_app) }
                                                                     : QStringList());
        QCOMPARE(changed.count(), expected == Choice::Added ? 1 : 0);
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestExcludedAppChooser)
#include "tst_excluded_app_chooser.moc"
