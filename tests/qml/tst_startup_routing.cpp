// Start-up routing and the introduction, on the real client: the splash decides once where the user
// belongs, and the introduction stores its flag before it leads to the sign-in screen.
#include "client_fixture.h"
#include "startup_router.h"
#include "test_main.h"

#include <QAccessible>

#include <QElapsedTimer>
#include <QPointer>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;

namespace {
const QString kFlag = QStringLiteral("varazoz_onboarding_done");
const QString kToken = QStringLiteral("varazoz_token");
} // namespace

class TestStartupRouting : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void routing_data()
    {
        QTest::addColumn<QString>("flag"); // "-" for none
        QTest::addColumn<bool>("flagUnreadable");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("tokenUnreadable");
        QTest::addColumn<QVariant>("autoConnect"); // invalid: never set
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("connects");

        QTest::newRow("first start") << "-" << false << false << false << QVariant() << "OnboardingScreen" << false;
        QTest::newRow("flag other than 1") << "true" << false << true << false << QVariant() << "OnboardingScreen" << false;
        QTest::newRow("flag unreadable") << "1" << true << true << false << QVariant(true) << "OnboardingScreen" << false;
        QTest::newRow("no token") << "1" << false << false << false << QVariant(true) << "LoginScreen" << false;
        QTest::newRow("token unreadable") << "1" << false << true << true << QVariant(true) << "LoginScreen" << false;
        QTest::newRow("token, auto-connect never set") << "1" << false << true << false << QVariant() << "HomeScreen"
                                                       << false;
        QTest::newRow("token, auto-connect off") << "1" << false << true << false << QVariant(false) << "HomeScreen"
                                                 << false;
        QTest::newRow("token, auto-connect on") << "1" << false << true << false << QVariant(true) << "HomeScreen"
                                                << true;
        QTest::newRow("token, settings unreadable")
            << "1" << false << true << false << QVariant(QStringLiteral("yes")) << "HomeScreen" << false;
    }
    void routing()
    {
        QFETCH(QString, flag);
        QFETCH(bool, flagUnreadable);
        QFETCH(bool, token);
        QFETCH(bool, tokenUnreadable);
        QFETCH(QVariant, autoConnect);
        QFETCH(QString, screen);
        QFETCH(bool, connects);

        Timing timing = Timing {}.scaled(10);
        timing.splashMinimum = std::chrono::milliseconds(150);
        ClientFixture client({ .timing = timing });
        QVERIFY(client.backend.start());
        if (flag != QLatin1String("-"))
            client.store->values().insert(kFlag, flag);
        if (token)
            client.store->values().insert(kToken, client.backend.token());
        if (flagUnreadable)
            client.store->failOn(MemorySecureStore::Op::Read, kFlag);
        if (tokenUnreadable)
            client.store->failOn(MemorySecureStore::Op::Read, kToken);
        if (autoConnect.isValid())
            client.setAutoConnect(autoConnect);

        QElapsedTimer shown;
        shown.start();
        QVERIFY(client.start());
        QPointer<QQuickItem> splash = client.currentScreen();
        QCOMPARE(client.currentScreenName(), QStringLiteral("SplashScreen"));

        QVERIFY2(client.waitForScreen(screen), qPrintable(client.currentScreenName()));
        QVERIFY2(shown.elapsed() >= 150, "the splash stays up for at least its minimum time");
        // The splash is gone for good: nothing to go back to.
        QCOMPARE(client.stackDepth(), 1);
        QTRY_VERIFY(splash.isNull());

        VpnController *vpn = client.context()->vpnController();
        if (connects) {
            QVERIFY(vpn->wantConnected());
            // No core is installed: the attempt fails, and the user is on the home screen all the same.
            QTRY_COMPARE(vpn->stage(), VpnStage::error);
            QCOMPARE(client.currentScreenName(), QStringLiteral("HomeScreen"));
        } else {
            QTest::qWait(100);
            QVERIFY(!vpn->wantConnected());
            QCOMPARE(vpn->stage(), VpnStage::disconnected);
        }
    }

    // A splash that is replaced before it has decided routes nowhere and starts nothing.
    void splashReplacedBeforeDeciding()
    {
        Timing timing = Timing {}.scaled(10);
        timing.splashMinimum = std::chrono::milliseconds(300);
        ClientFixture client({ .timing = timing });
        QVERIFY(client.backend.start());
        client.signIn();
        client.setAutoConnect(true);
        QVERIFY(client.start());
        client.goTo(QStringLiteral("OnboardingScreen"));
        QVERIFY(client.waitForScreen(QStringLiteral("OnboardingScreen")));
        QTest::qWait(500);
        QCOMPARE(client.currentScreenName(), QStringLiteral("OnboardingScreen"));
        QVERIFY(!client.context()->vpnController()->wantConnected());
    }

    // A router destroyed while the splash waits out its minimum time ends its decision at once, with no
    // destination, instead of leaving it suspended on a timer of its own.
    void routerDestroyedDuringThePause()
    {
        Timing timing = Timing {}.scaled(10);
        timing.splashMinimum = std::chrono::milliseconds(2000);
        ClientFixture client({ .timing = timing });
        client.createContext();
        AppContext *context = client.context();
        auto router = std::make_unique<StartupRouter>(StartupRouter::Dependencies { context->secureStorage(),
            context->auth(), context->authService(), context->settingsService(), context->vpnController(), timing });
        std::optional<std::optional<QString>> decision;
        auto decide = [](StartupRouter *r, std::optional<std::optional<QString>> &into) -> QCoro::Task<> {
            into = co_await r->decideNext([] { return true; });
        };
        auto running = decide(router.get(), decision);
        QTest::qWait(200); // the flag is read, the pause has begun
        QVERIFY(!decision.has_value());
        router.reset();
        QVERIFY(decision.has_value());
        QVERIFY(!decision->has_value());
    }

    // Skip, from any page, stores the flag and leads to the sign-in screen; the next start goes past the
    // introduction.
    // A screen reader's press moves the introduction on and skips it, as a pointer does.
    void introductionFromAScreenReader()
    {
        ClientFixture client;
        QVERIFY(client.backend.start());
        QVERIFY(client.start());
        QVERIFY(client.waitForScreen(QStringLiteral("OnboardingScreen")));
        QQuickItem *screen = client.currentScreen();
        QCOMPARE(screen->property("pageIndex").toInt(), 0);
        // The marks tell which page is shown; the pages out of view are hidden from the screen reader.
        QQuickItem *indicator = client.find(QStringLiteral("pageIndicator"));
        const auto pagesShown = [&] {
            QStringList shown;
            for (int i = 0; i < 3; ++i) {
                QQuickItem *page = child(screen, QStringLiteral("page%1").arg(i));
                if (page && page->isVisible())
                    shown << QString::number(i);
            }
            return shown.join(u',');
        };
        const auto markSelected = [&](int index) {
            QAccessibleInterface *mark = QAccessible::queryAccessibleInterface(indicator->childItems().at(index));
            return mark && mark->state().selected;
        };
        QCOMPARE(accessibleName(indicator), QStringLiteral("Page 1 of 3"));
        QVERIFY(markSelected(0));
        QVERIFY(!markSelected(1));
        QTRY_COMPARE(pagesShown(), QStringLiteral("0"));

        QVERIFY(ClientFixture::pressAccessibly(client.find(QStringLiteral("mainButton"))));
        QTRY_COMPARE(screen->property("pageIndex").toInt(), 1);
        QCOMPARE(accessibleName(indicator), QStringLiteral("Page 2 of 3"));
        QVERIFY(markSelected(1));
        QVERIFY(!markSelected(0));
        QTRY_COMPARE(pagesShown(), QStringLiteral("1")); // once the page move has ended
        QVERIFY(ClientFixture::pressAccessibly(client.find(QStringLiteral("skipButton"))));
        QVERIFY(client.waitForScreen(QStringLiteral("LoginScreen")));
    }

    void skipLeadsToSignInAndIsRemembered()
    {
        std::shared_ptr<MemorySecureStore> store;
        {
            ClientFixture client;
            store = client.store;
            QVERIFY(client.backend.start());
            QVERIFY(client.start());
            QVERIFY(client.waitForScreen(QStringLiteral("OnboardingScreen")));
            client.click(client.find(QStringLiteral("skipButton")));
            QVERIFY(client.waitForScreen(QStringLiteral("LoginScreen")));
            QCOMPARE(store->values().value(kFlag), QStringLiteral("1"));
            QCOMPARE(client.stackDepth(), 1);
        }
        // The next start of the client, with the same secure store.
        ClientFixture next;
        next.store = store;
        QVERIFY(next.backend.start());
        QVERIFY(next.start());
        QVERIFY(next.waitForScreen(QStringLiteral("LoginScreen")));
    }

    // The main button walks the pages ("Next", "Next", "Start"), a swipe back turns "Start" into "Next"
    // again, and the page marks follow.
    void pagesButtonAndSwipe()
    {
        ClientFixture client({ .language = QStringLiteral("ru") });
        QVERIFY(client.backend.start());
        QVERIFY(client.start());
        QVERIFY(client.waitForScreen(QStringLiteral("OnboardingScreen")));
        QQuickItem *screen = client.currentScreen();
        auto *button = client.find(QStringLiteral("mainButton"));
        QVERIFY(button);
        QCOMPARE(button->property("text").toString(), QStringLiteral("Далее"));

        client.click(button);
        QTRY_COMPARE(screen->property("pageIndex").toInt(), 1);
        QCOMPARE(button->property("text").toString(), QStringLiteral("Далее"));
        client.click(button);
        QTRY_COMPARE(screen->property("pageIndex").toInt(), 2);
        QCOMPARE(button->property("text").toString(), QStringLiteral("Начать"));

        // The marks: the current one wide and blue, the others small dots, once the 250 ms have passed.
        auto *indicator = client.find(QStringLiteral("pageIndicator"));
        QVERIFY(indicator);
        const auto marks = indicator->childItems();
        QTRY_COMPARE(marks.at(2)->width(), 24.0);
        QCOMPARE(marks.at(0)->width(), 8.0);
        QCOMPARE(marks.at(2)->property("color").value<QColor>(), QColor(0x2E, 0x6B, 0xFF));

        // Swipe from left to right across the pager: back to page 1.
        auto *pager = client.find(QStringLiteral("pager"));
        QVERIFY(pager);
        QTest::qWait(350); // the page move has settled
        const QPoint from = pager->mapToScene(QPointF(pager->width() * 0.2, pager->height() / 2)).toPoint();
        QTest::mousePress(client.window(), Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 10; ++step) {
            QTest::mouseMove(client.window(), from + QPoint(step * 25, 0), 16);
        }
        QTest::mouseRelease(client.window(), Qt::LeftButton, Qt::NoModifier, from + QPoint(250, 0), 16);
        QTRY_COMPARE(screen->property("pageIndex").toInt(), 1);
        QCOMPARE(button->property("text").toString(), QStringLiteral("Далее"));
        QCOMPARE(client.store->values().value(kFlag), QString());

        // Forward again to the last page and start.
        client.click(button);
        QTRY_COMPARE(screen->property("pageIndex").toInt(), 2);
        client.click(button);
        QVERIFY(client.waitForScreen(QStringLiteral("LoginScreen")));
        QCOMPARE(client.store->values().value(kFlag), QStringLiteral("1"));
    }

    // A flag that cannot be stored leaves the introduction up, and a later press can still finish it.
    void failingFlagWriteKeepsTheIntroduction()
    {
        ClientFixture client;
        QVERIFY(client.backend.start());
        client.store->failOn(MemorySecureStore::Op::Write, kFlag);
        QVERIFY(client.start());
        QVERIFY(client.waitForScreen(QStringLiteral("OnboardingScreen")));
        client.click(client.find(QStringLiteral("skipButton")));
        QTest::qWait(300);
        QCOMPARE(client.currentScreenName(), QStringLiteral("OnboardingScreen"));

        client.store->clearFailures();
        client.click(client.find(QStringLiteral("skipButton")));
        QVERIFY(client.waitForScreen(QStringLiteral("LoginScreen")));
        QCOMPARE(client.store->values().value(kFlag), QStringLiteral("1"));
    }
};

VARAZOZ_TEST_MAIN(TestStartupRouting)
#include "tst_startup_routing.moc"
