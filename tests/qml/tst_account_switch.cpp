// One account signed out and another signed in on the real client, against the stand-in backend with two
// accounts whose subscriptions and locations differ: the screens show the second account only, with nothing
// left over from the first (plan, locations, chosen location, node delays).
#include "client_fixture.h"
#include "test_main.h"

#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;

namespace {

// The entries of the open locations screen, top to bottom: "" for the automatic choice, else the tag.
QStringList choiceTags(const ClientFixture &client)
{
    QList<QQuickItem *> all;
    QList<QQuickItem *> found;
    if (QQuickItem *screen = client.currentScreen())
        collect(screen, all);
    for (QQuickItem *item : all) {
        if (item->isVisible()
            && (item->objectName() == QLatin1String("autoChoice")
                || item->objectName().startsWith(QLatin1String("choice_"))))
            found << item;
    }
    std::sort(found.begin(), found.end(),
        [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
    QStringList tags;
    for (QQuickItem *item : found)
        tags << (item->objectName().startsWith(QLatin1String("choice_")) ? item->objectName().mid(7) : QString());
    return tags;
}

QString bannerTitle(const ClientFixture &client)
{
    return text(client.find(QStringLiteral("bannerTitle")));
}

bool openLocations(ClientFixture &client)
{
    client.click(client.find(QStringLiteral("locationTile")));
    return client.waitForScreen(QStringLiteral("LocationsScreen"));
}

} // namespace

class TestAccountSwitch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    // Sign in, look at the plan and the locations, choose one, measure node delays, log out from the
    // settings, sign in with the other code: home shows the second plan from its first frame on (never the
    // first one), the locations are the second account's, the choice is back to automatic and no delay of
    // the first account's nodes is left (the two lists share "fi-helsinki").
    void secondSignInShowsTheSecondAccountOnly()
    {
        // With the core installed, the controller API is on a free port where nothing listens, so the delays
        // measured here are failures, quickly.
        ClientFixture client(
            { .withCore = true, .backendArguments = { QStringLiteral("--second-code"), kSecondCode } });
        QVERIFY(client.startSignedIn());
        QVERIFY(!client.backend.secondToken().isEmpty());
        QTRY_COMPARE(bannerTitle(client), QStringLiteral("Premium"));

        QVERIFY(openLocations(client));
        QTRY_COMPARE(choiceTags(client).size(), 9);
        client.click(child(client.currentScreen(), QStringLiteral("choice_de-berlin")));
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QCOMPARE(client.context()->selectedLocation()->tag(), QStringLiteral("de-berlin"));
        NodePings *pings = client.context()->nodePings();
        pings->requestPingAll({ QStringLiteral("fi-helsinki"), QStringLiteral("de-berlin") });
        QTRY_COMPARE(pings->delayMap().size(), 2);

        client.click(client.find(QStringLiteral("settingsButton")));
        QVERIFY(client.waitForScreen(QStringLiteral("SettingsScreen")));
        client.click(client.find(QStringLiteral("logoutRow")));
        QVERIFY(client.waitForScreen(QStringLiteral("LoginScreen")));

        const qsizetype fetchesBefore = client.backend.requests(QStringLiteral("/app/config")).size();
        client.click(client.find(QStringLiteral("codeField")));
        for (const QChar c : kSecondCode.toLower())
            QTest::keyClick(client.window(), c.toLatin1());
        client.click(client.find(QStringLiteral("signInButton")));
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QVERIFY(bannerTitle(client) != QStringLiteral("Premium"));
        QTRY_COMPARE(bannerTitle(client), QStringLiteral("Basic"));
        QVERIFY(client.context()->selectedLocation()->isAutomatic());
        QVERIFY(pings->delayMap().isEmpty());

        // The home screen's value was fetched with the second account's token, once.
        const auto fetches = client.backend.requests(QStringLiteral("/app/config")).mid(fetchesBefore);
        QCOMPARE(fetches.size(), 1);
        QCOMPARE(fetches[0].header(QStringLiteral("Authorization")),
            std::optional<QString>(QStringLiteral("Bearer ") + client.backend.secondToken()));

        QVERIFY(openLocations(client));
        QTRY_COMPARE(choiceTags(client),
            (QStringList { QString(), QStringLiteral("fi-helsinki"), QStringLiteral("tr-istanbul") }));
        QVERIFY(child(client.currentScreen(), QStringLiteral("autoChoice"))->property("selected").toBool());
        QTest::qWait(200);
        QCOMPARE(client.backend.requests(QStringLiteral("/app/config")).size(), fetchesBefore + 1);
    }
};

VARAZOZ_TEST_MAIN(TestAccountSwitch)
#include "tst_account_switch.moc"
