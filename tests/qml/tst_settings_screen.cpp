// The settings screen on the real client against the stand-in backend: its rows in order in the three
// languages, the language dialog re-translating the open screens at once, the auto-connect and start-at-login
// switches, the profile refresh and update check with their messages at the bottom of the window (also after
// leaving the screen), the update dialog and the link it hands to the system, and logging out.
#include "client_fixture.h"
#include "messages.h"
#include "platform/start_at_login.h"
#include "settings_actions.h"
#include "test_main.h"

#include <QAccessible>
#include <QFileInfo>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>
#include <optional>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

namespace {

const QColor kWarningRed(0xFF, 0x4D, 0x5E);
const QColor kTeal(0x00, 0xC2, 0xA8);

const QStringList kRows { QStringLiteral("languageRow"), QStringLiteral("autoConnectRow"),
    QStringLiteral("startAtLoginRow"), QStringLiteral("refreshRow"), QStringLiteral("versionRow"),
    QStringLiteral("updateRow"), QStringLiteral("logoutRow") };

} // namespace

class TestSettingsScreen : public QObject
{
    Q_OBJECT

    static Timing testTiming()
    {
        Timing timing = Timing {}.scaled(10);
        timing.healthInterval = std::chrono::hours(1);
        timing.autoNodePoll = std::chrono::hours(1);
        timing.apiReceiveTimeout = std::chrono::seconds(10);
        return timing;
    }

    static QQuickItem *row(const ClientFixture &client, const QString &name) { return client.find(name); }
    // An item inside a dialog's content (rows made by a Repeater are not QObject children of the dialog).
    static QQuickItem *inDialog(const ClientFixture &client, const QString &dialog, const QString &name)
    {
        auto *popup = client.find<QObject>(dialog);
        return popup ? child(popup->property("contentItem").value<QQuickItem *>(), name) : nullptr;
    }
    static QString rowText(const ClientFixture &client, const QString &name, const char *part)
    {
        return text(child(row(client, name), QString::fromLatin1(part)));
    }
    static QString title(const ClientFixture &client)
    {
        return text(client.find(QStringLiteral("settingsTitle")));
    }

