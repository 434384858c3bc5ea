// The automatic node against the stand-in core as a real process: polling exactly while connected on the
// automatic choice and shown, the configuration's own location objects, placeholders, and answers of a poll
// that arrive after polling stopped.

#include "auto_node_notifier.h"
#include "clash_api_service.h"
#include "fake_core_process.h"
#include "loopback_peers.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace varazoz;
using namespace varazoz::test;

namespace {

const QString kPolls = QStringLiteral("GET /proxies ");

QList<ServerLocation> configuredLocations()
{
    return { ServerLocation(kFrankfurt, QStringLiteral("Germany"), QStringLiteral("Frankfurt"), QStringLiteral("🇩🇪")),
        ServerLocation(kWest, QStringLiteral("USA (West)"), QStringLiteral("Seattle"), QStringLiteral("🇺🇸")) };
}

// The automatic groups use `node` from the core's start on.
QMap<QString, QString> nowFromStart(const QString &node)
{
    return { { QStringLiteral("FAKE_CORE_URLTEST_SCHEDULE"), QStringLiteral(R"([[0,"%1"]])").arg(node) } };
}

struct Fixture
{
    explicit Fixture(QMap<QString, QString> env)
        : core(std::move(env))
    { }

    // Starts the core and creates the notifier, not connected, on the automatic choice.
    bool start(milliseconds pollInterval, QList<ServerLocation> locations = configuredLocations())
    {
        if (!core.start())
            return false;
        ClashApiService::Options options;
        options.controller = { QStringLiteral("127.0.0.1"), quint16(core.baseUrl().port()), kSecret };
        api = std::make_unique<ClashApiService>(options);
        AutoNodeNotifier::Dependencies deps;
        deps.api = api.get();
        deps.locations = [locations] { return locations; };
        deps.timing.autoNodePoll = pollInterval;
        notifier = std::make_unique<AutoNodeNotifier>(deps);
        QObject::connect(notifier.get(), &AutoNodeNotifier::locationChanged, [this] { ++notifications; });
        return true;
    }

    qsizetype polls() const { return core.countRequests(kPolls); }
    QString publishedTag() const { return notifier->location() ? notifier->location()->tag() : QString(); }

    FakeCore core;
    std::unique_ptr<ClashApiService> api;
    std::unique_ptr<AutoNodeNotifier> notifier;
    int notifications = 0; // of a changed location: what the screens redraw on
};

bool sameLocation(const ServerLocation &a, const ServerLocation &b)
{
    return a.tag() == b.tag() && a.country() == b.country() && a.city() == b.city() && a.flag() == b.flag();
}

} // namespace

