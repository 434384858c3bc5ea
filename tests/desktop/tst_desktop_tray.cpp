#include "app_context.h"
#include "desktop_tray.h"
#include "display_format.h"
#include "qt_tray_service.h"
#include "test_main.h"
#include "timing.h"
#include "tray_notifications.h"
#include "window_setup.h"

#include <QAction>
#include <QCoroTimer>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using Kind = TrayMenuEntry::Kind;

namespace {

// Records every call in order; setIcon succeeds unless told otherwise.
class FakeTrayService : public TrayService
{
public:
    bool iconLoads = true;
    QStringList calls;
    QList<TrayMenuEntry> menu;
    QString toolTip;

    bool setIcon(const QString &path) override
    {
        calls.append(QStringLiteral("icon ") + path);
        return iconLoads;
    }
    void setMenu(const QList<TrayMenuEntry> &entries) override
    {
        calls.append(QStringLiteral("menu"));
        menu = entries;
    }
    void setToolTip(const QString &text) override
    {
        calls.append(QStringLiteral("tooltip ") + text);
        toolTip = text;
    }
    void popUpMenu() override { calls.append(QStringLiteral("popup")); }
    void destroy() override { calls.append(QStringLiteral("destroy")); }
    void showMessage(const QString &title, const QString &text) override
    {
        QCOMPARE(title, QStringLiteral("VaraZOZ"));
        messages.append(text);
    }
    QStringList messages;
};

// The menu with these labels, the same whatever the stage.
QList<TrayMenuEntry> menuWith(const QStringList &labels)
{
    return {
        { "show", Kind::normal, labels.value(0), false },
        { "", Kind::separator, "", false },
        { "connect", Kind::normal, labels.value(1), false },
        { "disconnect", Kind::normal, labels.value(2), false },
        { "", Kind::separator, "", false },
        { "quit", Kind::normal, labels.value(3), false },
    };
}

// The menu in English, the language of a client without installed translations.
const QList<TrayMenuEntry> kExpectedMenu = menuWith({ "Open VaraZOZ", "Connect", "Disconnect", "Quit" });

} // namespace

class TestDesktopTray : public QObject
{
    Q_OBJECT

    // The client's composition root with its real tray. Not watching the system's network and power
    // events: they are not what these tests are about, and under Wine the network list they read spun in
    // Wine's own code (netprofm) the second time a test made one.
    static AppContext::Options shellOptions()
    {
        AppContext::Options options;
        options.watchSystemEvents = false;
        return options;
    }
    // The real root window, as the client shows it.
    struct Shell
    {
        AppContext context { shellOptions() };
        QQmlApplicationEngine engine;
        QQuickWindow *window = nullptr;

        explicit Shell(const QString &language = QString())
        {
            context.attach(&engine);
            if (!language.isEmpty())
                context.localization()->setLocale(language);
            engine.load(varazoz::mainQmlUrl());
            window
                = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
            if (window) {
                prepareWindow(window);
                showAndFocus(window);
            }
        }
    };

    struct Calls
    {
        int connects = 0;
        int disconnects = 0;
        QStringList order; // "stop begins", "stop ends", "exit <code>"
    };

    static DesktopTray::Hooks hooksFor(Calls &calls, VpnStatus current = kDefaultVpnStatus)
    {
        return {
            .currentStatus = [current] { return current; },
            .connect = [&calls] { ++calls.connects; },
            .disconnect = [&calls] { ++calls.disconnects; },
            .stopCore = nullptr,
            .exitClient = [&calls](int code) { calls.order.append(QStringLiteral("exit %1").arg(code)); },
        };
    }

