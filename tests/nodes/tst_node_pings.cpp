// Node delays against the stand-in core as a real process: every request of a run in flight at once, one
// published map per answer, -1 for failures, and a newer run dropping an older run's answers.

#include "clash_api_service.h"
#include "fake_core_process.h"
#include "loopback_peers.h"
#include "node_pings.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace varazoz;
using namespace varazoz::test;

namespace {

ClashApiService::Options optionsFor(quint16 port)
{
    ClashApiService::Options options;
    options.controller = { QStringLiteral("127.0.0.1"), port, kSecret };
    return options;
}

using DelayMap = QMap<QString, int>;

} // namespace

class TestNodePings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // 30 nodes whose delay answers each take 500 ms. Six at a time would take five rounds; all at once, the
    // run takes about one answer time, and every request has reached the core before the first answer.
    void everyRequestOfARunIsInFlightAtOnce()
    {
        constexpr int kNodes = 30;
        constexpr int kAnswerMs = 500;
        QStringList nodes;
        for (int i = 0; i < kNodes; ++i)
            nodes << QStringLiteral("node %1").arg(i);
        FakeCore core({ { QStringLiteral("FAKE_CORE_DELAY_ANSWER_MS"), QString::number(kAnswerMs) },
                          { QStringLiteral("FAKE_CORE_DELAYS"), QStringLiteral(R"({"node 3":7,"node 5":"503"})") } },
            configWithNodes(nodes));
        QVERIFY(core.start());
        ClashApiService api(optionsFor(core.port()));
        NodePings pings(&api);

        qsizetype requestsAtFirstAnswer = -1;
        QList<DelayMap> published;
        connect(&pings, &NodePings::delaysChanged, this, [&] {
            published << pings.delayMap();
            if (requestsAtFirstAnswer < 0 && !pings.delayMap().isEmpty())
                requestsAtFirstAnswer = core.countRequests(QStringLiteral("/delay?"));
        });

        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(pings.pingAll(nodes));
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(requestsAtFirstAnswer, qsizetype(kNodes));
        QVERIFY2(elapsed < 3 * kAnswerMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));

        // The empty map first, then one map per answer, each one entry larger.
        QCOMPARE(published.size(), 1 + kNodes);
        for (qsizetype i = 0; i < published.size(); ++i)
            QCOMPARE(published.at(i).size(), i);
        const DelayMap &last = published.last();
        for (const QString &node : nodes) {
            const int expected = node == QLatin1String("node 3") ? 7 : node == QLatin1String("node 5") ? -1 : 50;
            QCOMPARE(last.value(node, -99), expected);
        }
    }

    void failedMeasurementsAreMinusOne()
    {
        const QStringList nodes { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
        FakeCore core({ { QStringLiteral("FAKE_CORE_DELAYS"), QStringLiteral(R"({"a":"503","b":"504","c":15})") } },
            configWithNodes(nodes));
        QVERIFY(core.start());
        ClashApiService api(optionsFor(core.port()));
        NodePings pings(&api);

        QCoro::waitFor(pings.pingAll(
            { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("not in the core") }));
        const DelayMap expected { { QStringLiteral("a"), -1 }, { QStringLiteral("b"), -1 }, { QStringLiteral("c"), 15 },
            { QStringLiteral("not in the core"), -1 } };
        QCOMPARE(pings.delayMap(), expected);
        QCOMPARE(pings.delayOf(QStringLiteral("c")), QVariant(15));
        QCOMPARE(pings.delayOf(QStringLiteral("b")), QVariant(-1));
        QVERIFY(!pings.delayOf(QStringLiteral("never measured")).isValid());
        // As the screens see it.
        QQmlEngine engine;
        QQmlExpression expression(engine.rootContext(), &pings,
            QStringLiteral("[delays['c'], delays['b'], delayOf('c'), delayOf('never measured'), "
                           "delays['never measured']].map(String).join(',')"));
        QCOMPARE(expression.evaluate().toString(), QStringLiteral("15,-1,15,undefined,undefined"));

        // With the core gone, every node fails.
        ClashApiService down(optionsFor(test::refusedPort()));
        NodePings downPings(&down);
        QCoro::waitFor(downPings.pingAll(nodes));
        QCOMPARE(downPings.delayMap(),
            (DelayMap { { QStringLiteral("a"), -1 }, { QStringLiteral("b"), -1 }, { QStringLiteral("c"), -1 } }));
    }

    // The first run's fast node has answered and its slow node is still out when the second run starts:
    // the map is cleared at once, and the slow answer that arrives later changes nothing.
    void aNewerRunDropsTheOlderRunsAnswers()
    {
        const QStringList nodes { QStringLiteral("fast"), QStringLiteral("slow"), QStringLiteral("c"),
            QStringLiteral("d") };
        FakeCore core(
            { { QStringLiteral("FAKE_CORE_DELAYS"), QStringLiteral(R"({"fast":20,"slow":400,"c":600,"d":30})") } },
            configWithNodes(nodes));
        QVERIFY(core.start());
        ClashApiService api(optionsFor(core.port()));
        NodePings pings(&api);

        QCoro::Task<> first = pings.pingAll({ QStringLiteral("fast"), QStringLiteral("slow") });
        QTRY_VERIFY_WITH_TIMEOUT(pings.delay(QStringLiteral("fast")).has_value(), 2000);
        QVERIFY(!pings.delay(QStringLiteral("slow")).has_value());

        QList<DelayMap> published;
        connect(&pings, &NodePings::delaysChanged, this, [&] { published << pings.delayMap(); });
        QCoro::Task<> second = pings.pingAll({ QStringLiteral("c"), QStringLiteral("d") });
        QVERIFY(pings.delayMap().isEmpty());

        QCoro::waitFor(second);
        QCoro::waitFor(first); // completes too; its late answer was dropped
        QCOMPARE(core.countRequests(QStringLiteral("/proxies/slow/delay")), 1);
        QCOMPARE(published.size(), 3);
        QCOMPARE(published.at(0), DelayMap());
        QCOMPARE(published.at(1), (DelayMap { { QStringLiteral("d"), 30 } }));
        QCOMPARE(published.at(2), (DelayMap { { QStringLiteral("c"), 600 }, { QStringLiteral("d"), 30 } }));
    }

    void anEmptyListClearsTheMapAndCompletesAtOnce()
    {
        test::ScriptedPeer peer;
        peer.pieces = { "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"delay\":0}" };
        ClashApiService api(optionsFor(peer.port()));
        NodePings pings(&api);
        QCoro::waitFor(pings.pingAll({ QStringLiteral("x") }));
        QCOMPARE(pings.delayMap(), (DelayMap { { QStringLiteral("x"), 0 } })); // 0 is a delay, not a failure

        QSignalSpy changes(&pings, &NodePings::delaysChanged);
        QCoro::Task<> run = pings.pingAll({});
        QVERIFY(run.isReady());
        QCOMPARE(changes.size(), 1);
        QVERIFY(pings.delayMap().isEmpty());
        QVERIFY(pings.delays().isEmpty());
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestNodePings)
#include "tst_node_pings.moc"
