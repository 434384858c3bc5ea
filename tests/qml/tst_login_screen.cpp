// The sign-in screen on the real client and the stand-in backend (and, where a tunnel must come up, the
// stand-in core): the clipboard pick-up, the code field, the free-hour card by stage, the bot links, and
// leaving for the home screen whenever the user becomes signed in.
#include "client_fixture.h"
#include "test_main.h"
#include "wine.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

namespace {

QString sentCode(const RecordedRequest &request)
{
    const ordered_json body = request.json();
    return body.is_object() && body.contains("code") ? QString::fromStdString(body["code"].get<std::string>())
                                                     : QString();
}

} // namespace

class TestLoginScreen : public QObject
{
    Q_OBJECT

    // The client on the sign-in screen: introduction done, no token.
    static bool showLogin(ClientFixture &client)
    {
        client.store->values().insert(QStringLiteral("varazoz_onboarding_done"), QStringLiteral("1"));
        return client.start() && client.waitForScreen(QStringLiteral("LoginScreen"));
    }

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        QGuiApplication::clipboard()->clear();
    }

    // A code in the clipboard when the screen opens is taken trimmed, in its own letter case, and submitted
    // once; the sign-in then leads to the home screen.
    void clipboardCodeIsTakenOnOpen()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("  aB12Cd \n"));
        ClientFixture client;
        QVERIFY(client.backend.start());
        // The sign-in takes a moment, so the field can be seen before the screen gives way.
        QVERIFY(client.backend.script({ { "/app/auth", { { "delay_ms", 600 } } } }));
        QVERIFY(showLogin(client));
        QTRY_COMPARE(text(client.find(QStringLiteral("codeField"))), QStringLiteral("aB12Cd"));
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        const auto requests = client.backend.requests(QStringLiteral("/app/auth"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(sentCode(requests.first()), QStringLiteral("aB12Cd"));
        QCOMPARE(client.store->values().value(QStringLiteral("varazoz_token")), client.backend.token());
    }

    void clipboardTextThatIsNotACodeIsIgnored_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("seven digits") << "1234567";
        QTest::newRow("five digits") << "12345";
        QTest::newRow("letter beyond f") << "AB12CG";
        QTest::newRow("code inside other text") << "code: AB12CD";
        QTest::newRow("blank inside") << "AB1 2CD";
    }
    void clipboardTextThatIsNotACodeIsIgnored()
    {
        QFETCH(QString, clipboard);
        QGuiApplication::clipboard()->setText(clipboard);
        ClientFixture client;
        QVERIFY(showLogin(client));
        ClientFixture::leaveAndReturn();
        QTest::qWait(200);
        QCOMPARE(text(client.find(QStringLiteral("codeField"))), QString());
        QCOMPARE(client.backend.requests(QStringLiteral("/app/auth")).size(), 0);
    }

    // After a failed automatic sign-in, coming back with the same code in the clipboard does not try again;
    // a different code does.
    void sameClipboardCodeIsNotTakenTwice()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("0f0f0f"));
        ClientFixture client;
        QVERIFY(showLogin(client));
        QTRY_COMPARE(client.backend.requests(QStringLiteral("/app/auth")).size(), 1);
        auto *error = client.find(QStringLiteral("signInError"));
        QTRY_COMPARE(text(error), QStringLiteral("Invalid or expired code"));
        QVERIFY(error->isVisible());

        // Retyped by hand meanwhile: the clipboard code is still the one already taken.
        client.click(client.find(QStringLiteral("codeField")));
        QTest::keyClick(client.window(), Qt::Key_Backspace);
        ClientFixture::leaveAndReturn();
        QTest::qWait(200);
        QCOMPARE(client.backend.requests(QStringLiteral("/app/auth")).size(), 1);
        QCOMPARE(client.currentScreenName(), QStringLiteral("LoginScreen"));

        QGuiApplication::clipboard()->setText(QStringLiteral("ab12cd"));
        ClientFixture::leaveAndReturn();
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        const auto requests = client.backend.requests(QStringLiteral("/app/auth"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(sentCode(requests.last()), QStringLiteral("ab12cd"));
    }

    // Enter in the field submits what was typed (trimmed by the sign-in); the field takes at most 32
    // characters; Tab walks the controls.
    void keyboard()
    {
        ClientFixture client;
        QVERIFY(showLogin(client));
        auto *field = client.find(QStringLiteral("codeField"));
        auto *signIn = client.find(QStringLiteral("signInButton"));
        client.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        for (const QChar c : QStringLiteral("0123456789abcdef0123456789abcdef!"))
            QTest::keyClick(client.window(), c.toLatin1());
        QCOMPARE(text(field).size(), 32);

        QTest::keyClick(client.window(), Qt::Key_Tab);
        QTRY_VERIFY(signIn->hasActiveFocus());
        QTest::keyClick(client.window(), Qt::Key_Backtab);
        QTRY_VERIFY(field->hasActiveFocus());
        // The controls before the field are reachable too.
        QTest::keyClick(client.window(), Qt::Key_Backtab);
        QTRY_VERIFY(client.find(QStringLiteral("botButton"))->hasActiveFocus());
        QTest::keyClick(client.window(), Qt::Key_Backtab);
        QTRY_VERIFY(client.find(QStringLiteral("freeHourButton"))->hasActiveFocus());

        client.click(field);
        QTest::keyClick(client.window(), Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : QStringLiteral("  Ab12cD  "))
            QTest::keyClick(client.window(), c.toLatin1());
        QTest::keyClick(client.window(), Qt::Key_Return);
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        const auto requests = client.backend.requests(QStringLiteral("/app/auth"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(sentCode(requests.first()), QStringLiteral("Ab12cD"));
    }

    // At the minimum window size the code field and the sign-in button are in view without scrolling, and Tab
    // never lands on a control out of view: the scrolled part follows the focus.
    void compactWindow()
    {
        if (runningUnderWine())
            QSKIP(kWineFonts);
        ClientFixture client({ .language = QStringLiteral("ru") }); // the longest texts
        QVERIFY(showLogin(client));
        client.window()->resize(360, 640);
        QTRY_COMPARE(client.window()->size(), QSize(360, 640));
        QQuickItem *scroll = client.find(QStringLiteral("loginScroll"));
        QVERIFY(scroll);
        const QRectF window(QPointF(0, 0), client.window()->size());
        const auto sceneRect
            = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        const auto inScroll = [&](QQuickItem *item) {
            for (QQuickItem *p = item; p; p = p->parentItem()) {
                if (p == scroll)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(window.contains(sceneRect(client.find(QStringLiteral("codeField")))));
        QVERIFY(window.contains(sceneRect(client.find(QStringLiteral("signInButton")))));
        QTRY_COMPARE(scroll->height() + client.find(QStringLiteral("signInBar"))->height(), 640.0);
        const QRectF view = scroll->mapRectToScene(QRectF(0, 0, scroll->width(), scroll->height()));
        QVERIFY(!view.intersects(sceneRect(client.find(QStringLiteral("codeField")))));

        QList<QQuickItem *> seen;
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(client.window(), Qt::Key_Tab);
            QQuickItem *focused = client.window()->activeFocusItem();
            QVERIFY(focused);
            seen << focused;
            const QRectF area = inScroll(focused) ? view : window;
            QTRY_VERIFY2(area.contains(sceneRect(focused)), qPrintable(focused->objectName()));
        }
        for (const char *name : { "freeHourButton", "botButton", "codeField", "signInButton" })
            QVERIFY2(seen.contains(client.find(QString::fromLatin1(name))), name);

        // The buttons' labels are whole ("Подключиться бесплатно (1 час)" is set smaller, not cut), and the
        // free hour's label reads at 4.5:1 on its teal.
        for (const char *name : { "freeHourButton", "botButton", "signInButton" }) {
            QQuickItem *button = client.find(QString::fromLatin1(name));
            QList<QQuickItem *> items;
            collect(button, items);
            int labels = 0;
            for (QQuickItem *item : std::as_const(items)) {
                if (item == button || item->metaObject()->indexOfProperty("truncated") < 0 || !item->isVisible())
                    continue;
                ++labels;
                QVERIFY2(!item->property("truncated").toBool(), qPrintable(text(item)));
            }
            QCOMPARE(labels, 1);
        }
        QQuickItem *freeHour = client.find(QStringLiteral("freeHourButton"));
        const QColor ink = freeHour->property("contentColor").value<QColor>();
        const QColor fill = freeHour->property("background").value<QQuickItem *>()->property("color").value<QColor>();
        QVERIFY2(contrast(ink, fill) >= 4.5, qPrintable(ink.name() + QStringLiteral(" on ") + fill.name()));
    }

    // An empty field is refused before any request, with the message under the field; the message follows
    // a change of the interface language while it shows.
    void emptyCode()
    {
        ClientFixture client;
        QVERIFY(showLogin(client));
        AlertRecorder alerts;
        client.click(client.find(QStringLiteral("signInButton")));
        auto *error = client.find(QStringLiteral("signInError"));
        QTRY_COMPARE(text(error), QStringLiteral("Enter the code from the bot"));
        QTRY_VERIFY(alerts.contains(error));
        QCOMPARE(client.context()->auth()->error(), Outcome(Outcome::Code::enterCode));
        QCOMPARE(client.backend.requests(QStringLiteral("/app/auth")).size(), 0);
        QCOMPARE(client.currentScreenName(), QStringLiteral("LoginScreen"));

        client.context()->localization()->setLocale(QStringLiteral("ru"));
        QCOMPARE(text(error), QStringLiteral("Введите код из бота"));
        client.context()->localization()->setLocale(QStringLiteral("zh"));
        QCOMPARE(text(error), QStringLiteral("请输入机器人提供的代码"));
        QCOMPARE(accessibleName(error), text(error));
    }

    // A sign-in started elsewhere (an activation link) while the screen is shown leads on to the home screen
    // instead of leaving the user here, signed in, with no way on.
    void followsASignInStartedElsewhere()
    {
        ClientFixture client;
        QVERIFY(showLogin(client));
        client.context()->auth()->requestLogin(kDemoCode);
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QCOMPARE(client.stackDepth(), 1);
    }

    // While a sign-in runs, the button shows a ring and is disabled, and the clipboard starts none.
    void signInInProgress()
    {
        ClientFixture client;
        QVERIFY(client.backend.start());
        QVERIFY(client.backend.script({ { "/app/auth", { { "delay_ms", 800 } } } }));
        QVERIFY(showLogin(client));
        auto *field = client.find(QStringLiteral("codeField"));
        auto *signIn = client.find(QStringLiteral("signInButton"));
        client.click(field);
        for (const QChar c : QStringLiteral("123456"))
            QTest::keyClick(client.window(), c.toLatin1());
        client.click(signIn);
        QTRY_VERIFY(!signIn->isEnabled());
        QVERIFY(signIn->property("busy").toBool());
        QGuiApplication::clipboard()->setText(kDemoCode);
        ClientFixture::leaveAndReturn();
        QTest::qWait(100);
        QCOMPARE(client.backend.requests(QStringLiteral("/app/auth")).size(), 1);
        QTRY_VERIFY(signIn->isEnabled());
        QCOMPARE(text(client.find(QStringLiteral("signInError"))), QStringLiteral("Invalid or expired code"));
    }

    // The bot button opens the bot with "start=app".
    void botButton()
    {
        LinkRecorder links;
        ClientFixture client;
        QVERIFY(showLogin(client));
        client.click(client.find(QStringLiteral("botButton")));
        QTRY_COMPARE(links.opened.size(), 1);
        QCOMPARE(links.opened.first(), QUrl(kTestBotUrl.toString() + QStringLiteral("?start=app")));
    }

    // The free-hour button follows the connection stage; its outcome texts are in the active language, and
    // a status error shows under it in `error` and in `disconnected` (the end of the free hour).
    void freeHourButtonByStage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<QByteArray>("script"); // stand-in backend script, JSON
        QTest::addColumn<bool>("press");
        QTest::addColumn<VpnStage>("stage");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("icon"); // "" while the ring shows
        QTest::addColumn<QString>("error"); // "" when no text shows under the button

        QTest::newRow("disconnected") << "en" << false << QByteArray("{}") << false << VpnStage::disconnected
                                      << "Connect free (1 hour)" << true << "lockOpen"
                                      << "";
        QTest::newRow("connecting") << "ru" << false << QByteArray(R"({"/app/onboard":{"delay_ms":5000}})") << true
                                    << VpnStage::connecting << "Подключение…" << false << ""
                                    << "";
        QTest::newRow("error: no free configuration")
            << "en" << false << QByteArray(R"({"/app/onboard":{"status":500}})") << true << VpnStage::error
            << "Connect free (1 hour)" << true << "lockOpen"
            << "Couldn't start the free tunnel. Check your internet and try again.";
        QTest::newRow("error in Chinese") << "zh" << false << QByteArray(R"({"/app/onboard":{"status":500}})") << true
                                          << VpnStage::error << "免费连接（1 小时）" << true << "lockOpen"
                                          << "无法建立免费隧道。请检查网络后重试。";
        QTest::newRow("connected") << "zh" << true << QByteArray("{}") << true << VpnStage::connected
                                   << "打开 Telegram / 机器人" << true << "openElsewhere"
                                   << "";
        QTest::newRow("reconnecting") << "en" << true << QByteArray(R"({"/ip":{"status":500}})") << true
                                      << VpnStage::reconnecting << "Connecting…" << false << ""
                                      << "";
        QTest::newRow("free hour over") << "ru" << true << QByteArray("seconds_left=0") << true
                                        << VpnStage::disconnected << "Подключиться бесплатно (1 час)" << true
                                        << "lockOpen"
                                        << "Бесплатный час вышел — активируй подписку в боте.";
    }
    void freeHourButtonByStage()
    {
        QFETCH(QString, language);
        QFETCH(bool, withCore);
        QFETCH(QByteArray, script);
        QFETCH(bool, press);
        QFETCH(VpnStage, stage);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        QFETCH(QString, icon);
        QFETCH(QString, error);

        LinkRecorder links;
        Timing timing = Timing {}.scaled(10);
        timing.healthInterval = std::chrono::hours(1);
        ClientFixture client({ .language = language, .withCore = withCore, .timing = timing });
        QVERIFY(client.backend.start());
        if (script == "seconds_left=0") {
            ordered_json onboard = client.backend.demoAnswer(QStringLiteral("/app/onboard"));
            onboard["seconds_left"] = 0;
            QVERIFY(client.backend.script({ { "/app/onboard", { { "body", onboard } } } }));
        } else {
            QVERIFY(client.backend.script(ordered_json::parse(script.toStdString())));
        }
        QVERIFY(showLogin(client));

        auto *button = client.find(QStringLiteral("freeHourButton"));
        auto *errorText = client.find(QStringLiteral("freeHourError"));
        VpnController *vpn = client.context()->vpnController();
        AlertRecorder alerts;
        if (press) {
            client.click(button);
            QTRY_VERIFY(!client.backend.requests(QStringLiteral("/app/onboard")).isEmpty());
            if (stage == VpnStage::disconnected) // the free hour has to come up and run out first
                QTRY_VERIFY_WITH_TIMEOUT(vpn->hasError(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(vpn->stage(), stage, 10000);
        }
        QTRY_COMPARE(text(button), label);
        QCOMPARE(button->isEnabled(), enabled);
        QCOMPARE(button->property("busy").toBool(), icon.isEmpty());
        if (!icon.isEmpty())
            QCOMPARE(button->property("iconName").toString(), icon);
        QCOMPARE(errorText->isVisible(), !error.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(text(errorText), error);
            QTRY_VERIFY(alerts.contains(errorText)); // read out when it appears
        }

        // What a press does in this stage.
        const int onboards = client.backend.requests(QStringLiteral("/app/onboard")).size();
        if (stage == VpnStage::connected) {
            client.click(button);
            QTRY_COMPARE(links.opened.size(), 1);
            QCOMPARE(links.opened.first(), kTestBotUrl); // without the start parameter
            QCOMPARE(vpn->stage(), VpnStage::connected);
        } else if (enabled) {
            client.click(button);
            QTRY_VERIFY(client.backend.requests(QStringLiteral("/app/onboard")).size() > onboards);
            QVERIFY(links.opened.isEmpty());
        }
        vpn->requestDisconnect();
        QTRY_COMPARE(vpn->stage(), VpnStage::disconnected);
    }

    // The end of the free hour, and a free hour that could not start, read in the interface language of
    // the moment: a change of language while the message shows re-renders it.
    void freeHourMessagesFollowTheLanguage_data()
    {
        QTest::addColumn<bool>("ends"); // the hour runs out, or no free configuration comes
        QTest::addColumn<QStringList>("texts"); // en, ru, zh
        QTest::newRow("free hour over") << true
                                        << QStringList { "Free hour is over — activate a subscription in the bot.",
                                               "Бесплатный час вышел — активируй подписку в боте.",
                                               "免费时长已用完 — 请在机器人中激活订阅。" };
        QTest::newRow("no free tunnel")
            << false
            << QStringList { "Couldn't start the free tunnel. Check your internet and try again.",
                   "Не удалось поднять бесплатный туннель. Проверь интернет и попробуй ещё раз.",
                   "无法建立免费隧道。请检查网络后重试。" };
    }
    void freeHourMessagesFollowTheLanguage()
    {
        QFETCH(bool, ends);
        QFETCH(QStringList, texts);
        Timing timing = Timing {}.scaled(10);
        timing.healthInterval = std::chrono::hours(1);
        ClientFixture client({ .withCore = ends, .timing = timing });
        QVERIFY(client.backend.start());
        if (ends) {
            ordered_json onboard = client.backend.demoAnswer(QStringLiteral("/app/onboard"));
            onboard["seconds_left"] = 0;
            QVERIFY(client.backend.script({ { "/app/onboard", { { "body", onboard } } } }));
        } else {
            QVERIFY(client.backend.script({ { "/app/onboard", { { "status", 500 } } } }));
        }
        QVERIFY(showLogin(client));
        VpnController *vpn = client.context()->vpnController();
        client.click(client.find(QStringLiteral("freeHourButton")));
        QTRY_VERIFY_WITH_TIMEOUT(vpn->hasError(), 10000);
        QCOMPARE(vpn->error(), Outcome(ends ? Outcome::Code::freeHourOver : Outcome::Code::freeTunnelFailed));

        auto *error = client.find(QStringLiteral("freeHourError"));
        QTRY_COMPARE(text(error), texts.at(0));
        Localization *l10n = client.context()->localization();
        l10n->setLocale(QStringLiteral("ru"));
        QCOMPARE(text(error), texts.at(1));
        l10n->setLocale(QStringLiteral("zh"));
        QCOMPARE(text(error), texts.at(2));
        QCOMPARE(accessibleName(error), texts.at(2));
        l10n->setLocale(QStringLiteral("en"));
        QCOMPARE(text(error), texts.at(0));
        QVERIFY(error->isVisible());
    }

    // Every control and text of the screen has an accessible name in the active language.
    void accessibleNamesFollowTheLanguage()
    {
        ClientFixture client({ .language = QStringLiteral("ru") });
        QVERIFY(showLogin(client));
        const QList<QPair<QString, QString>> expected {
            { QStringLiteral("freeHourButton"), QStringLiteral("Подключиться бесплатно (1 час)") },
            { QStringLiteral("botButton"), QStringLiteral("Открыть @VaraZOZ_bot") },
            { QStringLiteral("codeField"), QStringLiteral("КОД ИЗ БОТА") },
            { QStringLiteral("signInButton"), QStringLiteral("Войти") },
        };
        for (const auto &[name, accessible] : expected) {
            QQuickItem *item = client.find(name);
            QVERIFY2(item, qPrintable(name));
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
            QVERIFY2(iface, qPrintable(name));
            QCOMPARE(iface->text(QAccessible::Name), accessible);
        }
    }
};

VARAZOZ_TEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