    // Stands in for the engine's stop: takes a while, may fail.
    QCoro::Task<> stopCore(Calls *calls, bool fails)
    {
        calls->order.append(QStringLiteral("stop begins"));
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(Timing {}.scaled(100).stopAfterTerminate);
        co_await timer;
        calls->order.append(QStringLiteral("stop ends"));
        if (fails)
            throw std::runtime_error("the core would not stop");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    // Start: the icon from the executable's folder, then the menu and the tooltip for the current status.
    void startSetsTheIconThenMenuAndTooltip()
    {
        FakeTrayService tray;
        Calls calls;
        Shell shell;
        QVERIFY(shell.window);
        DesktopTray desktop(&tray, shell.window, hooksFor(calls, VpnStatus(VpnStage::connected)));
        desktop.start();

        const QString icon
            = QCoreApplication::applicationDirPath() + "/data/" VARAZOZ_ASSET_FOLDER "/assets/tray_icon.ico";
        QCOMPARE(tray.calls, QStringList({ "icon " + icon, "menu", QStringLiteral("tooltip VaraZOZ — connected") }));
        QCOMPARE(tray.menu, kExpectedMenu);
        QVERIFY(desktop.preventClose());
    }

    // A missing icon file stops neither the menu nor the tooltip, with the fake and with the real tray.
    void missingIconStillSendsMenuAndTooltip()
    {
        FakeTrayService tray;
        tray.iconLoads = false;
        Calls calls;
        DesktopTray desktop(&tray, nullptr, hooksFor(calls));
        desktop.start(QStringLiteral("/nonexistent/tray_icon.ico"));
        QCOMPARE(tray.calls.mid(1), QStringList({ "menu", QStringLiteral("tooltip VaraZOZ — disconnected") }));

        QtTrayService real;
        DesktopTray realDesktop(&real, nullptr, hooksFor(calls));
        realDesktop.start(QStringLiteral("/nonexistent/tray_icon.ico"));
        QStringList labels;
        for (const QAction *action : real.menu()->actions())
            labels.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(labels, QStringList({ "Open VaraZOZ", "-", "Connect", "Disconnect", "-", "Quit" }));
    }

    // The real tray reads the packaged .ico, refuses what is not an image, and reports a chosen entry by key.
    void realTrayServiceLoadsIconAndReportsEntries()
    {
        QtTrayService tray;
        QVERIFY(tray.setIcon(QStringLiteral(VARAZOZ_SOURCE_DIR "/assets/tray_icon.ico")));
        QVERIFY(!tray.setIcon(QStringLiteral(VARAZOZ_SOURCE_DIR "/packaging/NEEDED_FROM_OWNER.md")));
        QVERIFY(!tray.setIcon(QStringLiteral(VARAZOZ_SOURCE_DIR "/assets/missing.ico")));

        tray.setMenu(kExpectedMenu);
        tray.setMenu(kExpectedMenu); // a rebuild replaces the whole menu
        QSignalSpy clicked(&tray, &TrayService::entryClicked);
        const auto actions = tray.menu()->actions();
        QCOMPARE(actions.size(), 6);
        for (const QAction *action : actions)
            QVERIFY(action->isEnabled());
        actions.at(3)->trigger();
        actions.at(5)->trigger();
        QCOMPARE(clicked.size(), 2);
        QCOMPARE(clicked.at(0).at(0).toString(), QStringLiteral("disconnect"));
        QCOMPARE(clicked.at(1).at(0).toString(), QStringLiteral("quit"));
    }

    void menuAndTooltipFollowEveryStatus_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("disconnected") << VpnStatus(VpnStage::disconnected) << "VaraZOZ — disconnected";
        QTest::newRow("connecting") << VpnStatus(VpnStage::connecting) << "VaraZOZ — connecting…";
        QTest::newRow("connected") << VpnStatus(VpnStage::connected, std::nullopt, "Авто") << "VaraZOZ — connected";
        QTest::newRow("reconnecting") << VpnStatus(VpnStage::reconnecting, std::nullopt, "Германия")
                                      << "VaraZOZ — connecting…";
        QTest::newRow("error") << VpnStatus(VpnStage::error, Outcome(Outcome::Code::coreExited, { "1" }))
                               << "VaraZOZ — disconnected";
    }

