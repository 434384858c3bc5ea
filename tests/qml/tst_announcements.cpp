// The service's announcements over the home screen of the real client, against the stand-in backend: each
// shown once, the seen marker written before the dialog shows, the next one on the next activation, no second
// check while a dialog is open, the default title, and silence on every failure.
#include "client_fixture.h"
#include "messages.h"
#include "test_main.h"

#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QTcpServer>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

namespace {

const QString kMarker = QStringLiteral("announcement_last_seen_id");
const QString kPath = QStringLiteral("/app/announcement");

ordered_json answer(const ordered_json &body)
{
    return { { "/app/announcement", { { "status", 200 }, { "body", body } } } };
}

} // namespace

class TestAnnouncements : public QObject
{
    Q_OBJECT

    static Timing testTiming()
    {
        Timing timing = Timing {}.scaled(10);
        timing.healthInterval = std::chrono::hours(1);
        timing.autoNodePoll = std::chrono::hours(1);
        return timing;
    }

    static QObject *dialog(const ClientFixture &client)
    {
        return client.find<QObject>(QStringLiteral("announcementDialog"));
    }
    static bool dialogOpen(const ClientFixture &client)
    {
        QObject *popup = dialog(client);
        return popup && popup->property("opened").toBool();
    }
    // Waits until no check is running: the answer has come back and, if a dialog showed, it was closed.
    static bool settled(const ClientFixture &client)
    {
        return QTest::qWaitFor([&] {
            QObject *watcher = client.find<QObject>(QStringLiteral("announcementWatcher"));
            return watcher && !watcher->property("checking").toBool();
        });
    }

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void eachShownOnceInTurn()
    {
        ClientFixture client({ .timing = testTiming(), .announcements = true });
        QVERIFY(client.backend.start());
        QVERIFY(client.backend.script(answer({ { "id", 5 }, { "title", "  New locations \n" }, { "body", "Almaty is here." } })));
        QVERIFY(client.startSignedIn());

        // After the home screen's first frame: the dialog, with the marker already stored.
        QTRY_VERIFY(dialogOpen(client));
        QCOMPARE(QSettings().value(kMarker).toInt(), 5);
        QCOMPARE(text(client.find(QStringLiteral("announcementTitle"))), QStringLiteral("New locations"));
        QCOMPARE(text(client.find(QStringLiteral("announcementBody"))), QStringLiteral("Almaty is here."));
        QCOMPARE(text(client.find(QStringLiteral("announcementOk"))), QStringLiteral("OK"));

        // While it is open, coming back to the client asks nothing and stacks nothing.
        const qsizetype asked = client.backend.requests(kPath).size();
        ClientFixture::leaveAndReturn();
        QTest::qWait(100);
        QCOMPARE(client.backend.requests(kPath).size(), asked);

        client.click(client.find(QStringLiteral("announcementOk")));
        QTRY_VERIFY(!dialog(client)->property("visible").toBool());
        QVERIFY(settled(client));

        // The same announcement again: asked, not shown.
        ClientFixture::leaveAndReturn();
        QTRY_VERIFY(client.backend.requests(kPath).size() > asked);
        QVERIFY(settled(client));
        QVERIFY(!dialogOpen(client));

        // A newer one on the next activation; a blank title gives the product name.
        QVERIFY(client.backend.script(answer({ { "id", 6 }, { "title", "   " }, { "body", "Maintenance tonight." } })));
        ClientFixture::leaveAndReturn();
        QTRY_VERIFY(dialogOpen(client));
        QCOMPARE(QSettings().value(kMarker).toInt(), 6);
        QCOMPARE(text(client.find(QStringLiteral("announcementTitle"))), QStringLiteral("VaraZOZ"));
        QCOMPARE(text(client.find(QStringLiteral("announcementBody"))), QStringLiteral("Maintenance tonight."));
        // Closed by a screen reader's press on "OK".
        QVERIFY(ClientFixture::pressAccessibly(client.find(QStringLiteral("announcementOk"))));
        QTRY_VERIFY(!dialog(client)->property("visible").toBool());
        QVERIFY(settled(client));

        // An older one, and ones without a usable id, never show and leave the marker alone.
        const QList<ordered_json> never { { { "id", 4 }, { "title", "Old" } }, { { "id", 0 }, { "title", "Zero" } },
            { { "id", -3 }, { "title", "Negative" } }, { { "title", "No id" } } };
        for (const ordered_json &body : never) {
            QVERIFY(client.backend.script(answer(body)));
            const qsizetype before = client.backend.requests(kPath).size();
            ClientFixture::leaveAndReturn();
            QTRY_VERIFY(client.backend.requests(kPath).size() > before);
            QVERIFY(settled(client));
            QVERIFY2(!dialogOpen(client), body.dump().c_str());
            QCOMPARE(QSettings().value(kMarker).toInt(), 6);
        }
    }

