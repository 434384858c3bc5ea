// The page of applications outside the tunnel on the real client against the stand-in backend: opened from
// its settings row, files chosen through the page's file chooser, each listed with its name and path, a file
// already listed refused with a message, each removed by its own button (pointer, keyboard,
// screen reader); the stored set follows every change, and with the stand-in core a change restarts a running
// tunnel with the new list. The texts in the three languages.
#include "client_fixture.h"
#include "messages.h"
#include "test_main.h"

#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QSysInfo>

#include <nlohmann/json.hpp>

#include <functional>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

namespace {

// The stored set, as the store holds it.
QStringList stored()
{
    QStringList list = QSettings().value(QStringLiteral("setting_excluded_apps")).toStringList();
    list.sort();
    return list;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The paths the first route rule of a core configuration file sends past the tunnel (none when the file or
// the rule is missing or has no process_path).
QStringList firstRuleProcessPaths(const QString &configFile)
{
    QFile file(configFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const ordered_json config = ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    const auto rules = ordered_json::json_pointer("/route/rules");
    if (!config.is_object() || !config.contains(rules) || !config.at(rules).is_array() || config.at(rules).empty())
        return {};
    const ordered_json &rule = config.at(rules).front();
    QStringList paths;
    if (rule.is_object() && rule.contains("process_path") && rule["process_path"].is_array()) {
        for (const ordered_json &path : rule["process_path"])
            paths << (path.is_string() ? QString::fromStdString(path.get<std::string>())
                                       : QStringLiteral("<not text>"));
    }
    return paths;
}

} // namespace

class TestExcludedAppsScreen : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;
    QString m_first;  // a path with spaces and Cyrillic
    QString m_second; // a CJK name with ".exe"

    static Timing testTiming()
    {
        Timing timing = Timing {}.scaled(10);
        timing.healthInterval = std::chrono::hours(1);
        timing.autoNodePoll = std::chrono::hours(1);
        return timing;
    }

    static bool openPage(ClientFixture &client)
    {
        if (!client.openSettings())
            return false;
        client.click(client.find(QStringLiteral("excludedAppsRow")));
        return client.waitForScreen(QStringLiteral("ExcludedAppsScreen"));
    }

    static QQuickItem *page(const ClientFixture &client) { return client.find(QStringLiteral("ExcludedAppsScreen")); }
    static QQuickItem *entry(const ClientFixture &client, int index)
    {
        return child(page(client), QStringLiteral("excludedApp_%1").arg(index));
    }
    static QString entryText(const ClientFixture &client, int index, const char *part)
    {
        return text(child(entry(client, index), QString::fromLatin1(part)));
    }
    static QQuickItem *removeButton(const ClientFixture &client, int index)
    {
        return child(entry(client, index), QStringLiteral("removeAppButton"));
    }

    // An item of the open file chooser: the entry of `file` in its list, or one of its buttons by its text.
    static QQuickItem *chooserItem(const ClientFixture &client, const std::function<bool(QQuickItem *)> &match)
    {
        QList<QQuickItem *> all;
        collect(client.dialogWindow()->contentItem(), all);
        for (QQuickItem *item : std::as_const(all)) {
            if (item->isVisible() && match(item))
                return item;
        }
        return nullptr;
    }

    // Opens the page's file chooser with its button, goes to the folder of `path`, picks the file in the
    // chooser's list and presses its "Open" button, as a user does.
    static void choose(ClientFixture &client, const QString &path)
    {
        auto *dialog = client.find<QObject>(QStringLiteral("appFileDialog"));
        QVERIFY(dialog);
        client.click(client.find(QStringLiteral("addAppButton")));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QVERIFY(dialog->setProperty("currentFolder", QUrl::fromLocalFile(QFileInfo(path).absolutePath())));
        const QUrl file = QUrl::fromLocalFile(path);
        QQuickItem *listed = nullptr;
        QTRY_VERIFY((listed = chooserItem(client, [&file](QQuickItem *item) {
            return item->objectName().startsWith(QLatin1String("fileDialogDelegate"))
                && item->property("file").toUrl() == file;
        })));
        client.click(listed);
        QTRY_COMPARE(dialog->property("selectedFile").toUrl(), file);
        client.click(chooserItem(client, [](QQuickItem *item) {
            return item->inherits("QQuickAbstractButton") && item->property("text").toString() == u"Open";
        }));
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        // Qt Quick's own chooser, which the test can drive, where the system would bring its own (Windows).
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QVERIFY(m_files.isValid());
        QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("Мои программы")));
        QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("工具")));
        // On Windows the chooser offers programs only, so there the first one ends in ".exe" too.
        m_first = m_files.filePath(QStringLiteral("Мои программы/my client")
            + (QSysInfo::productType() == u"windows" ? QStringLiteral(".exe") : QString()));
        m_second = m_files.filePath(QStringLiteral("工具/下载器.exe"));
        for (const QString &path : { m_first, m_second }) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
        }
    }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    // From the row to the page and back: files chosen through the file chooser are listed (sorted, name and
    // path) and stored, a repeat is refused with a message, a remove button takes its file off;
    // the row counts them.
    void addAndRemove()
    {
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.openSettings());
        MessageLog log(client.context()->messages());
        QQuickItem *row = client.find(QStringLiteral("excludedAppsRow"));
        QVERIFY(row && row->isVisible());
        QCOMPARE(text(child(row, QStringLiteral("rowTitle"))), QStringLiteral("Apps outside the VPN"));
        QCOMPARE(text(child(row, QStringLiteral("rowSubtitle"))),
            QStringLiteral("Chosen apps connect directly, not through the VPN"));
        client.click(row);
        QVERIFY(client.waitForScreen(QStringLiteral("ExcludedAppsScreen")));
        QVERIFY(client.find(QStringLiteral("excludedAppsEmpty"))->isVisible());
        QVERIFY(!entry(client, 0));

        choose(client, m_second);
        QTRY_COMPARE(stored(), QStringList { native(m_second) });
        choose(client, m_first);
        QTRY_COMPARE(stored(), (QStringList { native(m_first), native(m_second) }));
        QVERIFY(!client.find(QStringLiteral("excludedAppsEmpty"))->isVisible());
        QTRY_VERIFY(entry(client, 1));
        QCOMPARE(entryText(client, 0, "appName"), QStringLiteral("my client"));
        QCOMPARE(entryText(client, 0, "appPath"), native(m_first));
        QCOMPARE(entryText(client, 1, "appName"), QStringLiteral("下载器"));
        QCOMPARE(entryText(client, 1, "appPath"), native(m_second));
        QCOMPARE(accessibleName(removeButton(client, 0)), QStringLiteral("Remove my client"));
        QCOMPARE(accessibleName(removeButton(client, 1)), QStringLiteral("Remove 下载器"));
        QCOMPARE(client.context()->settings()->excludedApps(), (QStringList { native(m_first), native(m_second) }));

        // Refused: the same file again. Nothing changes.
        choose(client, m_first);
        QTRY_COMPARE(log.texts, QStringList { QStringLiteral("This app is already on the list") });
        QCOMPARE(stored(), (QStringList { native(m_first), native(m_second) }));

        client.click(removeButton(client, 1));
        QTRY_COMPARE(stored(), QStringList { native(m_first) });
        QTRY_VERIFY(!entry(client, 1));
        QCOMPARE(entryText(client, 0, "appPath"), native(m_first));

        client.click(client.find(QStringLiteral("backButton")));
        QVERIFY(client.waitForScreen(QStringLiteral("SettingsScreen")));
        QCOMPARE(text(child(client.find(QStringLiteral("excludedAppsRow")), QStringLiteral("rowSubtitle"))),
            QStringLiteral("Apps chosen: 1"));
    }

    // Keyboard: Tab reaches the row, the add button and each remove button; Space presses them; Escape goes
    // back. A screen reader's press works on the row, the remove button and the add button.
    void keyboardAndScreenReader()
    {
        ClientFixture client({ .timing = testTiming() });
        QSettings().setValue(QStringLiteral("setting_excluded_apps"), QStringList { native(m_first), native(m_second) });
        QVERIFY(client.openSettings());

        QQuickItem *row = client.find(QStringLiteral("excludedAppsRow"));
        QCOMPARE(accessibleName(row), QStringLiteral("Apps outside the VPN"));
        QList<QQuickItem *> seen;
        for (int i = 0; i < 12 && !seen.contains(row); ++i) {
            QTest::keyClick(client.window(), Qt::Key_Tab);
            seen << client.window()->activeFocusItem();
        }
        QVERIFY(seen.contains(row));
        QTest::keyClick(client.window(), Qt::Key_Space);
        QVERIFY(client.waitForScreen(QStringLiteral("ExcludedAppsScreen")));
        QTRY_VERIFY(entry(client, 1));

        QQuickItem *add = client.find(QStringLiteral("addAppButton"));
        seen.clear();
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(client.window(), Qt::Key_Tab);
            seen << client.window()->activeFocusItem();
        }
        QVERIFY(seen.contains(add));
        QVERIFY(seen.contains(removeButton(client, 0)));
        QVERIFY(seen.contains(removeButton(client, 1)));

        removeButton(client, 1)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(client.window(), Qt::Key_Space);
        QTRY_COMPARE(stored(), QStringList { native(m_first) });

        QVERIFY(ClientFixture::pressAccessibly(removeButton(client, 0)));
        QTRY_COMPARE(stored(), QStringList());
        QTRY_VERIFY(client.find(QStringLiteral("excludedAppsEmpty"))->isVisible());

        auto *dialog = client.find<QObject>(QStringLiteral("appFileDialog"));
        QVERIFY(ClientFixture::pressAccessibly(add));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(client.currentScreenName(), QStringLiteral("ExcludedAppsScreen"));

        QTest::keyClick(client.window(), Qt::Key_Escape);
        QVERIFY(client.waitForScreen(QStringLiteral("SettingsScreen")));
        QVERIFY(ClientFixture::pressAccessibly(client.find(QStringLiteral("excludedAppsRow"))));
        QVERIFY(client.waitForScreen(QStringLiteral("ExcludedAppsScreen")));
    }

    // While connected, an app added on the page reaches the tunnel at once: the core starts again with a
    // configuration whose first route rule sends that app past the tunnel, and the tunnel is up again.
    void changeRestartsARunningTunnel()
    {
        ClientFixture client({ .withCore = true, .timing = testTiming() });
        QVERIFY(client.startSignedIn());
        VpnController *vpn = client.context()->vpnController();
        vpn->requestConnect();
        QTRY_COMPARE_WITH_TIMEOUT(vpn->stage(), VpnStage::connected, 20000);
        const QString configFile
            = qobject_cast<DesktopVpnEngine *>(client.context()->vpnEngine()->delegate())->configPath();
        QVERIFY(QFileInfo::exists(configFile));
        QCOMPARE(firstRuleProcessPaths(configFile), QStringList());

        QVERIFY(openPage(client));
        choose(client, m_first);
        QTRY_COMPARE_WITH_TIMEOUT(firstRuleProcessPaths(configFile), QStringList { native(m_first) }, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(vpn->stage(), VpnStage::connected, 20000);
        QVERIFY(vpn->wantConnected());
        QCOMPARE(client.currentScreenName(), QStringLiteral("ExcludedAppsScreen"));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts"); // row title, row subtitle, page title, empty, add, remove
        QTest::newRow("en") << "en"
                            << QStringList { "Apps outside the VPN", "Apps chosen: 1", "Apps outside the VPN",
                                   "Chosen apps connect directly, not through the VPN", "Add app", "Remove my client" };
        QTest::newRow("ru") << "ru"
                            << QStringList { "Приложения вне VPN", "Выбрано приложений: 1", "Приложения вне VPN",
                                   "Выбранные приложения подключаются напрямую, а не через VPN",
                                   "Добавить приложение", "Убрать my client" };
        QTest::newRow("zh") << "zh"
                            << QStringList { "不经过 VPN 的应用", "已选择 1 个应用", "不经过 VPN 的应用",
                                   "所选应用直接连接，不经过 VPN", "添加应用", "移除 my client" };
    }
    void texts()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        ClientFixture client({ .language = language, .timing = testTiming() });
        QSettings().setValue(QStringLiteral("setting_excluded_apps"), QStringList { native(m_first) });
        QVERIFY(client.openSettings());
        QQuickItem *row = client.find(QStringLiteral("excludedAppsRow"));
        QCOMPARE(text(child(row, QStringLiteral("rowTitle"))), texts[0]);
        QCOMPARE(text(child(row, QStringLiteral("rowSubtitle"))), texts[1]);
        client.click(row);
        QVERIFY(client.waitForScreen(QStringLiteral("ExcludedAppsScreen")));
        QCOMPARE(text(client.find(QStringLiteral("excludedAppsTitle"))), texts[2]);
        QCOMPARE(text(client.find(QStringLiteral("excludedAppsExplanation"))), texts[3]);
        QCOMPARE(text(client.find(QStringLiteral("addAppButton"))), texts[4]);
        QCOMPARE(accessibleName(client.find(QStringLiteral("addAppButton"))), texts[4]);
        QTRY_VERIFY(entry(client, 0));
        QCOMPARE(accessibleName(removeButton(client, 0)), texts[5]);
    }
};

VARAZOZ_TEST_MAIN(TestExcludedAppsScreen)
#include "tst_excluded_apps_screen.moc"
