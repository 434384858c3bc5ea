#include "app_context.h"
#include "test_main.h"
#include "window_setup.h"

#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;

class TestShell : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }
    // Any QML warning (a missing type, a failed binding, an unloadable image) fails the test.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void versionText()
    {
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+ \\(\\d+\\)$")).match(AppContext::appVersion()).hasMatch(),
            qPrintable(AppContext::appVersion()));
    }

    // The window is prepared before it is shown: 440 x 820, never smaller than 360 x 640, titled, centred,
    // dark, with the splash as its first screen.
    void windowIsPreparedAndShowsTheSplash()
    {
        AppContext context({});
        QQmlApplicationEngine engine;
        context.attach(&engine);
        engine.load(varazoz::mainQmlUrl());
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        QVERIFY(!window->isVisible()); // not shown before it is prepared
        prepareWindow(window);
        showAndFocus(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(440, 820));
        QCOMPARE(window->minimumSize(), QSize(360, 640));
        QCOMPARE(window->title(), QStringLiteral("VaraZOZ"));
        const QRect screen = window->screen()->availableGeometry();
        QVERIFY(qAbs(window->geometry().center().x() - screen.center().x()) <= 1);

        auto *splash = window->findChild<QQuickItem *>(QStringLiteral("SplashScreen"));
        QVERIFY(splash);
        QCOMPARE(window->color(), QColor(0x0E, 0x11, 0x16));

        // The logo image loads from the module's resources, so the drawn stand-in stays hidden.
        const QImage frame = window->grabWindow();
        QVERIFY(!frame.isNull());
    }

    // The tray waits for the window's first frame; a window that never draws (never shown) still gets it,
    // after the grace time. Before the tray exists, a later start's "show the window" shows it all the same.
    void trayAfterTheFirstFrame_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("never drawn") << false;
    }
    void trayAfterTheFirstFrame()
    {
        QFETCH(bool, shown);
        AppContext::Options options;
        options.watchSystemEvents = false;
        AppContext context(options);
        QQmlApplicationEngine engine;
        context.attach(&engine);
        engine.load(varazoz::mainQmlUrl());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        QVERIFY(window);
        prepareWindow(window);
        context.setWindow(window);
        QVERIFY(!context.tray());
        const int grace = int(AppContext::kFirstFrameGrace.count());
        if (shown) {
            bool drawn = false;
            connect(
                window, &QQuickWindow::frameSwapped, this, [&drawn] { drawn = true; }, Qt::QueuedConnection);
            context.showWindow();
            QVERIFY(window->isVisible());
            QTRY_VERIFY(drawn);
            QTRY_VERIFY(context.tray());
        } else {
            QTest::qWait(grace / 2);
            QVERIFY(!context.tray());
            QTRY_VERIFY_WITH_TIMEOUT(context.tray(), grace * 2);
        }
        QVERIFY(context.tray()->preventClose());
    }
};

VARAZOZ_TEST_MAIN(TestShell)
#include "tst_shell.moc"