class TestAutoNodeNotifier : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A poll interval far beyond the test: every request the core sees is one of the immediate polls.
    void pollsAtOnceExactlyWhenConnectedOnTheAutomaticChoice()
    {
        Fixture f(nowFromStart(kWest));
        QVERIFY(f.start(60000ms));
        QTest::qWait(100);
        QCOMPARE(f.polls(), 0);
        QVERIFY(!f.notifier->hasLocation());

        // What the screens bind to: the location, or nothing.
        QQmlEngine engine;
        const auto shown = [&] {
            QQmlExpression expression(engine.rootContext(), f.notifier.get(),
                QStringLiteral("location ? location.flag + ' ' + location.country : 'none'"));
            return expression.evaluate().toString();
        };
        QCOMPARE(shown(), QStringLiteral("none"));

        f.notifier->setConnected(true);
        QVERIFY(f.notifier->isPolling());
        QTRY_COMPARE_WITH_TIMEOUT(f.publishedTag(), kWest, 2000);
        QCOMPARE(f.polls(), 1);
        // The very location of the configuration's list, not a placeholder.
        QVERIFY(sameLocation(*f.notifier->location(), configuredLocations().at(1)));
        QCOMPARE(shown(), QStringLiteral("🇺🇸 USA (West)"));

        // Choosing a location publishes none at once and stops polling.
        f.notifier->setSelectedLocation(configuredLocations().at(0));
        QVERIFY(!f.notifier->hasLocation());
        QVERIFY(!f.notifier->isPolling());
        QCOMPARE(shown(), QStringLiteral("none"));

        // Back to the automatic choice: polled again at once.
        f.notifier->setSelectedLocation(std::nullopt);
        QVERIFY(f.notifier->isPolling());
        QTRY_COMPARE_WITH_TIMEOUT(f.publishedTag(), kWest, 2000);
        QCOMPARE(f.polls(), 2);

        // Leaving `connected` publishes none and stops polling; only a change of that fact restarts.
        f.notifier->setConnected(false);
        QVERIFY(!f.notifier->hasLocation());
        QVERIFY(!f.notifier->isPolling());
        f.notifier->setConnected(false);
        f.notifier->setConnected(true);
        f.notifier->setConnected(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.publishedTag(), kWest, 2000);
        QTest::qWait(100);
        QCOMPARE(f.polls(), 3);

        // Not connected, a chosen location or a restored automatic choice start nothing.
        f.notifier->setConnected(false);
        f.notifier->setSelectedLocation(configuredLocations().at(0));
        f.notifier->setSelectedLocation(std::nullopt);
        QTest::qWait(150);
        QCOMPARE(f.polls(), 3);
        QVERIFY(!f.notifier->hasLocation());
    }

    // While polling, the published value follows the automatic group; a location of the list published
    // again is no change and asks for no frame.
    void followsTheAutomaticGroupEveryInterval()
    {
        Fixture f({ { QStringLiteral("FAKE_CORE_URLTEST_SCHEDULE"),
            QStringLiteral(R"([[0,"%1"],[500,"%2"]])").arg(kFrankfurt, kWest) } });
        QVERIFY(f.start(50ms));
        QSignalSpy changes(f.notifier.get(), &AutoNodeNotifier::locationChanged);
        QStringList seen;
        connect(f.notifier.get(), &AutoNodeNotifier::locationChanged, this, [&] { seen << f.publishedTag(); });

        f.notifier->setConnected(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.publishedTag(), kWest, 3000);
        QTest::qWait(200);
        QCOMPARE(seen, (QStringList { kFrankfurt, kWest }));
        QVERIFY2(f.polls() >= 6, qPrintable(QString::number(f.polls()))); // unchanged answers notify nothing

        // Stops with the stage.
        f.notifier->setConnected(false);
        QCOMPARE(seen.last(), QString());
        QTest::qWait(100);
        const qsizetype stopped = f.polls();
        QTest::qWait(200);
        QCOMPARE(f.polls(), stopped);
    }

    // Polling follows whether anything shows the location: hidden, no request at all and the last value
    // kept; shown again, a poll at once (well before the interval), then every interval.
    void pollsOnlyWhileShown()
    {
        Fixture f({ { QStringLiteral("FAKE_CORE_URLTEST_SCHEDULE"),
            QStringLiteral(R"([[0,"%1"],[1000,"%2"]])").arg(kFrankfurt, kWest) } });
        QVERIFY(f.start(50ms));
        QElapsedTimer sinceStart;
        sinceStart.start();
        f.notifier->setConnected(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.publishedTag(), kFrankfurt, 2000);

        f.notifier->setShown(false);
        QVERIFY(!f.notifier->isPolling());
        QTest::qWait(100); // a poll that was under way has answered
        const qsizetype hidden = f.polls();
        QTest::qWait(std::max<qint64>(300, 1100 - sinceStart.elapsed())); // the group moves on meanwhile
        QCOMPARE(f.polls(), hidden);
        QCOMPARE(f.publishedTag(), kFrankfurt);

        f.notifier->setShown(true);
        QVERIFY(f.notifier->isPolling());
        QTRY_COMPARE_WITH_TIMEOUT(f.publishedTag(), kWest, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(f.polls() >= hidden + 3, 2000);

        // Losing the connection while hidden publishes none; connecting while hidden asks nothing until shown.
        f.notifier->setShown(false);
        f.notifier->setConnected(false);
        QVERIFY(!f.notifier->hasLocation());
        f.notifier->setConnected(true);
        QVERIFY(!f.notifier->isPolling());
        QTest::qWait(100);
        const qsizetype reconnected = f.polls();
        QTest::qWait(200);
        QCOMPARE(f.polls(), reconnected);
        QVERIFY(!f.notifier->hasLocation());
    }

    // Created hidden and connected, as a client started in the tray with auto-connect: the first request is
    // the one that showing the window makes, at once and not an interval later.
    void showingPollsAtOnce()
    {
        Fixture f(nowFromStart(kWest));
        QVERIFY(f.start(60000ms));
        f.notifier->setShown(false);
        f.notifier->setConnected(true);
        f.notifier->setSelectedLocation(std::nullopt);
        QTest::qWait(150);
        QCOMPARE(f.polls(), 0);
        QVERIFY(!f.notifier->hasLocation());

        f.notifier->setShown(true);
        f.notifier->setShown(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.publishedTag(), kWest, 2000);
        QCOMPARE(f.polls(), 1);
        QCOMPARE(f.notifications, 1);

        // With a location chosen, showing starts nothing.
        f.notifier->setSelectedLocation(configuredLocations().at(0));
        f.notifier->setShown(false);
        f.notifier->setShown(true);
        QTest::qWait(150);
        QCOMPARE(f.polls(), 1);
        QVERIFY(!f.notifier->isPolling());
    }

    void placeholderForATagOutsideTheList_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("configLoaded");
        QTest::newRow("node not among the locations") << kPlain << true;
        QTest::newRow("configuration not loaded") << kWest << false;
    }
    void placeholderForATagOutsideTheList()
    {
        QFETCH(QString, node);
        QFETCH(bool, configLoaded);
        Fixture f(nowFromStart(node));
        QVERIFY(f.start(60000ms, configLoaded ? configuredLocations() : QList<ServerLocation>()));
        f.notifier->setConnected(true);
        QTRY_VERIFY_WITH_TIMEOUT(f.notifier->hasLocation(), 2000);
        const ServerLocation location = *f.notifier->location();
        QCOMPARE(location.tag(), node);
        QCOMPARE(location.country(), node);
        QCOMPARE(location.city(), QString());
        QCOMPARE(location.flag(), QStringLiteral("🌐"));
        QCOMPARE(f.notifications, 1);
    }

    // When the current node cannot be learned the value becomes none again.
    void noneWhenTheCurrentNodeCannotBeLearned()
    {
        Fixture f(
            { { QStringLiteral("FAKE_CORE_URLTEST_SCHEDULE"), QStringLiteral(R"([[0,"%1"],[400,""]])").arg(kWest) } });
        QVERIFY(f.start(50ms));
        f.notifier->setConnected(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.publishedTag(), kWest, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!f.notifier->hasLocation(), 2000); // empty `now`
        QVERIFY(f.notifier->isPolling());

        // A controller that closes every connection without an answer.
        test::ScriptedPeer mute;
        AutoNodeNotifier::Dependencies deps;
        ClashApiService::Options options;
        options.controller.port = mute.port();
        ClashApiService down(options);
        deps.api = &down;
        deps.connected = true; // created while connected: starts polling by itself
        deps.timing.autoNodePoll = 60000ms;
        AutoNodeNotifier notifier(deps);
        QSignalSpy changes(&notifier, &AutoNodeNotifier::locationChanged);
        QVERIFY(notifier.isPolling());
        QTRY_COMPARE(mute.requests.size(), 1); // it did ask
        QTest::qWait(200); // the failed poll has ended: none, as before, so no notification
        QVERIFY(!notifier.hasLocation());
        QCOMPARE(changes.size(), 0);
        QCOMPARE(mute.requests.size(), 1);
    }

    // The controller answers after 300 ms; polling stops 50 ms into the first poll. Its answer publishes
    // nothing: a location published then would stay on screen for a state that has passed.
    void anAnswerAfterPollingStoppedIsDropped_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stage left connected") << "disconnected";
        QTest::newRow("location chosen") << "chosen";
        QTest::newRow("disposed") << "disposed";
        QTest::newRow("destroyed") << "destroyed";
    }
    void anAnswerAfterPollingStoppedIsDropped()
    {
        QFETCH(QString, how);
        QMap<QString, QString> env = nowFromStart(kWest);
        env.insert(QStringLiteral("FAKE_CORE_SLOW_MS"), QStringLiteral("300"));
        Fixture f(env);
        QVERIFY(f.start(60000ms));
        f.notifier->setConnected(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.polls(), 1, 2000);
        QSignalSpy changes(f.notifier.get(), &AutoNodeNotifier::locationChanged);
        if (how == QLatin1String("disconnected"))
            f.notifier->setConnected(false);
        else if (how == QLatin1String("chosen"))
            f.notifier->setSelectedLocation(configuredLocations().at(0));
        else if (how == QLatin1String("disposed"))
            f.notifier->dispose();
        else
            f.notifier.reset();

        const int notifiedBefore = f.notifications;
        QTest::qWait(600);
        QCOMPARE(f.notifications, notifiedBefore);
        if (f.notifier) {
            QVERIFY(!f.notifier->hasLocation());
            QVERIFY(!f.notifier->isPolling());
            QCOMPARE(changes.size(), 0);
        }
    }

    void resolveLocation_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("fromList");
        QTest::addColumn<QString>("country");
        QTest::newRow("listed") << kWest << true << "USA (West)";
        QTest::newRow("case differs") << kWest.toUpper() << false << kWest.toUpper();
        QTest::newRow("not listed") << "elsewhere" << false << "elsewhere";
    }
    void resolveLocation()
    {
        QFETCH(QString, tag);
        QList<ServerLocation> locations = configuredLocations();
        // A second location with the same tag: the first one wins.
        locations << ServerLocation(kWest, QStringLiteral("Duplicate"), QString());
        bool fromList = false;
        const ServerLocation location = varazoz::resolveLocation(tag, locations, &fromList);
        QTEST(fromList, "fromList");
        QTEST(location.country(), "country");
        QCOMPARE(location.tag(), tag);
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestAutoNodeNotifier)
#include "tst_auto_node_notifier.moc"