    // What the backend writes is shown as plain text wherever it appears (the announcement, the plan, the
    // locations): markup stays visible as written, and an image tag never makes the client fetch its address.
    void backendTextIsPlainText()
    {
        QTcpServer trap; // any request for the "image" lands here
        QVERIFY(trap.listen(QHostAddress::LocalHost));
        const std::string tag = QStringLiteral("<img src=\"http://127.0.0.1:%1/pixel.png\">").arg(trap.serverPort()).toStdString();

        ClientFixture client({ .timing = testTiming(), .announcements = true });
        QVERIFY(client.backend.start());
        ordered_json config = client.backend.demoAnswer(QStringLiteral("/app/config"));
        config["subscription"]["plan"] = "<b>Gold</b>" + tag;
        config["locations"][0]["country"] = "Germany " + tag;
        config["locations"][0]["city"] = "<i>Berlin</i>";
        QVERIFY(client.backend.script({ { "/app/announcement", { { "body", { { "id", 9 }, { "title", tag }, { "body", "<h1>Hi</h1>" + tag } } } } },
            { "/app/config", { { "body", config } } } }));
        QVERIFY(client.startSignedIn());
        QTRY_VERIFY(dialogOpen(client));
        QCOMPARE(text(client.find(QStringLiteral("announcementTitle"))), QString::fromStdString(tag));
        QTRY_COMPARE(text(client.find(QStringLiteral("bannerTitle"))), QString::fromStdString("<b>Gold</b>" + tag));
        client.click(client.find(QStringLiteral("announcementOk")));
        QTRY_VERIFY(!dialog(client)->property("visible").toBool());

        client.click(client.find(QStringLiteral("locationTile")));
        QVERIFY(client.waitForScreen(QStringLiteral("LocationsScreen")));
        // Repeater rows are found through the item tree.
        QQuickItem *choice = child(client.currentScreen(),
            QStringLiteral("choice_") + QString::fromStdString(config["locations"][0]["tag"].get<std::string>()));
        QVERIFY(choice);
        QCOMPARE(text(child(choice, QStringLiteral("choiceSubtitle"))), QStringLiteral("<i>Berlin</i>"));

        // Every label that shows one of these texts takes it as plain text, and nothing was fetched.
        QList<QQuickItem *> all;
        collect(client.window()->contentItem(), all);
        int shown = 0;
        for (QQuickItem *item : all) {
            const QString shownText = item->property("text").toString();
            if (!shownText.contains(u"<i>") && !shownText.contains(QString::fromStdString(tag)))
                continue;
            if (!item->inherits("QQuickText"))
                continue;
            ++shown;
            QVERIFY2(item->property("textFormat").toInt() == Qt::PlainText, qPrintable(item->objectName()));
        }
        QVERIFY(shown >= 2);
        QTest::qWait(300);
        QVERIFY(!trap.hasPendingConnections());
    }

    // A failing or silent backend shows nothing at all, and the next activation tries again.
    void failuresAreSilent_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::newRow("status 500") << QByteArray(R"({"status":500})");
        QTest::newRow("connection dropped") << QByteArray(R"({"drop":true})");
        QTest::newRow("not JSON") << QByteArray(R"({"status":200,"body":"<html>"})");
        QTest::newRow("an array") << QByteArray(R"({"status":200,"body":[{"id":9}]})");
    }
    void failuresAreSilent()
    {
        QFETCH(QByteArray, rule);
        ClientFixture client({ .timing = testTiming(), .announcements = true });
        QVERIFY(client.backend.start());
        QVERIFY(client.backend.script({ { "/app/announcement", ordered_json::parse(rule.toStdString()) } }));
        QVERIFY(client.startSignedIn());
        QTRY_VERIFY(!client.backend.requests(kPath).isEmpty());
        QVERIFY(settled(client));
        QVERIFY(!dialogOpen(client));
        QVERIFY(!client.context()->messages()->showing());
        QVERIFY(!QSettings().contains(kMarker));

        QVERIFY(client.backend.script(answer({ { "id", 9 }, { "title", "Back" }, { "body", "" } })));
        ClientFixture::leaveAndReturn();
        QTRY_VERIFY(dialogOpen(client));
        QCOMPARE(text(client.find(QStringLiteral("announcementTitle"))), QStringLiteral("Back"));
    }

    // Signed out, no screen asks: the sign-in screen has no announcements and nothing is requested.
    void nothingAskedWhileSignedOut()
    {
        ClientFixture client({ .timing = testTiming(), .announcements = true });
        QVERIFY(client.backend.start());
        client.store->values().insert(QStringLiteral("varazoz_onboarding_done"), QStringLiteral("1"));
        QVERIFY(client.start());
        QVERIFY(client.waitForScreen(QStringLiteral("LoginScreen")));
        ClientFixture::leaveAndReturn();
        QTest::qWait(200);
        QVERIFY(client.backend.requests(kPath).isEmpty());
    }
};

VARAZOZ_TEST_MAIN(TestAnnouncements)
#include "tst_announcements.moc"
