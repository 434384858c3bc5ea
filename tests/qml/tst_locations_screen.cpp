// The locations screen on the real client: the grouping order, the rows and their ends (check mark, ring,
// dash, coloured delay), the measurements it starts (once per opening, only while connected, with
// locations), the refresh action, picks that reach the VPN controller, and the loading and failed forms.
// The stand-in backend serves the locations and the stand-in core answers the delay tests.
#include "client_fixture.h"
#include "location_list_model.h"
#include "subscription.h"
#include "test_main.h"
#include "wine.h"

#include <QAccessible>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(AppPlugin)

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

namespace {

const QColor kGreen(0x35, 0xC7, 0x59);
const QColor kYellow(0xE6, 0xB8, 0x00);
const QColor kOrange(0xE6, 0x8A, 0x2E);

// The demo locations in the order the backend sends them, and as the screen lists them.
const QStringList kDemoTags { QStringLiteral("de-frankfurt"), QStringLiteral("nl-amsterdam"), QStringLiteral("de-berlin"),
    QStringLiteral("fi-helsinki"), QStringLiteral("us-new-york"), QStringLiteral("us-los-angeles"),
    QStringLiteral("tr-istanbul"), QStringLiteral("kz-almaty") };
const QStringList kGroupedTags { QStringLiteral("de-frankfurt"), QStringLiteral("de-berlin"), QStringLiteral("nl-amsterdam"),
    QStringLiteral("fi-helsinki"), QStringLiteral("us-new-york"), QStringLiteral("us-los-angeles"),
    QStringLiteral("tr-istanbul"), QStringLiteral("kz-almaty") };

// The stand-in core's answers to the delay tests: the colour boundaries, two failures and one slow node.
const QByteArray kCoreDelays = R"({"de-frankfurt":199,"nl-amsterdam":200,"de-berlin":399,"fi-helsinki":400,)"
                               R"("us-new-york":"503","tr-istanbul":"504","kz-almaty":2500})";

// The entries of the open locations screen, top to bottom.
QList<QQuickItem *> choices(const ClientFixture &client)
{
    QList<QQuickItem *> all;
    QList<QQuickItem *> found;
    if (QQuickItem *screen = client.currentScreen())
        collect(screen, all);
    for (QQuickItem *item : all) {
        if (item->objectName() == QLatin1String("autoChoice") || item->objectName().startsWith(QLatin1String("choice_")))
            found << item;
    }
    std::sort(found.begin(), found.end(),
        [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
    return found;
}

// Repeater rows are not QObject children of the screen: they are found through the item tree.
QQuickItem *choice(const ClientFixture &client, const QString &tag)
{
    return child(client.currentScreen(), QStringLiteral("choice_") + tag);
}

QStringList choiceTags(const ClientFixture &client)
{
    QStringList tags;
    for (QQuickItem *item : choices(client)) {
        const QString name = item->objectName();
        tags << (name.startsWith(QLatin1String("choice_")) ? name.mid(7) : QString());
    }
    return tags;
}

} // namespace

class TestLocationsScreen : public QObject
{
    Q_OBJECT

    // One client for the table tests and the disconnected screen.
    std::unique_ptr<ClientFixture> m_host;

    static Timing testTiming()
    {
        Timing timing = Timing {}.scaled(10);
        timing.healthInterval = std::chrono::hours(1);
        timing.autoNodePoll = std::chrono::hours(1);
        timing.controllerDelayReceiveTimeout = std::chrono::seconds(5);
        timing.apiReceiveTimeout = std::chrono::seconds(10);
        return timing;
    }

    static bool showHome(ClientFixture &client)
    {
        return client.startSignedIn()
            && QTest::qWaitFor([&] { return client.context()->config()->state() != ConfigProvider::State::Loading; });
    }

    static bool openLocations(ClientFixture &client)
    {
        QQuickItem *tile = client.find(QStringLiteral("locationTile"));
        if (!tile)
            return false;
        client.click(tile);
        return client.waitForScreen(QStringLiteral("LocationsScreen"));
    }

    static bool connect(ClientFixture &client)
    {
        client.context()->vpnController()->requestConnect();
        return QTest::qWaitFor(
            [&] { return client.context()->vpnController()->stage() == VpnStage::connected; }, 15000);
    }


private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_host = std::make_unique<ClientFixture>(ClientSetup { .timing = testTiming() });
        QVERIFY(showHome(*m_host));
    }
    void cleanupTestCase() { m_host.reset(); }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }
    void cleanup()
    {
        m_host->removePieces();
        m_host->window()->resize(440, 820);
        m_host->context()->localization()->setLocale({});
        QMetaObject::invokeMethod(m_host->window(), "goTo", Q_ARG(QVariant, QStringLiteral("HomeScreen")));
        QVERIFY(m_host->waitForScreen(QStringLiteral("HomeScreen")));
    }

