// The client started as the start at login starts it, on the real composition root with the stand-in backend
// and core: signed in with "Auto-connect on launch" on, the window prepared but never shown. It connects as it
// does with the window shown; the tray is there at once with its menu and tooltip; the automatic node is not
// polled until the tray brings the window back, is polled at once then, and stops again in the tray.
#include "client_fixture.h"
#include "qt_tray_service.h"
#include "test_main.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>

#include <atomic>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;

class TestHiddenStart : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The automatic node's polls the stand-in core has answered so far (the controller reads the same list
    // while it connects, so only changes after that count).
    qsizetype polls() const
    {
        QFile log(m_dir.filePath(QStringLiteral("core-requests.log")));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        return log.readAll().count("GET /proxies ");
    }

    static QStringList labels(const QtTrayService *tray)
    {
        QStringList result;
        for (const QAction *action : tray->menu()->actions())
            result << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QVERIFY(m_dir.isValid());
        qputenv("FAKE_CORE_REQUEST_LOG", QFile::encodeName(m_dir.filePath(QStringLiteral("core-requests.log"))));
    }
    void cleanupTestCase() { qunsetenv("FAKE_CORE_REQUEST_LOG"); }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void startsInTheTrayAndConnects()
    {
        Timing timing = Timing {}.scaled(10); // the poll every 200 ms
        timing.healthInterval = std::chrono::hours(1);
        ClientFixture client({ .withCore = true,
            .timing = timing,
            .startHidden = true,
            .trayIconPath = QStringLiteral(VARAZOZ_SOURCE_DIR "/assets/tray_icon.ico") });
        QVERIFY(client.backend.start());
        client.signIn();
        client.setAutoConnect(true);
        QVERIFY(client.start());
        QQuickWindow *window = client.window();
        std::atomic<int> frames { 0 };
        connect(window, &QQuickWindow::frameSwapped, this, [&frames] { ++frames; }, Qt::DirectConnection);

        // The tray at once, not after a first frame that never comes.
        QVERIFY(client.context()->tray());
        QtTrayService *tray = client.context()->trayService();
        QVERIFY(tray->iconShown());
        QCOMPARE(labels(tray), QStringList({ "Open VaraZOZ", "-", "Connect", "Disconnect", "-", "Quit" }));

        VpnController *vpn = client.context()->vpnController();
        QTRY_COMPARE_WITH_TIMEOUT(vpn->stage(), VpnStage::connected, 20000);
        QTRY_COMPARE(tray->toolTip(), QStringLiteral("VaraZOZ — connected"));
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QVERIFY(!window->isVisible());
        QCOMPARE(frames.load(), 0);

        // Nothing shows the automatic node: five poll intervals pass without a poll.
        QTest::qWait(200);
        const qsizetype beforeShown = polls();
        QTest::qWait(1000);
        QCOMPARE(polls(), beforeShown);
        QVERIFY(!client.context()->autoNode()->isPolling());
        QVERIFY(!client.context()->autoNode()->hasLocation());

        // "Open VaraZOZ" brings the window: the node is asked for at once and shown.
        tray->menu()->actions().at(0)->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(client.context()->autoNode()->hasLocation(), 1000);
        QVERIFY(polls() > beforeShown);
        QTRY_COMPARE(text(client.find(QStringLiteral("statusLocation"))), QStringLiteral("🇩🇪 Germany · Frankfurt"));
        QTRY_VERIFY(frames.load() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(polls() >= beforeShown + 3, 3000);

        // Closed to the tray again: the polling stops, the tunnel and the last location stay.
        window->close();
        QVERIFY(!window->isVisible());
        QTest::qWait(300);
        const qsizetype hidden = polls();
        QTest::qWait(1000);
        QCOMPARE(polls(), hidden);
        QCOMPARE(vpn->stage(), VpnStage::connected);
        QVERIFY(client.context()->autoNode()->hasLocation());

        // Minimized counts as not shown as well.
        tray->menu()->actions().at(0)->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(client.context()->autoNode()->isPolling(), 1000);
        window->showMinimized();
        QTRY_VERIFY(!client.context()->autoNode()->isPolling());
    }
};

VARAZOZ_TEST_MAIN(TestHiddenStart)
#include "tst_hidden_start.moc"