    // The user's configuration folder, where the start at login's entry goes.
    QTemporaryDir m_config;

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    // The rows in order with their icons and texts; the version row shows the version; log out is red.
    void rows_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("en") << "en"
                            << QStringList { "Settings", "Language", "System", "Auto-connect on launch",
                                   "Connect automatically when the app opens", "Refresh profile",
                                   "Fetch the latest servers and subscription", "Version", "Check for updates",
                                   "Download the latest version of the app", "Log out of account",
                                   "Start at login", "Opens in the tray, without a window" };
        QTest::newRow("ru") << "ru"
                            << QStringList { "Настройки", "Язык", "Системный", "Авто-подключение при запуске",
                                   "Подключаться автоматически при открытии приложения", "Обновить профиль",
                                   "Загрузить свежие серверы и подписку", "Версия", "Проверить обновления",
                                   "Скачать последнюю версию приложения", "Выйти из аккаунта",
                                   "Запускать при входе в систему", "Открывается в трее, без окна" };
        QTest::newRow("zh") << "zh"
                            << QStringList { "设置", "语言", "跟随系统", "启动时自动连接", "打开应用时自动连接", "刷新配置",
                                   "获取最新服务器和订阅", "版本", "检查更新", "下载最新版本的应用", "退出账号",
                                   "登录时启动", "在托盘中启动，不显示窗口" };
    }
    void rows()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        ClientFixture client({ .language = language, .timing = testTiming() });
        QVERIFY(client.openSettings());

        QCOMPARE(title(client), texts[0]);
        QList<QQuickItem *> items;
        for (const QString &name : kRows) {
            QQuickItem *item = row(client, name);
            QVERIFY2(item && item->isVisible(), qPrintable(name));
            items << item;
        }
        for (int i = 1; i < items.size(); ++i)
            QVERIFY(items[i]->mapToScene({}).y() > items[i - 1]->mapToScene({}).y());

        QCOMPARE(rowText(client, "languageRow", "rowTitle"), texts[1]);
        QCOMPARE(rowText(client, "languageRow", "rowSubtitle"), texts[2]);
        QCOMPARE(rowText(client, "autoConnectRow", "rowTitle"), texts[3]);
        QCOMPARE(rowText(client, "autoConnectRow", "rowSubtitle"), texts[4]);
        QCOMPARE(rowText(client, "refreshRow", "rowTitle"), texts[5]);
        QCOMPARE(rowText(client, "refreshRow", "rowSubtitle"), texts[6]);
        QCOMPARE(rowText(client, "versionRow", "rowTitle"), texts[7]);
        QCOMPARE(rowText(client, "versionRow", "rowSubtitle"), AppContext::appVersion());
        QCOMPARE(rowText(client, "updateRow", "rowTitle"), texts[8]);
        QCOMPARE(rowText(client, "updateRow", "rowSubtitle"), texts[9]);
        QCOMPARE(rowText(client, "logoutRow", "rowTitle"), texts[10]);
        QCOMPARE(rowText(client, "startAtLoginRow", "rowTitle"), texts[11]);
        QCOMPARE(rowText(client, "startAtLoginRow", "rowSubtitle"), texts[12]);
        QVERIFY(!child(row(client, QStringLiteral("logoutRow")), QStringLiteral("rowSubtitle"))->isVisible());
        QCOMPARE(child(row(client, QStringLiteral("logoutRow")), QStringLiteral("rowTitle"))->property("color").value<QColor>(),
            kWarningRed);

        const QStringList icons { "translate", "bolt", "power", "refresh", "info", "downloadUpdate", "logout" };
        for (int i = 0; i < kRows.size(); ++i)
            QCOMPARE(items[i]->property("iconName").toString(), icons[i]);
        // Screen readers hear each row's title; every row with an action is a tab stop, the version row is not.
        QCOMPARE(accessibleName(items[0]), texts[1]);
        QCOMPARE(accessibleName(items[2]), texts[11]);
        QCOMPARE(accessibleName(items[6]), texts[10]);
        for (QQuickItem *item : items)
            QCOMPARE(item->activeFocusOnTab(), item->objectName() != QLatin1String("versionRow"));
    }

    // Choosing a language in the dialog switches every screen at once, this one included; the tick follows the
    // choice; the system choice returns to the operating system's language.
    void languageDialogSwitchesAtOnce()
    {
        ClientFixture client({ .language = QStringLiteral("ru"), .timing = testTiming() });
        QVERIFY(client.openSettings());
        QCOMPARE(title(client), QStringLiteral("Настройки"));

        const auto pick = [&](const QString &option) {
            client.click(row(client, QStringLiteral("languageRow")));
            auto *dialog = client.find<QObject>(QStringLiteral("languageDialog"));
            QTRY_VERIFY(dialog->property("opened").toBool());
            QQuickItem *item = inDialog(client, QStringLiteral("languageDialog"), QStringLiteral("languageOption_") + option);
            QVERIFY(item);
            client.click(item);
            QTRY_VERIFY(!dialog->property("visible").toBool());
        };
        const auto options = [&] {
            QStringList labels;
            QString ticked;
            for (const QString option : { "system", "en", "ru", "zh" }) {
                QQuickItem *item = inDialog(client, QStringLiteral("languageDialog"), QStringLiteral("languageOption_") + option);
                QQuickItem *tick = child(item, QStringLiteral("languageTick"));
                labels << text(child(item, QStringLiteral("languageLabel")));
                if (!tick)
                    return QStringList { QStringLiteral("<no option ") + option + QStringLiteral(">") };
                if (tick->isVisible())
                    ticked += option;
            }
            return labels << ticked;
        };

        // Before any choice: the tick on the system option, its label in the active language.
        client.click(row(client, QStringLiteral("languageRow")));
        auto *dialog = client.find<QObject>(QStringLiteral("languageDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(text(client.find(QStringLiteral("languageDialogTitle"))), QStringLiteral("Язык"));
        QCOMPARE(options(), QStringList({ "Системный", "English", "Русский", "中文", "system" }));
        QCOMPARE(child(inDialog(client, QStringLiteral("languageDialog"), QStringLiteral("languageOption_system")),
                     QStringLiteral("languageTick"))
                     ->property("color")
                     .value<QColor>(),
            kTeal);
        QTest::keyClick(client.window(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());

        pick(QStringLiteral("en"));
        QCOMPARE(client.context()->localization()->locale(), QStringLiteral("en"));
        QCOMPARE(title(client), QStringLiteral("Settings"));
        QCOMPARE(rowText(client, "refreshRow", "rowTitle"), QStringLiteral("Refresh profile"));
        QCOMPARE(rowText(client, "languageRow", "rowSubtitle"), QStringLiteral("English"));
        QCOMPARE(accessibleName(row(client, QStringLiteral("logoutRow"))), QStringLiteral("Log out of account"));
        client.click(row(client, QStringLiteral("languageRow")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(options(), QStringList({ "System", "English", "Русский", "中文", "en" }));
        QTest::keyClick(client.window(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());

        pick(QStringLiteral("zh"));
        QCOMPARE(title(client), QStringLiteral("设置"));
        QCOMPARE(rowText(client, "languageRow", "rowSubtitle"), QStringLiteral("中文"));

        // The home screen underneath switched too.
        client.click(client.find(QStringLiteral("backButton")));
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QVERIFY2(text(client.find(QStringLiteral("locationSubtitle"))).startsWith(QStringLiteral("自动")),
            qPrintable(text(client.find(QStringLiteral("locationSubtitle")))));

        // Back to the system's language.
        QVERIFY(client.openSettings());
        pick(QStringLiteral("system"));
        QCOMPARE(client.context()->localization()->locale(), QString());
        QCOMPARE(title(client), QStringLiteral("Настройки"));
        QCOMPARE(rowText(client, "languageRow", "rowSubtitle"), QStringLiteral("Системный"));
    }

    // Everything here works from a screen reader's press as it does from a pointer: the rows, the dialog's
    // options, the switch and the way back.
    void screenReaderPresses()
    {
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.openSettings());
        auto *dialog = client.find<QObject>(QStringLiteral("languageDialog"));
        QVERIFY(ClientFixture::pressAccessibly(row(client, QStringLiteral("languageRow"))));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(ClientFixture::pressAccessibly(
            inDialog(client, QStringLiteral("languageDialog"), QStringLiteral("languageOption_ru"))));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(title(client), QStringLiteral("Настройки"));

        QVERIFY(ClientFixture::pressAccessibly(client.find(QStringLiteral("autoConnectSwitch"))));
        QTRY_VERIFY(client.context()->settings()->autoConnect());
        QVERIFY(ClientFixture::pressAccessibly(row(client, QStringLiteral("autoConnectRow"))));
        QTRY_VERIFY(!client.context()->settings()->autoConnect());

        QVERIFY(ClientFixture::pressAccessibly(client.find(QStringLiteral("backButton"))));
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QVERIFY(ClientFixture::pressAccessibly(client.find(QStringLiteral("locationTile"))));
        QVERIFY(client.waitForScreen(QStringLiteral("LocationsScreen")));
    }

    // A screen reader hears each row as what it does: a switch as a check box, a language or a location as a
    // radio button, the version as text and the rest as buttons. The same whether the reader was listening
    // before the rows were made or began while they were shown (both are when Qt's controls set their role).
    void rowRolesForAScreenReader_data()
    {
        QTest::addColumn<bool>("readerFirst");
        QTest::newRow("reader listening before the screen") << true;
        QTest::newRow("reader starting on the shown screen") << false;
    }
    void rowRolesForAScreenReader()
    {
        QFETCH(bool, readerFirst);
        std::optional<AlertRecorder> reader;
        if (readerFirst)
            reader.emplace();
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.openSettings());
        if (!readerFirst)
            reader.emplace();
        const auto roleOf = [](QQuickItem *item) {
            QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
            return iface ? iface->role() : QAccessible::NoRole;
        };
        const QList<std::pair<QString, QAccessible::Role>> rows {
            { QStringLiteral("languageRow"), QAccessible::Button },
            { QStringLiteral("autoConnectRow"), QAccessible::CheckBox },
            { QStringLiteral("startAtLoginRow"), QAccessible::CheckBox },
            { QStringLiteral("refreshRow"), QAccessible::Button },
            { QStringLiteral("versionRow"), QAccessible::StaticText },
            { QStringLiteral("logoutRow"), QAccessible::Button },
        };
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
        // Qt 6.4's controls give a reader the role of their class (a list item, for these delegates) and not
        // the one set on them; 6.8 gives the one set. Rows with the right role on 6.4 would need a base of
        // the right class for each kind of row.
        QEXPECT_FAIL("", "Qt 6.4 reports a control's class role, not Accessible.role", Abort);
#endif
        for (const auto &[name, role] : rows) {
            const QAccessible::Role actual = roleOf(row(client, name));
            QVERIFY2(actual == role, qPrintable(name + QStringLiteral(": role ") + QString::number(actual)));
        }

        client.click(row(client, QStringLiteral("languageRow")));
        QTRY_VERIFY(client.find<QObject>(QStringLiteral("languageDialog"))->property("opened").toBool());
        QCOMPARE(roleOf(inDialog(client, QStringLiteral("languageDialog"), QStringLiteral("languageOption_en"))),
            QAccessible::RadioButton);
        QTest::keyClick(client.window(), Qt::Key_Escape);
        QTRY_VERIFY(!client.find<QObject>(QStringLiteral("languageDialog"))->property("visible").toBool());

        client.click(client.find(QStringLiteral("backButton")));
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QCOMPARE(roleOf(client.find(QStringLiteral("locationTile"))), QAccessible::Button);
        client.click(client.find(QStringLiteral("locationTile")));
        QVERIFY(client.waitForScreen(QStringLiteral("LocationsScreen")));
        QTRY_VERIFY(client.find(QStringLiteral("autoChoice")));
        QCOMPARE(roleOf(client.find(QStringLiteral("autoChoice"))), QAccessible::RadioButton);
    }

    // From the keyboard: Tab walks the rows that do something (the version row is no stop), Escape and Alt+Left
    // go back; with the language dialog open, Escape closes only the dialog.
    void keyboard()
    {
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.openSettings());
        QList<QQuickItem *> seen;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(client.window(), Qt::Key_Tab);
            seen << client.window()->activeFocusItem();
        }
        for (const QString &name : kRows) {
            if (name != QLatin1String("versionRow"))
                QVERIFY2(seen.contains(row(client, name)), qPrintable(name));
        }
        QVERIFY(row(client, QStringLiteral("versionRow"))->isVisible());
        QVERIFY(!seen.contains(row(client, QStringLiteral("versionRow"))));

        auto *dialog = client.find<QObject>(QStringLiteral("languageDialog"));
        row(client, QStringLiteral("languageRow"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(client.window(), Qt::Key_Space);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTest::keyClick(client.window(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTest::qWait(50);
        QCOMPARE(client.currentScreenName(), QStringLiteral("SettingsScreen"));

        QTest::keyClick(client.window(), Qt::Key_Escape);
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QCOMPARE(client.stackDepth(), 1);
        client.click(client.find(QStringLiteral("settingsButton")));
        QVERIFY(client.waitForScreen(QStringLiteral("SettingsScreen")));
        QTest::keyClick(client.window(), Qt::Key_Left, Qt::AltModifier);
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        // On the home screen neither key leaves it.
        QTest::keyClick(client.window(), Qt::Key_Escape);
        QTest::qWait(50);
        QCOMPARE(client.currentScreenName(), QStringLiteral("HomeScreen"));
    }

    // The switch shows the stored setting; the row, the switch itself and the space bar all toggle it.
    void autoConnectSwitch()
    {
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.openSettings());
        QQuickItem *toggle = client.find(QStringLiteral("autoConnectSwitch"));
        QQuickItem *autoRow = row(client, QStringLiteral("autoConnectRow"));
        QVERIFY(!toggle->property("checked").toBool());

        client.click(autoRow);
        QTRY_VERIFY(client.context()->settings()->autoConnect());
        QCOMPARE(QSettings().value(QStringLiteral("setting_auto_connect")).toBool(), true);
        QVERIFY(toggle->property("checked").toBool());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(autoRow);
        QVERIFY(iface->state().checked);

        client.click(toggle);
        QTRY_VERIFY(!client.context()->settings()->autoConnect());
        QCOMPARE(QSettings().value(QStringLiteral("setting_auto_connect")).toBool(), false);
        QVERIFY(!toggle->property("checked").toBool());

        autoRow->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(client.window(), Qt::Key_Space);
        QTRY_VERIFY(client.context()->settings()->autoConnect());
        QVERIFY(toggle->property("checked").toBool());
    }

    // The start at login's switch shows the autostart entry as it is. The row, the switch, the space bar and a
    // screen reader's press and toggle all flip it; the entry starts this program with --hidden; an entry
    // removed by hand reads as off when the screen is shown again; where it cannot be written, it stays off
    // and a message says so.
    void startAtLoginSwitch()
    {
#ifdef Q_OS_WIN
        QSKIP("the entry checked here is the XDG autostart file; tests/windows checks the Run value");
#else
        const QString entry = m_config.filePath(QStringLiteral("autostart/varazoz.desktop"));
        const auto entryOn = [&entry] { return QFileInfo::exists(entry); };
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.openSettings());
        MessageLog log(client.context()->messages());
        QQuickItem *toggle = client.find(QStringLiteral("startAtLoginSwitch"));
        QQuickItem *startRow = row(client, QStringLiteral("startAtLoginRow"));
        QVERIFY(toggle && startRow);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(startRow);
        QCOMPARE(accessibleName(startRow), QStringLiteral("Start at login"));
        QVERIFY(iface->state().checkable);
        const QStringList actions = iface->actionInterface()->actionNames();
        QVERIFY2(actions.contains(QAccessibleActionInterface::pressAction())
                && actions.contains(QAccessibleActionInterface::toggleAction()),
            qPrintable(actions.join(QLatin1Char(','))));
        QVERIFY(!toggle->property("checked").toBool());
        QVERIFY(!iface->state().checked);

        client.click(startRow);
        QVERIFY(entryOn());
        QVERIFY(toggle->property("checked").toBool());
        QVERIFY(iface->state().checked);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString exec = QStringLiteral("Exec=")
            + QString::fromStdString(platform::execArgument(QCoreApplication::applicationFilePath().toStdString()))
            + QStringLiteral(" --hidden\n");
        QVERIFY2(QString::fromUtf8(file.readAll()).contains(exec), qPrintable(exec));

        client.click(toggle);
        QVERIFY(!entryOn());
        QVERIFY(!toggle->property("checked").toBool());

        startRow->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(client.window(), Qt::Key_Space);
        QVERIFY(entryOn());
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(!entryOn());
        QVERIFY(ClientFixture::pressAccessibly(startRow));
        QVERIFY(entryOn());
        QVERIFY(iface->state().checked);

        // Removed by hand while the screen was away: off when it is shown again.
        client.click(client.find(QStringLiteral("backButton")));
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QVERIFY(QFile::remove(entry));
        QVERIFY(client.openSettings());
        QVERIFY(!client.find(QStringLiteral("startAtLoginSwitch"))->property("checked").toBool());

        // The folder cannot be made: the switch stays off and says so.
        QVERIFY(QDir(m_config.filePath(QStringLiteral("autostart"))).removeRecursively());
        {
            QFile blocker(m_config.filePath(QStringLiteral("autostart")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QTest::ignoreMessage(QtWarningMsg, "the start at login could not be switched on");
        client.click(row(client, QStringLiteral("startAtLoginRow")));
        QTRY_COMPARE(log.texts, QStringList { QStringLiteral("Couldn't change the start at login") });
        QVERIFY(!client.find(QStringLiteral("startAtLoginSwitch"))->property("checked").toBool());
        QVERIFY(QFile::remove(m_config.filePath(QStringLiteral("autostart"))));
#endif
    }

    // The refresh's outcome appears at the bottom of the window even after the screen was left.
    void refreshMessagesOutliveTheScreen()
    {
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.openSettings());
        MessageLog log(client.context()->messages());

        QVERIFY(client.backend.script({ { "/app/config", { { "delay_ms", 300 }, { "times", 1 } } } }));
        client.click(row(client, QStringLiteral("refreshRow")));
        client.click(client.find(QStringLiteral("backButton")));
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QTRY_COMPARE(log.texts, QStringList { QStringLiteral("Profile updated") });
        QQuickItem *bar = client.find(QStringLiteral("messageBar"));
        QCOMPARE(text(child(bar, QStringLiteral("messageText"))), QStringLiteral("Profile updated"));
        QCOMPARE(accessibleName(bar), QStringLiteral("Profile updated"));
        const QRectF area = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        QVERIFY2(area.bottom() > client.window()->height() - 40 && area.top() > client.window()->height() / 2,
            qPrintable(QStringLiteral("%1..%2").arg(area.top()).arg(area.bottom())));

        // A refused token: the one fixed failure text, in the active language.
        client.context()->localization()->setLocale(QStringLiteral("ru"));
        QVERIFY(client.openSettings());
        QVERIFY(client.backend.script({ { "/app/config", { { "status", 401 }, { "times", 1 } } } }));
        client.click(row(client, QStringLiteral("refreshRow")));
        QTRY_COMPARE(log.texts.size(), 2);
        QCOMPARE(log.texts.last(), QStringLiteral("Не удалось обновить"));
        QTRY_VERIFY(!client.context()->messages()->showing());
    }

    // The update check: progress for its second, then up to date, the update dialog, or the failure.
    void updateCheck()
    {
        LinkRecorder links;
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.openSettings());
        MessageLog log(client.context()->messages());
        const QString installed = client.context()->settingsActions()->installedVersion();
        auto *dialog = client.find<QObject>(QStringLiteral("updateDialog"));

        // Equal: the up-to-date message with the installed version.
        QVERIFY(client.backend.script(
            { { "/app/version", { { "status", 200 }, { "body", { { "version", installed.toStdString() } } } } } }));
        client.click(row(client, QStringLiteral("updateRow")));
        QTRY_COMPARE(log.texts.size(), 2);
        QCOMPARE(log.texts,
            QStringList({ "Checking for updates…", QStringLiteral("You have the latest version (%1)").arg(installed) }));
        QVERIFY(!dialog->property("visible").toBool());

        // Newer, with a folder link: the dialog; "Download" hands the archive's link to the system.
        const ordered_json newer { { "version", "99.0.1" }, { "url", "https://downloads.example.test/releases/" } };
        QVERIFY(client.backend.script({ { "/app/version", { { "status", 200 }, { "body", newer } } } }));
        client.click(row(client, QStringLiteral("updateRow")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(text(client.find(QStringLiteral("updateTitle"))), QStringLiteral("Version 99.0.1 available"));
        QCOMPARE(text(client.find(QStringLiteral("updateText"))),
            QStringLiteral("Installed %1. Download the update?").arg(installed));
        QCOMPARE(text(client.find(QStringLiteral("updateLater"))), QStringLiteral("Later"));
        QVERIFY(!client.find(QStringLiteral("updateLinkRefused"))->isVisible());
        client.click(client.find(QStringLiteral("updateDownload")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(links.opened,
            QList<QUrl> { QUrl(QStringLiteral("https://downloads.example.test/releases/VaraZOZ-99.0.1-Windows.zip")) });

        // A plain http link to a host on the network: the dialog says it will not be opened, and nothing is.
        const ordered_json plain { { "version", "99.0.2" }, { "url", "http://downloads.example.test/releases/" } };
        QVERIFY(client.backend.script({ { "/app/version", { { "status", 200 }, { "body", plain } } } }));
        client.click(row(client, QStringLiteral("updateRow")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QQuickItem *refused = client.find(QStringLiteral("updateLinkRefused"));
        QVERIFY(refused->isVisible());
        QCOMPARE(text(refused),
            QStringLiteral("The download link is not a secure (https) address, so it will not be opened."));
        QVERIFY(!client.find(QStringLiteral("updateDownload"))->isEnabled());
        client.click(client.find(QStringLiteral("updateLater")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(links.opened.size(), 1);

        // "Later" opens nothing; so does "Download" without a link.
        client.click(row(client, QStringLiteral("updateRow")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        client.click(client.find(QStringLiteral("updateLater")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(client.backend.script({ { "/app/version", { { "status", 200 }, { "body", { { "version", "99.1" } } } } } }));
        client.click(row(client, QStringLiteral("updateRow")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(text(client.find(QStringLiteral("updateTitle"))), QStringLiteral("Version 99.1 available"));
        client.click(client.find(QStringLiteral("updateDownload")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(links.opened.size(), 1);

        // Unreachable: the failure message after the progress message, in the active language.
        client.context()->localization()->setLocale(QStringLiteral("zh"));
        QVERIFY(client.backend.script({ { "/app/version", { { "drop", true } } } }));
        log.texts.clear();
        client.click(row(client, QStringLiteral("updateRow")));
        QTRY_COMPARE(log.texts.size(), 2);
        QCOMPARE(log.texts, QStringList({ "正在检查更新…", "无法检查更新" }));
        QVERIFY(!dialog->property("visible").toBool());
    }

    // The update dialog in Russian and Chinese.
    void updateDialogTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts"); // title, text, later, download, refused http link
        QTest::newRow("ru") << "ru"
                            << QStringList { "Доступна версия 99.0", "Установлена %1. Скачать обновление?", "Позже",
                                   "Скачать",
                                   "Ссылка для загрузки не защищена (не https), поэтому она не будет открыта." };
        QTest::newRow("zh") << "zh"
                            << QStringList { "有新版本 99.0", "已安装 %1。是否下载更新？", "稍后", "下载",
                                   "下载链接不是安全的（https）地址，因此不会打开。" };
    }
    void updateDialogTexts()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        ClientFixture client({ .language = language, .timing = testTiming() });
        QVERIFY(client.openSettings());
        const QString installed = client.context()->settingsActions()->installedVersion();
        const ordered_json answer { { "version", "99.0" }, { "url", "http://downloads.example.test/a.zip" } };
        QVERIFY(client.backend.script({ { "/app/version", { { "status", 200 }, { "body", answer } } } }));
        client.click(row(client, QStringLiteral("updateRow")));
        auto *dialog = client.find<QObject>(QStringLiteral("updateDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(text(client.find(QStringLiteral("updateTitle"))), texts[0]);
        QCOMPARE(text(client.find(QStringLiteral("updateText"))), texts[1].arg(installed));
        QCOMPARE(text(client.find(QStringLiteral("updateLater"))), texts[2]);
        QCOMPARE(text(client.find(QStringLiteral("updateDownload"))), texts[3]);
        QCOMPARE(text(client.find(QStringLiteral("updateLinkRefused"))), texts[4]);
    }

    // Behind the language and the update dialog the screen is darkened, not greyed out: the background beside
    // the dialog is darker than without it, the veil is black at partial opacity, and the white title behind
    // it stays readable. At the minimum window size and the initial one.
    void dialogVeilDarkens_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QSize>("size");
        for (const QSize size : { QSize(360, 640), QSize(440, 820) }) {
            const QByteArray at = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
            QTest::newRow("language " + at) << "languageDialog" << size;
            QTest::newRow("update " + at) << "updateDialog" << size;
        }
    }
    void dialogVeilDarkens()
    {
        QFETCH(QString, dialog);
        QFETCH(QSize, size);
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.openSettings());
        client.window()->resize(size);
        QTRY_COMPARE(client.currentScreen()->size(), QSizeF(size));
        QTRY_VERIFY(!client.context()->messages()->showing());

        // A strip of background at the left edge, beside every row and clear of the dialog, and the title.
        const QRect strip(2, 80, 12, 200);
        QQuickItem *titleLabel = client.find(QStringLiteral("settingsTitle"));
        const QRect title = titleLabel->mapRectToScene(QRectF(0, 0, titleLabel->width(), titleLabel->height())).toAlignedRect();
        const auto average = [](const QImage &image) {
            double r = 0, g = 0, b = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    r += c.red();
                    g += c.green();
                    b += c.blue();
                }
            }
            const double n = double(image.width()) * image.height();
            return QColor(int(r / n), int(g / n), int(b / n));
        };
        const auto brightest = [](const QImage &image) {
            QColor best(Qt::black);
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixelColor(x, y).lightness() > best.lightness())
                        best = image.pixelColor(x, y);
                }
            }
            return best;
        };
        const QImage before = client.window()->grabWindow();
        const QColor backgroundBefore = average(before.copy(strip));

        if (dialog == QLatin1String("updateDialog")) {
            QVERIFY(client.backend.script(
                { { "/app/version", { { "status", 200 }, { "body", { { "version", "99.0" } } } } } }));
            client.click(row(client, QStringLiteral("updateRow")));
        } else {
            client.click(row(client, QStringLiteral("languageRow")));
        }
        auto *popup = client.find<QObject>(dialog);
        QTRY_VERIFY(popup->property("opened").toBool());
        QTRY_VERIFY(!client.context()->messages()->showing());
        const QQuickItem *shown = popup->property("background").value<QQuickItem *>();
        QVERIFY(!shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height())).intersects(strip));

        QQuickItem *veil = child(client.window()->contentItem(), QStringLiteral("modalVeil"));
        QVERIFY(veil);
        const QColor veilColour = veil->property("color").value<QColor>();
        QVERIFY2(veilColour.lightness() < 20 && veilColour.alphaF() > 0.2 && veilColour.alphaF() < 0.8,
            qPrintable(veilColour.name(QColor::HexArgb)));

        QColor backgroundAfter;
        QTRY_VERIFY2((backgroundAfter = average(client.window()->grabWindow().copy(strip))).lightness()
                < backgroundBefore.lightness() - 3,
            qPrintable(backgroundBefore.name() + QStringLiteral(" -> ") + backgroundAfter.name()));
        const QImage after = client.window()->grabWindow();
        QVERIFY2(contrast(brightest(after.copy(title)), average(after.copy(strip))) >= 4.5,
            qPrintable(brightest(after.copy(title)).name() + QStringLiteral(" on ") + average(after.copy(strip)).name()));
        QVERIFY(contrast(brightest(before.copy(title)), backgroundBefore) > 4.5);
    }

    // Log out while connected: no question asked, the sign-in screen as the only screen, the stored sign-in
    // gone, the tunnel left as it was.
    void logOutLeavesTheTunnel()
    {
        ClientFixture client({ .withCore = true, .timing = testTiming() });
        QVERIFY(client.backend.start());
        QVERIFY(client.startSignedIn());
        VpnController *vpn = client.context()->vpnController();
        vpn->requestConnect();
        QTRY_COMPARE_WITH_TIMEOUT(vpn->stage(), VpnStage::connected, 15000);
        QSignalSpy stages(vpn, &VpnController::statusChanged);

        QVERIFY(client.openSettings());
        client.click(row(client, QStringLiteral("logoutRow")));
        QVERIFY(client.waitForScreen(QStringLiteral("LoginScreen")));
        QCOMPARE(client.stackDepth(), 1);
        QCOMPARE(client.context()->auth()->phase(), AuthPhase::loggedOut);
        QVERIFY(!client.store->values().contains(QStringLiteral("varazoz_token")));
        QVERIFY(!client.store->values().contains(QStringLiteral("varazoz_singbox_config")));
        QCOMPARE(client.store->values().value(QStringLiteral("varazoz_onboarding_done")), QStringLiteral("1"));
        QTest::qWait(200);
        QCOMPARE(vpn->stage(), VpnStage::connected);
        QVERIFY(vpn->wantConnected());
        QCOMPARE(stages.size(), 0);
    }
};

VARAZOZ_TEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