    // Locations of one country key move together: groups in the order their keys first appear, each in the
    // given order. The key drops a trailing parenthesised part and is compared as exact text.
    void groupByCountry_data()
    {
        QTest::addColumn<QStringList>("countries");
        QTest::addColumn<QList<int>>("order"); // indexes into `countries`

        QTest::newRow("Frankfurt, Berlin, Netherlands")
            << QStringList { "Germany (Frankfurt)", "Netherlands", "Germany (Berlin)" } << QList<int> { 0, 2, 1 };
        QTest::newRow("case makes its own group")
            << QStringList { "Germany (Frankfurt)", "germany (Munich)", "Germany (Berlin)" } << QList<int> { 0, 2, 1 };
        QTest::newRow("inner spacing makes its own group")
            << QStringList { "United  States (A)", "Finland", "United States (B)", "United  States (C)" }
            << QList<int> { 0, 3, 1, 2 };
        QTest::newRow("blanks around the key")
            << QStringList { "Turkey (Ankara)", "Finland", " Turkey  (Istanbul) \t" } << QList<int> { 0, 2, 1 };
        QTest::newRow("only the last parenthesised part")
            << QStringList { "Germany (Frankfurt) (2)", "Germany", "Germany (Frankfurt) (3)" } << QList<int> { 0, 2, 1 };
        QTest::newRow("parentheses not at the end stay in the key")
            << QStringList { "A (b) c", "A", "A (b) c (d)", "A (d)" } << QList<int> { 0, 2, 1, 3 };
        QTest::newRow("given order inside a group")
            << QStringList { "USA (NY)", "USA (LA)", "Finland", "USA (SF)", "Finland (2)" } << QList<int> { 0, 1, 3, 2, 4 };
        QTest::newRow("empty") << QStringList {} << QList<int> {};
    }
    void groupByCountry()
    {
        QFETCH(QStringList, countries);
        QFETCH(QList<int>, order);
        QVERIFY(openLocations(*m_host));

        // The screen's own rows, fed with these locations instead of the configuration's.
        auto *model = m_host->currentScreen()->findChild<LocationListModel *>(QStringLiteral("locationModel"));
        QVERIFY(model);
        QList<ServerLocation> locations;
        for (int i = 0; i < countries.size(); ++i)
            locations << ServerLocation(QString::number(i), countries[i], QString());
        model->setLocations(locations);
        QList<int> got;
        for (const QString &tag : model->tags())
            got << tag.toInt();
        QCOMPARE(got, order);
        // And the list shows them in that order, under the automatic entry.
        QStringList shown { QString() };
        for (int index : std::as_const(order))
            shown << QString::number(index);
        QTRY_COMPARE(choiceTags(*m_host), shown);
    }

    // The end of a row for every combination that matters: the colour boundaries at 200 and 400 ms, the
    // failed test (dash, dimmed even when chosen), not yet measured (ring), and no delays at all.
    void rowEnd_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("showDelay");
        QTest::addColumn<QVariant>("delay"); // invalid: not measured
        QTest::addColumn<QString>("trailing");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<qreal>("opacity");