    // Every report rebuilds the menu and then the tooltip, also a report equal to the one before; the menu
    // never changes with the stage.
    void menuAndTooltipFollowEveryStatus()
    {
        QFETCH(VpnStatus, status);
        QFETCH(QString, toolTip);
        FakeTrayService tray;
        Calls calls;
        DesktopTray desktop(&tray, nullptr, hooksFor(calls, VpnStatus(VpnStage::connected)));
        desktop.start();
        tray.calls.clear();

        desktop.onStatusChanged(status);
        desktop.onStatusChanged(status);
        QCOMPARE(tray.calls, QStringList({ "menu", "tooltip " + toolTip, "menu", "tooltip " + toolTip }));
        QCOMPARE(tray.menu, kExpectedMenu);
    }

    void trayFollowsTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("words"); // connected, connecting, disconnected
        QTest::newRow("ru") << "ru" << QStringList { "Открыть VaraZOZ", "Подключить", "Отключить", "Выход" }
                            << QStringList { "подключено", "подключение…", "отключено" };
        QTest::newRow("en") << "en" << QStringList { "Open VaraZOZ", "Connect", "Disconnect", "Quit" }
                            << QStringList { "connected", "connecting…", "disconnected" };
        QTest::newRow("zh") << "zh" << QStringList { "打开 VaraZOZ", "连接", "断开连接", "退出" }
                            << QStringList { "已连接", "正在连接…", "未连接" };
    }

    // The menu and the tooltip speak the interface language (installed translators, a re-translated window);
    // the tooltip's prefix and dash stay.
    void trayFollowsTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, words);
        FakeTrayService tray;
        Calls calls;
        Shell shell(language);
        QVERIFY(shell.window);
        QCOMPARE(shell.context.localization()->language(), language);
        DesktopTray desktop(&tray, shell.window, hooksFor(calls, VpnStatus(VpnStage::connected)));
        desktop.start();
        QCOMPARE(tray.menu, menuWith(labels));
        QCOMPARE(tray.toolTip, QStringLiteral("VaraZOZ — ") + words[0]);
        desktop.onStatusChanged(VpnStatus(VpnStage::reconnecting));
        QCOMPARE(tray.toolTip, QStringLiteral("VaraZOZ — ") + words[1]);
        desktop.onStatusChanged(VpnStatus(VpnStage::error));
        QCOMPARE(tray.toolTip, QStringLiteral("VaraZOZ — ") + words[2]);
        QCOMPARE(tray.menu, menuWith(labels));
    }

    // The client's own tray (the composition root's wiring, the real tray service) follows a change of the
    // language at once, with the status it last showed.
    void liveLanguageSwitchRelabelsTheTray()
    {
        Shell shell(QStringLiteral("en"));
        QVERIFY(shell.window);
        shell.context.setWindow(shell.window);
        QTRY_VERIFY(shell.context.tray());
        const QtTrayService *tray = shell.context.trayService();
        const auto labels = [tray] {
            QStringList result;
            for (const QAction *action : tray->menu()->actions())
                result << (action->isSeparator() ? QStringLiteral("-") : action->text());
            return result;
        };
        QCOMPARE(labels(), QStringList({ "Open VaraZOZ", "-", "Connect", "Disconnect", "-", "Quit" }));
        QCOMPARE(tray->toolTip(), QStringLiteral("VaraZOZ — disconnected"));
        shell.context.tray()->onStatusChanged(VpnStatus(VpnStage::connected));

        shell.context.localization()->setLocale(QStringLiteral("ru"));
        QCOMPARE(labels(), QStringList({ "Открыть VaraZOZ", "-", "Подключить", "Отключить", "-", "Выход" }));
        QCOMPARE(tray->toolTip(), QStringLiteral("VaraZOZ — подключено"));
        shell.context.localization()->setLocale(QStringLiteral("zh"));
        QCOMPARE(labels(), QStringList({ "打开 VaraZOZ", "-", "连接", "断开连接", "-", "退出" }));
        QCOMPARE(tray->toolTip(), QStringLiteral("VaraZOZ — 已连接"));
        shell.context.localization()->setLocale(QStringLiteral("en"));
        QCOMPARE(labels(), QStringList({ "Open VaraZOZ", "-", "Connect", "Disconnect", "-", "Quit" }));
        QCOMPARE(tray->toolTip(), QStringLiteral("VaraZOZ — connected"));
    }

    // Closing the window only hides it: the window object, the icon and the client stay, nothing is asked of
    // the controller, and the tooltip keeps following the status.
    void closeHidesAndKeepsRunning()
    {
        FakeTrayService tray;
        Calls calls;
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(shell.window));
        DesktopTray desktop(&tray, shell.window, hooksFor(calls, VpnStatus(VpnStage::connected)));
        desktop.start();
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);

        QVERIFY(!shell.window->close());
        QVERIFY(!shell.window->isVisible());
        QCOMPARE(lastClosed.size(), 0);
        QVERIFY(!tray.calls.contains(QStringLiteral("destroy")));
        QCOMPARE(calls.connects + calls.disconnects, 0);
        QVERIFY(calls.order.isEmpty());

        desktop.onStatusChanged(VpnStatus(VpnStage::connected));
        QCOMPARE(tray.toolTip, QStringLiteral("VaraZOZ — connected"));

        // The icon's left click brings it back.
        Q_EMIT tray.leftPressed();
        QVERIFY(QTest::qWaitForWindowExposed(shell.window));
        QVERIFY(shell.window->isVisible());
    }

    // Left click restores a minimized window, shows and focuses it; right click opens the menu.
    void clicksOnTheIcon()
    {
        FakeTrayService tray;
        Calls calls;
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(shell.window));
        DesktopTray desktop(&tray, shell.window, hooksFor(calls));
        desktop.start();

        shell.window->showMinimized();
        QTRY_VERIFY(shell.window->windowStates() & Qt::WindowMinimized);
        Q_EMIT tray.leftPressed();
        QTRY_VERIFY(!(shell.window->windowStates() & Qt::WindowMinimized));
        QVERIFY(shell.window->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(shell.window));
        QVERIFY(!tray.calls.contains(QStringLiteral("popup")));

        Q_EMIT tray.rightPressed();
        QCOMPARE(tray.calls.last(), QStringLiteral("popup"));
        QCOMPARE(calls.connects + calls.disconnects, 0);
    }

    void menuEntriesReachTheController_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("connects");
        QTest::addColumn<int>("disconnects");
        QTest::addColumn<bool>("shown");
        QTest::newRow("connect while disconnected")
            << VpnStatus(VpnStage::disconnected) << "connect" << 1 << 0 << false;
        QTest::newRow("connect while connected") << VpnStatus(VpnStage::connected) << "connect" << 1 << 0 << false;
        QTest::newRow("disconnect while connected")
            << VpnStatus(VpnStage::connected) << "disconnect" << 0 << 1 << false;
        QTest::newRow("disconnect while disconnected")
            << VpnStatus(VpnStage::disconnected) << "disconnect" << 0 << 1 << false;
        QTest::newRow("show") << VpnStatus(VpnStage::connected) << "show" << 0 << 0 << true;
        QTest::newRow("unknown key") << VpnStatus(VpnStage::connected) << "settings" << 0 << 0 << false;
        QTest::newRow("separator has no key") << VpnStatus(VpnStage::connected) << "" << 0 << 0 << false;
    }

    // Menu entries go to the controller unchanged, whatever the stage; the menu stays the same.
    void menuEntriesReachTheController()
    {
        QFETCH(VpnStatus, status);
        QFETCH(QString, key);
        QFETCH(int, connects);
        QFETCH(int, disconnects);
        QFETCH(bool, shown);
        FakeTrayService tray;
        Calls calls;
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(shell.window));
        DesktopTray desktop(&tray, shell.window, hooksFor(calls, status));
        desktop.start();
        shell.window->hide();

        Q_EMIT tray.entryClicked(key);
        QCOMPARE(calls.connects, connects);
        QCOMPARE(calls.disconnects, disconnects);
        QCOMPARE(shell.window->isVisible(), shown);
        QVERIFY(calls.order.isEmpty());
        QCOMPARE(tray.menu, kExpectedMenu);
    }

    void quitStopsTheCoreBeforeTheClientEnds_data()
    {
        QTest::addColumn<bool>("stopFails");
        QTest::newRow("stop succeeds") << false;
        QTest::newRow("stop fails") << true;
    }

    // Quit: prevent-close off, the icon and the window go, the core is stopped, and only after the stop has
    // finished does the client end with code 0, once, also when the stop fails. No disconnect is requested.
    void quitStopsTheCoreBeforeTheClientEnds()
    {
        QFETCH(bool, stopFails);
        FakeTrayService tray;
        Calls calls;
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(shell.window));
        auto hooks = hooksFor(calls, VpnStatus(VpnStage::connected));
        hooks.stopCore = [this, &calls, stopFails] { return stopCore(&calls, stopFails); };
        DesktopTray desktop(&tray, shell.window, std::move(hooks));
        desktop.start();
        if (stopFails)
            QTest::ignoreMessage(QtWarningMsg, "stopping the core at quit failed: the core would not stop");

        Q_EMIT tray.entryClicked(QStringLiteral("quit"));
        QVERIFY(!desktop.preventClose());
        QCOMPARE(tray.calls.last(), QStringLiteral("destroy"));
        QVERIFY(!shell.window->isVisible());
        QCOMPARE(calls.order, QStringList({ "stop begins" }));

        // A second quit while the core is stopping, a click on the icon and a status report change nothing.
        Q_EMIT tray.entryClicked(QStringLiteral("quit"));
        Q_EMIT tray.leftPressed();
        desktop.onStatusChanged(kDefaultVpnStatus);
        QCOMPARE(tray.calls.last(), QStringLiteral("destroy"));
        QVERIFY(!shell.window->isVisible());

        QTRY_COMPARE(calls.order, QStringList({ "stop begins", "stop ends", "exit 0" }));
        QTest::qWait(Timing {}.scaled(100).stopAfterTerminate.count() * 2);
        QCOMPARE(calls.order.size(), 3);
        QCOMPARE(calls.connects + calls.disconnects, 0);
    }

    // The tray's notifications, through the same tray seam; errors in words as the client shows them.
    static TrayNotifications::Hooks notificationHooks(
        const bool *enabled = nullptr, std::optional<QString> chosen = std::nullopt)
    {
        return {
            .enabled = [enabled] { return !enabled || *enabled; },
            .chosenLocation = [chosen] { return chosen; },
            .outcomeText = [](const Outcome &outcome) { return DisplayFormat::outcomeText(outcome, QString()); },
            .freeHourWarningMinutes = 5,
        };
    }

    void notificationsFollowTheStages_data()
    {
        QTest::addColumn<QList<VpnStatus>>("statuses");
        QTest::addColumn<QString>("chosen"); // empty: the automatic choice
        QTest::addColumn<QStringList>("expected");

        const VpnStatus C(VpnStage::connecting);
        const VpnStatus V(VpnStage::connected);
        const VpnStatus R(VpnStage::reconnecting);
        const VpnStatus D(VpnStage::disconnected);
        const VpnStatus exited(VpnStage::error, Outcome(Outcome::Code::coreExited, { "1" }));
        const VpnStatus expired(VpnStage::error, Outcome(Outcome::Code::subscriptionExpired));
        const VpnStatus over(VpnStage::disconnected, Outcome(Outcome::Code::freeHourOver));
        const QString up = QStringLiteral("VPN connected: Auto (best node)");
        const QString repairing = QStringLiteral("The connection was lost. Restoring it…");
        const QString ended = QStringLiteral("Free hour is over — activate a subscription in the bot.");

        QTest::newRow("connect") << QList { C, V } << "" << QStringList { up };
        QTest::newRow("connect to a chosen location")
            << QList { C, V } << "Germany · Frankfurt" << QStringList { "VPN connected: Germany · Frankfurt" };
        QTest::newRow("a connect through repairs is one event") << QList { C, R, C, R, C, V } << "" << QStringList { up };
        QTest::newRow("the same report again") << QList { C, V, V, V } << "" << QStringList { up };
        QTest::newRow("a restart of a running tunnel") << QList { C, V, C, V, C, V } << "" << QStringList { up };
        QTest::newRow("an outage through several repair steps and back")
            << QList { C, V, R, C, R, C, R, C, V } << "" << QStringList { up, repairing, up };
        QTest::newRow("a restart that breaks on the way")
            << QList { C, V, C, R, C, V } << "" << QStringList { up, repairing, up };
        QTest::newRow("not repaired") << QList { C, V, R, C, exited, exited } << ""
                                      << QStringList { up, repairing,
                                             "Couldn't restore the connection: sing-box exited with code 1" };
        QTest::newRow("the core ends while up")
            << QList { C, V, exited } << "" << QStringList { up, "The connection was lost: sing-box exited with code 1" };
        QTest::newRow("a connect that fails") << QList { C, expired, expired } << ""
                                              << QStringList { "Couldn't connect: Subscription expired" };
        QTest::newRow("a connect that fails after repairs")
            << QList { C, R, C, exited } << "" << QStringList { "Couldn't connect: sing-box exited with code 1" };
        QTest::newRow("the user disconnects") << QList { C, V, D, D } << "" << QStringList { up };
        QTest::newRow("the user disconnects during a repair")
            << QList { C, V, R, D } << "" << QStringList { up, repairing };
        QTest::newRow("the free hour ends") << QList { C, V, D, over, over } << "" << QStringList { up, ended };
        QTest::newRow("the free hour ends, the engine's report first")
            << QList { C, V, over, over } << "" << QStringList { up, ended };
        QTest::newRow("two sessions") << QList { C, V, D, C, R, C, V } << "" << QStringList { up, up };
    }
    // Each event once: a connect that passes through repairs and back does not flood, an outage is told once
    // and its end once, a restart of a running tunnel is no event, a failure published twice is told once.
    void notificationsFollowTheStages()
    {
        QFETCH(QList<VpnStatus>, statuses);
        QFETCH(QString, chosen);
        QFETCH(QStringList, expected);
        FakeTrayService tray;
        TrayNotifications notifications(
            &tray, nullptr, notificationHooks(nullptr, chosen.isEmpty() ? std::nullopt : std::optional(chosen)));
        for (const VpnStatus &status : std::as_const(statuses))
            notifications.onStatusChanged(status);
        QCOMPARE(tray.messages, expected);
    }

    // The status when the notifications start is known already: a tunnel that is up is not announced again,
    // a connect under way is announced when it comes up.
    void notificationsStartFromTheCurrentStatus()
    {
        FakeTrayService tray;
        TrayNotifications up(&tray, nullptr, notificationHooks(), VpnStatus(VpnStage::connected));
        up.onStatusChanged(VpnStatus(VpnStage::connected));
        QVERIFY(tray.messages.isEmpty());
        TrayNotifications connecting(&tray, nullptr, notificationHooks(), VpnStatus(VpnStage::reconnecting));
        connecting.onStatusChanged(VpnStatus(VpnStage::connected));
        QCOMPARE(tray.messages, QStringList { "VPN connected: Auto (best node)" });
    }

    // The free hour's warning, once per warning the controller gives.
    void freeHourWarning()
    {
        FakeTrayService tray;
        TrayNotifications notifications(&tray, nullptr, notificationHooks());
        notifications.onFreeHourEndsSoon();
        QCOMPARE(tray.messages, QStringList { "The free hour ends in 5 minutes" });
    }

    // With the switch off nothing is shown, and an event held back is not shown later when it is switched on.
    void switchedOffShowsNothing()
    {
        FakeTrayService tray;
        bool enabled = false;
        TrayNotifications notifications(&tray, nullptr, notificationHooks(&enabled));
        QSignalSpy told(&notifications, &TrayNotifications::told);
        notifications.onStatusChanged(VpnStatus(VpnStage::connecting));
        notifications.onStatusChanged(VpnStatus(VpnStage::connected));
        notifications.onFreeHourEndsSoon();
        QVERIFY(tray.messages.isEmpty());
        QCOMPARE(told.size(), 2);
        QCOMPARE(told.at(0).at(1).toBool(), false);

        enabled = true;
        notifications.onStatusChanged(VpnStatus(VpnStage::connected));
        QVERIFY(tray.messages.isEmpty());
        notifications.onStatusChanged(VpnStatus(VpnStage::reconnecting));
        QCOMPARE(tray.messages, QStringList { "The connection was lost. Restoring it…" });
    }

    // While the window is shown and active the user sees it: nothing is shown. Hidden to the tray or
    // minimized, the next event is.
    void nothingWhileTheWindowIsInFront()
    {
        FakeTrayService tray;
        Shell shell;
        QVERIFY(shell.window);
        QVERIFY(QTest::qWaitForWindowActive(shell.window));
        TrayNotifications notifications(&tray, shell.window, notificationHooks());
        notifications.onStatusChanged(VpnStatus(VpnStage::connecting));
        notifications.onStatusChanged(VpnStatus(VpnStage::connected));
        notifications.onFreeHourEndsSoon();
        QVERIFY(tray.messages.isEmpty());

        shell.window->hide();
        notifications.onStatusChanged(VpnStatus(VpnStage::reconnecting));
        QCOMPARE(tray.messages, QStringList { "The connection was lost. Restoring it…" });

        showAndFocus(shell.window);
        QVERIFY(QTest::qWaitForWindowActive(shell.window));
        notifications.onStatusChanged(VpnStatus(VpnStage::connected));
        QCOMPARE(tray.messages.size(), 1);
        shell.window->showMinimized();
        QTRY_VERIFY(shell.window->windowStates() & Qt::WindowMinimized);
        notifications.onStatusChanged(VpnStatus(VpnStage::reconnecting));
        QCOMPARE(tray.messages.size(), 2);
    }

    void notificationsInTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("ru") << "ru"
                            << QStringList { "VPN подключён: Авто (лучшая нода)", "Соединение прервалось. Восстанавливаю…",
                                   "Не удалось восстановить соединение: sing-box завершился с кодом 1",
                                   "Бесплатный час закончится через 5 мин." };
        QTest::newRow("zh") << "zh"
                            << QStringList { "VPN 已连接：自动（最佳节点）", "连接已中断，正在恢复…", "无法恢复连接：sing-box 已退出，代码 1",
                                   "免费时长将在 5 分钟后结束" };
    }
    // The texts follow the interface language (the error's words included); the window is hidden to the tray.
    void notificationsInTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, expected);
        FakeTrayService tray;
        Shell shell(language);
        QVERIFY(shell.window);
        shell.window->hide();
        TrayNotifications notifications(&tray, shell.window, notificationHooks());
        for (const VpnStage stage : { VpnStage::connecting, VpnStage::connected, VpnStage::reconnecting })
            notifications.onStatusChanged(VpnStatus(stage));
        notifications.onStatusChanged(VpnStatus(VpnStage::error, Outcome(Outcome::Code::coreExited, { "1" })));
        notifications.onFreeHourEndsSoon();
        QCOMPARE(tray.messages, expected);
    }
};

VARAZOZ_TEST_MAIN(TestDesktopTray)
#include "tst_desktop_tray.moc"