        const QColor none;
        QTest::newRow("0 ms green") << false << true << QVariant(0) << "delay" << "0 ms" << kGreen << 1.0;
        QTest::newRow("199 ms green") << false << true << QVariant(199) << "delay" << "199 ms" << kGreen << 1.0;
        QTest::newRow("200 ms yellow") << false << true << QVariant(200) << "delay" << "200 ms" << kYellow << 1.0;
        QTest::newRow("399 ms yellow") << false << true << QVariant(399) << "delay" << "399 ms" << kYellow << 1.0;
        QTest::newRow("400 ms orange") << false << true << QVariant(400) << "delay" << "400 ms" << kOrange << 1.0;
        QTest::newRow("2999 ms orange") << false << true << QVariant(2999) << "delay" << "2999 ms" << kOrange << 1.0;
        QTest::newRow("failed") << false << true << QVariant(-1) << "failed" << "—" << none << 0.4;
        QTest::newRow("not measured") << false << true << QVariant() << "ring" << "" << none << 1.0;
        QTest::newRow("chosen with a delay") << true << true << QVariant(150) << "check" << "" << none << 1.0;
        QTest::newRow("chosen and failed") << true << true << QVariant(-1) << "check" << "" << none << 0.4;
        QTest::newRow("chosen, disconnected") << true << false << QVariant(-1) << "check" << "" << none << 1.0;
        QTest::newRow("disconnected, failed earlier") << false << false << QVariant(-1) << "none" << "" << none << 1.0;
        QTest::newRow("disconnected, measured earlier") << false << false << QVariant(120) << "none" << "" << none << 1.0;
    }
    void rowEnd()
    {
        QFETCH(bool, selected);
        QFETCH(bool, showDelay);
        QFETCH(QVariant, delay);
        QFETCH(QString, trailing);
        QFETCH(QString, label);
        QFETCH(QColor, colour);
        QFETCH(qreal, opacity);

        QQuickItem *row = m_host->addPiece("LocationChoice { width: 400; y: 100; leading: \"🇩🇪\"; title: \"Germany (Frankfurt)\"; "
                                "subtitle: \"Frankfurt am Main\" }");
        QVERIFY(row);
        row->setProperty("selected", selected);
        row->setProperty("showDelay", showDelay);
        if (delay.isValid())
            row->setProperty("delay", delay);
        QCOMPARE(row->property("trailing").toString(), trailing);
        QCOMPARE(row->opacity(), opacity);

        QQuickItem *check = child(row, QStringLiteral("choiceCheck"));
        QQuickItem *ring = child(row, QStringLiteral("choiceProgress"));
        QQuickItem *delayLabel = child(row, QStringLiteral("choiceDelay"));
        QCOMPARE(check->isVisible(), trailing == QLatin1String("check"));
        QCOMPARE(ring->isVisible(), trailing == QLatin1String("ring"));
        QCOMPARE(ring->property("running").toBool(), trailing == QLatin1String("ring"));
        QCOMPARE(delayLabel->isVisible(), !label.isEmpty());
        if (!label.isEmpty())
            QCOMPARE(text(delayLabel), label);
        if (colour.isValid()) {
            QCOMPARE(delayLabel->property("color").value<QColor>(), colour);
            QVERIFY(delayLabel->property("font").value<QFont>().bold());
        }
        if (trailing == QLatin1String("check"))
            QCOMPARE(check->property("color").value<QColor>(), QColor(0x00, 0xC2, 0xA8));
    }

    // Disconnected: the demo locations grouped, titles with their qualifiers, the automatic entry first and
    // chosen; no delays, no dimming, no refresh action and no measurement, although delays are known.
    void disconnected()
    {
        NodePings *pings = m_host->context()->nodePings();
        const int runs = pings->generation();
        QVERIFY(openLocations(*m_host));
        QCOMPARE(choiceTags(*m_host), QStringList { QStringLiteral("") } + kGroupedTags);

        const QList<QQuickItem *> rows = choices(*m_host);
        QCOMPARE(rows[0]->objectName(), QStringLiteral("autoChoice"));
        QCOMPARE(rows[0]->property("leading").toString(), QStringLiteral("⚡"));
        QCOMPARE(rows[0]->property("title").toString(), QStringLiteral("Auto"));
        QCOMPARE(rows[0]->property("subtitle").toString(), QStringLiteral("Fastest node"));
        QCOMPARE(rows[0]->property("trailing").toString(), QStringLiteral("check"));
        QStringList titles;
        for (QQuickItem *row : rows.mid(1)) {
            titles << row->property("title").toString();
            QCOMPARE(row->property("trailing").toString(), QStringLiteral("none"));
            QCOMPARE(row->opacity(), 1.0);
        }
        QCOMPARE(titles,
            QStringList({ "Germany (Frankfurt)", "Germany (Berlin)", "Netherlands", "Finland", "USA (New York)",
                "USA (Los Angeles)", "Turkey", "Kazakhstan" }));
        QQuickItem *frankfurt = choice(*m_host, QStringLiteral("de-frankfurt"));
        QCOMPARE(frankfurt->property("leading").toString(), QStringLiteral("🇩🇪"));
        QCOMPARE(text(child(frankfurt, QStringLiteral("choiceSubtitle"))), QStringLiteral("Frankfurt am Main"));
        QCOMPARE(accessibleName(frankfurt), QStringLiteral("Germany (Frankfurt), Frankfurt am Main"));
        // No city: no second line. No flag from the backend: the globe.
        QVERIFY(!child(choice(*m_host, QStringLiteral("tr-istanbul")), QStringLiteral("choiceSubtitle"))->isVisible());
        QCOMPARE(choice(*m_host, QStringLiteral("kz-almaty"))->property("leading").toString(), QStringLiteral("🌐"));

        QVERIFY(!m_host->find(QStringLiteral("refreshPingsButton"))->isVisible());
        QVERIFY(!m_host->find(QStringLiteral("noLocationsHint"))->isVisible());
        QTest::qWait(100);
        QCOMPARE(pings->generation(), runs);
    }

    // The texts in the three languages, switched while the screen is open.
    void languages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts"); // title, automatic entry, its subtitle, back
        QTest::newRow("en") << "en" << QStringList { "Location", "Auto", "Fastest node", "Back", "Refresh ping" };
        QTest::newRow("ru") << "ru" << QStringList { "Локация", "Авто", "Самая быстрая нода", "Назад", "Обновить пинг" };
        QTest::newRow("zh") << "zh" << QStringList { "位置", "自动", "最快节点", "返回", "刷新延迟" };
    }
    void languages()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        QVERIFY(openLocations(*m_host));
        m_host->context()->localization()->setLocale(language);
        QQuickItem *screen = m_host->currentScreen();
        QQuickItem *autoChoice = m_host->find(QStringLiteral("autoChoice"));
        QCOMPARE(autoChoice->property("title").toString(), texts[1]);
        QCOMPARE(autoChoice->property("subtitle").toString(), texts[2]);
        QCOMPARE(accessibleName(autoChoice), texts[1] + QStringLiteral(", ") + texts[2]);
        QCOMPARE(accessibleName(m_host->find(QStringLiteral("backButton"))), texts[3]);
        bool titleFound = false;
        QList<QQuickItem *> all;
        collect(screen->property("header").value<QQuickItem *>(), all);
        for (QQuickItem *item : all)
            titleFound = titleFound || text(item) == texts[0];
        QVERIFY2(titleFound, "the title bar does not show the title");
        // The refresh action's name follows the language; its tooltip is Russian in every language.
        QQuickItem *refresh = m_host->find(QStringLiteral("refreshPingsButton"));
        QCOMPARE(accessibleName(refresh), texts[4]);
        QQmlExpression toolTip(qmlContext(refresh), refresh, QStringLiteral("ToolTip.text"));
        QCOMPARE(toolTip.evaluate().toString(), QStringLiteral("Обновить пинг"));
    }

    // The automatic entry's symbol draws in colour like the flags beside it (an emoji, not a grey text glyph).
    void automaticSymbolInColour()
    {
        if (runningUnderWine())
            QSKIP(kWineFonts);
        QVERIFY(openLocations(*m_host));
        QQuickItem *leading = child(m_host->find(QStringLiteral("autoChoice")), QStringLiteral("choiceLeading"));
        QVERIFY(leading);
        const QRect area = leading->mapRectToScene(QRectF(0, 0, leading->width(), leading->height())).toAlignedRect();
        int coloured = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage image = m_host->window()->grabWindow().copy(area);
                coloured = 0;
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        coloured += c.hsvSaturation() > 150 && c.value() > 150 ? 1 : 0;
                    }
                }
                return coloured > 30;
            }(),
            2000);
    }

    // From the keyboard: Tab down a list longer than the window keeps the focused row in view; Escape and
    // Alt+Left go back to the home screen.
    void keyboard()
    {
        m_host->window()->resize(360, 640);
        QQuickItem *tile = m_host->find(QStringLiteral("locationTile"));
        QTRY_VERIFY(tile->mapToScene(QPointF(0, tile->height())).y() <= 640);
        QVERIFY(openLocations(*m_host));
        const QList<QQuickItem *> rows = choices(*m_host);
        QCOMPARE(rows.size(), 1 + kDemoTags.size());
        QQuickItem *list = m_host->find(QStringLiteral("locationsList"));
        const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        for (int i = 0; i < 30 && m_host->window()->activeFocusItem() != rows.last(); ++i) {
            QTest::keyClick(m_host->window(), Qt::Key_Tab);
            QQuickItem *focused = m_host->window()->activeFocusItem();
            if (!rows.contains(focused))
                continue;
            QTRY_VERIFY2(view.contains(focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()))),
                qPrintable(focused->objectName()));
        }
        QCOMPARE(m_host->window()->activeFocusItem(), rows.last());
        QVERIFY(!view.contains(rows.first()->mapRectToScene(QRectF(0, 0, rows.first()->width(), rows.first()->height()))));

        QTest::keyClick(m_host->window(), Qt::Key_Escape);
        QVERIFY(m_host->waitForScreen(QStringLiteral("HomeScreen")));
        QVERIFY(openLocations(*m_host));
        QTest::keyClick(m_host->window(), Qt::Key_Left, Qt::AltModifier);
        QVERIFY(m_host->waitForScreen(QStringLiteral("HomeScreen")));
        QCOMPARE(m_host->stackDepth(), 1);
    }

    // Every pick reaches the controller and closes the screen at once, the already chosen entry included.
    void picksReachTheController()
    {
        SelectedLocation *selected = m_host->context()->selectedLocation();
        QSignalSpy changes(selected, &SelectedLocation::changed);

        QVERIFY(openLocations(*m_host));
        m_host->click(choice(*m_host, QStringLiteral("de-berlin")));
        QVERIFY(m_host->waitForScreen(QStringLiteral("HomeScreen")));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(selected->tag(), QStringLiteral("de-berlin"));
        QCOMPARE(m_host->stackDepth(), 1);

        QVERIFY(openLocations(*m_host));
        QCOMPARE(choice(*m_host, QStringLiteral("de-berlin"))->property("trailing").toString(), QStringLiteral("check"));
        QCOMPARE(m_host->find(QStringLiteral("autoChoice"))->property("trailing").toString(), QStringLiteral("none"));
        m_host->click(choice(*m_host, QStringLiteral("de-berlin")));
        QVERIFY(m_host->waitForScreen(QStringLiteral("HomeScreen")));
        QCOMPARE(changes.size(), 2);
        QCOMPARE(selected->tag(), QStringLiteral("de-berlin"));

        // By keyboard: the automatic entry is reachable and picked with the space bar.
        QVERIFY(openLocations(*m_host));
        QQuickItem *autoChoice = m_host->find(QStringLiteral("autoChoice"));
        autoChoice->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_host->window(), Qt::Key_Space);
        QVERIFY(m_host->waitForScreen(QStringLiteral("HomeScreen")));
        QCOMPARE(changes.size(), 3);
        QVERIFY(selected->isAutomatic());
    }

    // While connected: one measurement per opening, after the first frame, with the grouped tags; the delays
    // arrive node by node with their colours; failed nodes are dimmed; the refresh action measures again,
    // and of two quick refreshes only the second run's answers count. A pick while connected switches the
    // running tunnel. Leaving `connected` hides every delay again.
    void connectedDelays()
    {
        qputenv("FAKE_CORE_DELAYS", kCoreDelays);
        ClientFixture client({ .withCore = true, .timing = testTiming() });
        QVERIFY(showHome(client));
        NodePings *pings = client.context()->nodePings();
        QSignalSpy published(pings, &NodePings::delaysChanged);
        QList<QVariantMap> snapshots;
        QObject recording; // ends the recording before `snapshots` goes
        QObject::connect(pings, &NodePings::delaysChanged, &recording, [&] { snapshots << pings->delays(); });
        const int before = pings->generation();

        // Opened before the tunnel is up: the measurement starts once it is.
        QVERIFY(openLocations(client));
        QVERIFY(!client.find(QStringLiteral("refreshPingsButton"))->isVisible());
        QVERIFY(connect(client));
        QTRY_COMPARE(pings->generation(), before + 1);
        QVERIFY(client.find(QStringLiteral("refreshPingsButton"))->isVisible());
        QCOMPARE(choice(client, QStringLiteral("kz-almaty"))->property("trailing").toString(), QStringLiteral("ring"));
        // The delays arrive node by node: the quick ones are published while the slow one is still out.
        QTRY_COMPARE_WITH_TIMEOUT(pings->delayMap().size(), kGroupedTags.size(), 8000);
        const bool quickBeforeSlow = std::any_of(snapshots.cbegin(), snapshots.cend(), [](const QVariantMap &map) {
            return map.value(QStringLiteral("de-frankfurt")) == 199 && !map.contains(QStringLiteral("kz-almaty"));
        });
        QVERIFY(quickBeforeSlow);

        const struct
        {
            QString tag;
            QString label;
            QColor colour;
        } expected[] = {
            { "de-frankfurt", "199 ms", kGreen },
            { "nl-amsterdam", "200 ms", kYellow },
            { "de-berlin", "399 ms", kYellow },
            { "fi-helsinki", "400 ms", kOrange },
            { "us-los-angeles", "50 ms", kGreen },
            { "kz-almaty", "2500 ms", kOrange },
            { "us-new-york", "—", QColor() },
            { "tr-istanbul", "—", QColor() },
        };
        for (const auto &row : expected) {
            QQuickItem *item = choice(client, row.tag);
            QQuickItem *label = child(item, QStringLiteral("choiceDelay"));
            QVERIFY2(label->isVisible(), qPrintable(row.tag));
            QCOMPARE(text(label), row.label);
            if (row.colour.isValid())
                QCOMPARE(label->property("color").value<QColor>(), row.colour);
            QCOMPARE(item->opacity(), row.colour.isValid() ? 1.0 : 0.4);
        }
        QCOMPARE(accessibleName(choice(client, QStringLiteral("de-frankfurt"))),
            QStringLiteral("Germany (Frankfurt), Frankfurt am Main, 199 ms"));
        // The automatic entry never shows a delay; it is the current choice.
        QCOMPARE(client.find(QStringLiteral("autoChoice"))->property("trailing").toString(), QStringLiteral("check"));

        // Every published map came from the one run, and nothing more is measured while the screen stays.
        QCOMPARE(published.size(), 1 + kGroupedTags.size());
        QTest::qWait(100);
        QCOMPARE(pings->generation(), before + 1);

        // Two quick refreshes: the map is cleared twice and filled by the second run only. A press can let the
        // first run's quickest answers in before the second one (Qt 6.8's test clicks handle pending events);
        // from the second press on, only the second run's count.
        published.clear();
        QQuickItem *refresh = client.find(QStringLiteral("refreshPingsButton"));
        QCOMPARE(accessibleName(refresh), QStringLiteral("Refresh ping"));
        client.click(refresh);
        QVERIFY(!published.isEmpty());
        const qsizetype beforeSecond = published.size();
        client.click(refresh);
        QCOMPARE(pings->generation(), before + 3);
        QCOMPARE(choice(client, QStringLiteral("de-frankfurt"))->property("trailing").toString(), QStringLiteral("ring"));
        QTRY_COMPARE_WITH_TIMEOUT(pings->delayMap().size(), kGroupedTags.size(), 8000);
        QTest::qWait(300); // the first run's answers have all come back by now and were dropped
        QCOMPARE(published.size() - beforeSecond, 1 + kGroupedTags.size());
        QCOMPARE(pings->delayMap().value(QStringLiteral("nl-amsterdam")), 200);

        // A pick while connected: the screen closes at once and the controller switches the tunnel.
        QSignalSpy stages(client.context()->vpnController(), &VpnController::statusChanged);
        client.click(choice(client, QStringLiteral("us-new-york")));
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QVERIFY(!stages.isEmpty());
        QTRY_COMPARE(client.context()->vpnController()->stage(), VpnStage::connected);

        // Reopened: a new measurement; the chosen node failed its test, so it keeps its check mark and is dimmed.
        QVERIFY(openLocations(client));
        QTRY_COMPARE(pings->generation(), before + 4);
        QTRY_COMPARE(pings->delay(QStringLiteral("us-new-york")), std::optional<int>(-1));
        QQuickItem *newYork = choice(client, QStringLiteral("us-new-york"));
        QCOMPARE(newYork->property("trailing").toString(), QStringLiteral("check"));
        QCOMPARE(newYork->opacity(), 0.4);

        // Disconnected with the screen open: no delays, no dimming, no refresh action; the map stays.
        client.context()->vpnController()->requestDisconnect();
        QTRY_COMPARE(client.context()->vpnController()->stage(), VpnStage::disconnected);
        QVERIFY(!client.find(QStringLiteral("refreshPingsButton"))->isVisible());
        for (QQuickItem *row : choices(client)) {
            QVERIFY(row->property("trailing").toString() == QLatin1String("none")
                || row->property("trailing").toString() == QLatin1String("check"));
            QCOMPARE(row->opacity(), 1.0);
        }
        QCOMPARE(pings->delayMap().size(), kGroupedTags.size());
        qunsetenv("FAKE_CORE_DELAYS");
    }

    // Without locations: the automatic entry and the grey hint, and no measurement even while connected
    // (what a configuration served from the stored copy looks like).
    void noLocations()
    {
        ClientFixture client({ .language = QStringLiteral("ru"), .withCore = true, .timing = testTiming() });
        QVERIFY(client.backend.start());
        ordered_json answer = client.backend.demoAnswer(QStringLiteral("/app/config"));
        answer["locations"] = ordered_json::array();
        QVERIFY(client.backend.script({ { "/app/config", { { "status", 200 }, { "body", answer } } } }));
        QVERIFY(showHome(client));
        QVERIFY(connect(client));
        const int runs = client.context()->nodePings()->generation();

        QVERIFY(openLocations(client));
        QCOMPARE(choiceTags(client), QStringList { QString() });
        QQuickItem *hint = client.find(QStringLiteral("noLocationsHint"));
        QVERIFY(hint->isVisible());
        QCOMPARE(text(hint), QStringLiteral("Список локаций появится после загрузки конфига."));
        QCOMPARE(accessibleName(hint), text(hint));
        QVERIFY(client.find(QStringLiteral("refreshPingsButton"))->isVisible());
        QTest::qWait(150);
        QCOMPARE(client.context()->nodePings()->generation(), runs);
    }

    // The three forms: a ring while nothing has loaded yet, the Russian error line after a failure, and the
    // earlier form kept while a refresh is under way.
    void loadingAndFailedForms()
    {
        ClientFixture client({ .timing = testTiming() });
        QVERIFY(client.backend.start());
        QVERIFY(client.backend.script({ { "/app/config", { { "delay_ms", 2000 }, { "times", 1 } } } }));
        client.signIn();
        QVERIFY(client.start());
        QVERIFY(client.waitForScreen(QStringLiteral("HomeScreen")));
        QVERIFY(openLocations(client));
        QVERIFY(client.find(QStringLiteral("locationsProgress"))->isVisible());
        QVERIFY(!client.find(QStringLiteral("locationsList"))->isVisible());
        QVERIFY(!client.find(QStringLiteral("locationsError"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(client.find(QStringLiteral("locationsList"))->isVisible(), 5000);
        QVERIFY(!client.find(QStringLiteral("locationsProgress"))->isVisible());

        // A refresh under way keeps the list.
        QVERIFY(client.backend.script({ { "/app/config", { { "delay_ms", 400 }, { "status", 401 }, { "times", 1 } } } }));
        client.context()->config()->reload();
        QVERIFY(client.context()->config()->refreshing());
        QTest::qWait(100);
        QVERIFY(client.find(QStringLiteral("locationsList"))->isVisible());
        QVERIFY(!client.find(QStringLiteral("locationsProgress"))->isVisible());
        QCOMPARE(choiceTags(client).size(), 1 + kGroupedTags.size());

        // Its failure replaces the list by the error line, in the interface language, again in the new one
        // when the language changes.
        QQuickItem *error = client.find(QStringLiteral("locationsError"));
        QTRY_VERIFY(error->isVisible());
        QVERIFY(!client.find(QStringLiteral("locationsList"))->isVisible());
        QCOMPARE(client.context()->config()->error(), Outcome(Outcome::Code::sessionInvalid));
        QCOMPARE(text(error), QStringLiteral("Error: Your session is no longer valid, please sign in again"));
        client.context()->localization()->setLocale(QStringLiteral("ru"));
        QCOMPARE(text(error), QStringLiteral("Ошибка: Сессия недействительна, войдите снова"));
        client.context()->localization()->setLocale(QString());
        QCOMPARE(accessibleName(error), text(error));
        QVERIFY(!client.find(QStringLiteral("refreshPingsButton"))->isVisible());

        // And the next success brings the list back.
        client.context()->config()->reload();
        QTRY_VERIFY(client.find(QStringLiteral("locationsList"))->isVisible());
        QVERIFY(!error->isVisible());
    }
};

VARAZOZ_TEST_MAIN(TestLocationsScreen)
#include "tst_locations_screen.moc"
