// The controller API client against the stand-in core as a real process (names that need encoding, the
// secret, switching, delays, the automatic group's node, failures within their time-outs), and against a
// scripted peer for answer shapes the stand-in never produces.

#include "clash_api_service.h"
#include "fake_core_process.h"
#include "loopback_peers.h"
#include "test_main.h"
#include "wine.h"

#include <QElapsedTimer>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace varazoz;
using namespace varazoz::test;
using Json = nlohmann::ordered_json;

namespace {

// Builds the default timing scaled by 10. Every test that passes no timing of its own gets it
// through optionsFor, so its failures end within the short time-outs noted here.
Timing shrunkenTiming()
{
    Timing timing = Timing {}.scaled(10); // connect and receive 200 ms, delay receive 500 ms
    return timing;
}

// Points the client at the host and port of baseUrl. Each URL passed here carries an explicit
// port, because QUrl::port() gives -1 otherwise. The secret defaults to kSecret, the same one
// entryOf sends, so a test only passes another secret to check a refusal.
ClashApiService::Options optionsFor(const QUrl &baseUrl, QString secret = kSecret, Timing timing = shrunkenTiming())
{
    ClashApiService::Options options;
    options.controller = { baseUrl.host(), quint16(baseUrl.port()), secret };
    options.timing = timing;
    // A fixed test address, so that nodeDelays can find it form-encoded in the query the fake core
    // records.
    options.delayTestUrl = QUrl(QStringLiteral("https://cp.cloudflare.com/generate_204"));
    return options;
}

QUrl scriptedUrl(const test::ScriptedPeer &peer)
{
    // Every scripted peer listens on loopback, so only its port varies.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(peer.port()));
}

// Frames the body with Content-Length, so the client can finish the answer without waiting for the
// peer to close. The length is counted in bytes, so UTF-8 bodies come out right. The text/plain
// content type still lets groupLookup find groups, so the client does not insist on a JSON content
// type.
QByteArray answerWith(const QByteArray &body, int status = 200)
{
    return "HTTP/1.1 " + QByteArray::number(status)
        + " X\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

// The entry `name` of the controller, read over the wire without the client under test.
Json entryOf(const FakeCore &core, const QString &name)
{
    // Goes to HttpExchange directly, with no keeper, so a state change is confirmed by a request
    // that does not pass through ClashApiService.
    HttpRequest request;
    request.port = core.port();
    // Reuses the encoder checked in pathSegmentEncoding; names with spaces or emoji would
    // otherwise not reach the right entry.
    request.target = "/proxies/" + ClashApiService::encodePathSegment(name);
    request.headers = { { "Authorization", "Bearer " + kSecret.toUtf8() } };
    const HttpAnswer answer = QCoro::waitFor(HttpExchange::run(request));
    // Parses with exceptions off, so a body that is not JSON yields a discarded value instead of
    // throwing inside the test.
    return Json::parse(answer.body.cbegin(), answer.body.cend(), nullptr, false);
}

} // namespace

// Each test slot starts its own fake core or scripted peer, so no state carries over between rows
// or slots.
class TestClashApiService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Letters, digits and -_.!~*'() stay as they are; every other byte of the name's UTF-8 form
    // becomes %XX in upper-case hex. For example, "us/west node" becomes us%2Fwest%20node, and the
    // flag alone takes eight escapes.
    void pathSegmentEncoding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("space and slash") << "us/west node" << QByteArray("us%2Fwest%20node");
        QTest::newRow("flag") << "🇩🇪 Frankfurt 1" << QByteArray("%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt%201");
        QTest::newRow("kept marks") << "a-b_c.d!e~f*g'h(i)" << QByteArray("a-b_c.d!e~f*g'h(i)");
        // Characters that carry meaning in a URL (+, &, =, ?, #, %, :, @, comma, ;) must all be
        // escaped, or the core would read a different path or a query.
        QTest::newRow("reserved") << "a+b&c=d?e#f%g:h@i,j;k" << QByteArray("a%2Bb%26c%3Dd%3Fe%23f%25g%3Ah%40i%2Cj%3Bk");
        QTest::newRow("cyrillic") << "Москва" << QByteArray("%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0");
    }
    void pathSegmentEncoding()
    {
        QFETCH(QString, name);
        QTEST(ClashApiService::encodePathSegment(name), "encoded");
    }

    // The stand-in names its groups "Selector" and "URLTest" and lists the synthetic "GLOBAL" first.
    void findsGroupsAndSwitchesTheSelector()
    {
        // The error text from start() is printed if the fake core process fails to launch.
        FakeCore core;
        QString error;
        QVERIFY2(core.start(&error), qPrintable(error));
        ClashApiService api(optionsFor(core.baseUrl()));

        // Both tags come from the type of each entry in GET /proxies, not from fixed names.
        QCOMPARE(QCoro::waitFor(api.selectorTag()), std::optional<QString>(kSelector));
        QCOMPARE(QCoro::waitFor(api.autoGroupTag()), std::optional<QString>(kAuto));

        QVERIFY(QCoro::waitFor(api.selectOutbound(kSelector, kWest)));
        // The selection is confirmed from the core's own entry, not from the client's return
        // value.
        QCOMPARE(QString::fromStdString(entryOf(core, kSelector).value("now", "")), kWest);
        // Only the path is encoded; the body carries the name as it is.
        QVERIFY2(core.requests().contains(QStringLiteral("PUT /proxies/Main%20%2F%20Select%20%F0%9F%8C%8D ok "
                                                         "{\"name\":\"us/west node\"}")),
            qPrintable(core.requests().join('\n')));

        QVERIFY(QCoro::waitFor(api.selectOutbound(kSelector, kFrankfurt)));
        QCOMPARE(QString::fromStdString(entryOf(core, kSelector).value("now", "")), kFrankfurt);
        // A group is itself a valid member of the selector, so switching to the automatic group is
        // accepted.
        QVERIFY(QCoro::waitFor(api.selectOutbound(kSelector, kAuto)));
        QCOMPARE(QString::fromStdString(entryOf(core, kSelector).value("now", "")), kAuto);

        // Refusals (400 not a member, 400 not a selector, 404 no such group) are false and change nothing.
        QVERIFY(!QCoro::waitFor(api.selectOutbound(kSelector, QStringLiteral("nowhere"))));
        // The automatic group is not a selector, so the core refuses to switch it.
        QVERIFY(!QCoro::waitFor(api.selectOutbound(kAuto, kPlain)));
        QVERIFY(!QCoro::waitFor(api.selectOutbound(QStringLiteral("no group"), kPlain)));
        // The "now" set by the last successful switch survives all three refusals.
        QCOMPARE(QString::fromStdString(entryOf(core, kSelector).value("now", "")), kAuto);
    }

    void switchRefusedByTheCore()
    {
        // This environment setting makes the fake core refuse every switch, so a true result could
        // only come from the client ignoring the answer.
        FakeCore core({ { QStringLiteral("FAKE_CORE_REFUSE_SWITCH"), QStringLiteral("1") } });
        QVERIFY(core.start());
        ClashApiService api(optionsFor(core.baseUrl()));
        QVERIFY(!QCoro::waitFor(api.selectOutbound(kSelector, kWest)));
    }

    void nodeDelays()
    {
        // Maps each node to a delay: a number is the delay in ms, and a quoted status makes the
        // core answer with that error. An unknown node gets 404.
        FakeCore core({ { QStringLiteral("FAKE_CORE_DELAYS"),
            QStringLiteral(R"({"%1":120,"%2":"503","%3":"504"})").arg(kFrankfurt, kWest, kPlain) } });
        QVERIFY(core.start());
        ClashApiService api(optionsFor(core.baseUrl()));

        QCOMPARE(QCoro::waitFor(api.nodeDelay(kFrankfurt)), std::optional<int>(120));
        QCOMPARE(QCoro::waitFor(api.nodeDelay(kWest)), std::nullopt); // 503
        QCOMPARE(QCoro::waitFor(api.nodeDelay(kPlain)), std::nullopt); // 504
        QCOMPARE(QCoro::waitFor(api.nodeDelay(QStringLiteral("no such node"))), std::nullopt); // 404
        // A group is measured through its current member.
        QCOMPARE(QCoro::waitFor(api.nodeDelay(kAuto)), std::optional<int>(120));

        // The test address and the core's own 3000 ms limit, form-encoded, in this order.
        QVERIFY2(core.requests().contains(
                     QStringLiteral("GET /proxies/%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt%201/delay"
                                    "?url=https%3A%2F%2Fcp.cloudflare.com%2Fgenerate_204&timeout=3000 ok")),
            qPrintable(core.requests().join('\n')));
    }

    // The controller's answers take 700 ms: longer than the ordinary receive time-out, shorter than the
    // one of a delay request.
    void delayRequestsWaitLonger()
    {
        FakeCore core({ { QStringLiteral("FAKE_CORE_SLOW_MS"), QStringLiteral("700") } });
        QVERIFY(core.start());
        // The ordinary receive time-out (150 ms) is set below the 700 ms delay and the delay
        // time-out (2000 ms) above it, so only the choice of time-out decides each result.
        Timing timing = shrunkenTiming();
        timing.controllerReceiveTimeout = 150ms;
        timing.controllerDelayReceiveTimeout = 2000ms;
        ClashApiService api(optionsFor(core.baseUrl(), kSecret, timing));

        QElapsedTimer clock;
        clock.start();
        // Gives none once the 150 ms receive time-out passes. Staying under 650 ms shows the
        // client did not wait for the 700 ms answer.
        QCOMPARE(QCoro::waitFor(api.selectorTag()), std::nullopt);
        QVERIFY2(clock.elapsed() < 650, qPrintable(QString::number(clock.elapsed())));
        // The delay request waits the full 700 ms and still gets the core's number.
        QCOMPARE(QCoro::waitFor(api.nodeDelay(kFrankfurt)), std::optional<int>(50));
    }

    void theSecretGuardsEveryCall_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("right secret") << kSecret << true << "ok";
        QTest::newRow("wrong secret") << "0123456789abcdef0123456789abcdee" << false << "wrong";
        // An empty secret is refused like a wrong one; it does not skip the check.
        QTest::newRow("empty secret") << "" << false << "wrong";
    }
    void theSecretGuardsEveryCall()
    {
        QFETCH(QString, secret);
        QFETCH(bool, accepted);
        QFETCH(QString, recorded);
        FakeCore core;
        QVERIFY(core.start());
        ClashApiService api(optionsFor(core.baseUrl(), secret));

        QCOMPARE(QCoro::waitFor(api.selectorTag()).has_value(), accepted);
        QCOMPARE(QCoro::waitFor(api.autoGroupTag()).has_value(), accepted);
        QCOMPARE(QCoro::waitFor(api.nodeDelay(kFrankfurt)).has_value(), accepted);
        QCOMPARE(QCoro::waitFor(api.currentAutoNodeTag()).has_value(), accepted);
        QCOMPARE(QCoro::waitFor(api.selectOutbound(kSelector, kWest)), accepted);

        const QStringList requests = core.requests();
        // Five calls make five requests, so a refused call is neither repeated nor skipped.
        QCOMPARE(requests.size(), 5);
        // The third space-separated field of each recorded line is the core's verdict on the
        // secret, as in "PUT /proxies/... ok {...}".
        for (const QString &line : requests)
            QCOMPARE(line.section(QLatin1Char(' '), 2, 2), recorded);
    }

    void automaticGroupsCurrentNode_data()
    {
        QTest::addColumn<QString>("schedule");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("first test finished") << QString(R"([[0,"%1"]])").arg(kWest) << std::optional<QString>(kWest);
        // An empty "now" means no test has finished yet, and it must give none rather than an
        // empty tag.
        QTest::newRow("no test finished yet: empty now") << R"([[0,""]])" << std::optional<QString>();
    }
    void automaticGroupsCurrentNode()
    {
        QFETCH(QString, schedule);
        QFETCH(std::optional<QString>, expected);
        FakeCore core({ { QStringLiteral("FAKE_CORE_URLTEST_SCHEDULE"), schedule } });
        QVERIFY(core.start());
        ClashApiService api(optionsFor(core.baseUrl()));
        QCOMPARE(QCoro::waitFor(api.currentAutoNodeTag()), expected);
    }

    // With the tunnel down every call gives none or false: at once when the port is refused, within the
    // connect time-out when the connection hangs.
    void unreachableController_data()
    {
        QTest::addColumn<bool>("hanging");
        QTest::newRow("refused port") << false;
        QTest::newRow("accept queue full") << true;
    }
    void unreachableController()
    {
        QFETCH(bool, hanging);
        test::FullQueueListener full;
        // Only the hanging row needs the full accept queue; the refused row uses another port.
        QVERIFY(!hanging || full.isReady());
        const quint16 port = hanging ? full.port() : test::refusedPort();
        Timing timing = shrunkenTiming();
        timing.controllerConnectTimeout = 300ms;
        // The delay receive time-out is raised to 5 s. If nodeDelay still ends within the limit,
        // the connect time-out alone must have ended it.
        timing.controllerDelayReceiveTimeout = 5000ms;
        ClashApiService api(optionsFor(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), kSecret, timing));
        // A refused port fails at once (under 200 ms). A hanging connect gets its 300 ms time-out
        // plus 700 ms of slack.
        const qint64 limit = hanging ? 300 + 700 : 200;

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QCoro::waitFor(api.selectorTag()), std::nullopt);
        // restart() returns the time so far and resets the clock, so each call is measured on its
        // own.
        QVERIFY2(clock.restart() < limit, "selectorTag");
        QCOMPARE(QCoro::waitFor(api.autoGroupTag()), std::nullopt);
        QVERIFY2(clock.restart() < limit, "autoGroupTag");
        QCOMPARE(QCoro::waitFor(api.nodeDelay(kFrankfurt)), std::nullopt);
        QVERIFY2(clock.restart() < limit, "nodeDelay");
        QCOMPARE(QCoro::waitFor(api.currentAutoNodeTag()), std::nullopt);
        QVERIFY2(clock.restart() < limit, "currentAutoNodeTag");
        QVERIFY(!QCoro::waitFor(api.selectOutbound(kSelector, kWest)));
        QVERIFY2(clock.restart() < limit, "selectOutbound");
    }

    // Answer shapes: which group is found, in answer order, with the type compared without regard to case.
    void groupLookup_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<std::optional<QString>>("selector");
        QTest::addColumn<std::optional<QString>>("urltest");
        // Wraps each body in a 200 answer; the error-status row is added by hand because it needs
        // status 500.
        const auto row
            = [](const char *name, const QByteArray &body, std::optional<QString> selector,
                  std::optional<QString> urltest) { QTest::newRow(name) << answerWith(body) << selector << urltest; };
        row("upper and mixed case", R"({"proxies":{"A":{"type":"SELECTOR"},"B":{"type":"urlTest"}}})", "A", "B");
        // s1 precedes s0 in the answer, so the result follows answer order, not sorted keys.
        row("first of two selectors",
            R"({"proxies":{"x":{"type":"Direct"},"s1":{"type":"Selector"},)"
            R"("u":{"type":"URLTest"},"s0":{"type":"Selector"}}})",
            "s1", "u");
        // The group's tag is its key in "proxies"; a "name" field inside the entry is ignored.
        row("key, not the name field", R"({"proxies":{"key":{"type":"Selector","name":"other"}}})", "key", {});
        row("entries that are not objects or lack a type are skipped",
            R"({"proxies":{"a":"Selector","b":["Selector"],"c":{"name":"c"},"d":{"type":"Selector"}}})", "d", {});
        // Fallback and VLESS are neither Selector nor URLTest, so both lookups give none.
        row("no such group", R"({"proxies":{"GLOBAL":{"type":"Fallback"},"n":{"type":"VLESS"}}})", {}, {});
        row("proxies not an object", R"({"proxies":[{"type":"Selector"}]})", {}, {});
        row("not an object", R"([{"proxies":{}}])", {}, {});
        row("not JSON", "proxies: selector", {}, {});
        // A well-formed body still gives none when the status is an error.
        QTest::newRow("error status") << answerWith(R"({"proxies":{"A":{"type":"Selector"}}})", 500)
                                      << std::optional<QString>() << std::optional<QString>();
    }
    void groupLookup()
    {
        // The peer resets the kept connection under the second lookup's request.
        if (test::runningUnderWine())
            QSKIP(test::kWineLostReset);
        QFETCH(QByteArray, answer);
        test::ScriptedPeer peer;
        // One scripted answer serves both lookups.
        peer.pieces = { answer };
        ClashApiService api(optionsFor(scriptedUrl(peer)));
        QTEST(QCoro::waitFor(api.selectorTag()), "selector");
        QTEST(QCoro::waitFor(api.autoGroupTag()), "urltest");
        // The lookup must be a GET of /proxies carrying the bearer secret as a header.
        QVERIFY(peer.requests.first().startsWith("GET /proxies HTTP/1.1\r\n"));
        QVERIFY(peer.requests.first().contains("\r\nAuthorization: Bearer " + kSecret.toUtf8() + "\r\n"));
    }

    void currentNodeLookup_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("expected");
        // The first automatic group with a non-empty text "now" wins; the type is matched without
        // regard to case.
        QTest::newRow("empty now walked past")
            << QByteArray(R"({"proxies":{"a1":{"type":"URLTest","now":""},"a2":{"type":"URLTest","now":"n2"}}})")
            << std::optional<QString>("n2");
        QTest::newRow("missing or non-text now walked past")
            << QByteArray(R"({"proxies":{"a1":{"type":"urltest"},"a2":{"type":"URLTest","now":7},)"
                          R"("s":{"type":"Selector","now":"s-node"},"a3":{"type":"URLTEST","now":"n3"}}})")
            << std::optional<QString>("n3");
        QTest::newRow("only group has empty now")
            << QByteArray(R"({"proxies":{"a1":{"type":"URLTest","now":""}}})") << std::optional<QString>();
        QTest::newRow("no automatic group")
            << QByteArray(R"({"proxies":{"s":{"type":"Selector","now":"x"}}})") << std::optional<QString>();
        QTest::newRow("not JSON") << QByteArray("<html>") << std::optional<QString>();
        // Only the members of an entry count, not what is nested deeper, and only the top-level "proxies".
        QTest::newRow("type and now nested in the history")
            << QByteArray(R"({"proxies":{"a":{"type":"Selector","history":[{"type":"URLTest","now":"deep"}]},)"
                          R"("b":{"type":"URLTest","history":[{"now":"old"}],"all":["x"]}}})")
            << std::optional<QString>();
        QTest::newRow("proxies nested deeper")
            << QByteArray(R"({"x":{"proxies":{"a":{"type":"URLTest","now":"n"}}},"proxies":{}})")
            << std::optional<QString>();
        // When a key appears twice, the last one counts, and its proxies here hold no automatic
        // group.
        QTest::newRow("proxies given twice: the last counts")
            << QByteArray(R"({"proxies":{"a":{"type":"URLTest","now":"n1"}},"proxies":{"b":{"type":"Selector"}}})")
            << std::optional<QString>();
        // The whole body must be a single JSON document, so trailing text rejects even a valid
        // group.
        QTest::newRow("text after the document")
            << QByteArray(R"({"proxies":{"a":{"type":"URLTest","now":"n"}}} x)") << std::optional<QString>();
        QTest::newRow("cut off") << QByteArray(R"({"proxies":{"a":{"type":"URLTest","now":"n"})")
                                 << std::optional<QString>();
    }
    void currentNodeLookup()
    {
        QFETCH(QByteArray, body);
        test::ScriptedPeer peer;
        peer.pieces = { answerWith(body) };
        ClashApiService api(optionsFor(scriptedUrl(peer)));
        QTEST(QCoro::waitFor(api.currentAutoNodeTag()), "expected");
    }

    void delayAnswerShapes_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<std::optional<int>>("expected");
        // Only a JSON integer that fits an int counts.
        QTest::newRow("integer") << answerWith(R"({"delay":120})") << std::optional<int>(120);
        // Zero is a delay, not a failure.
        QTest::newRow("zero is a delay") << answerWith(R"({"delay":0})") << std::optional<int>(0);
        // 120.0 is rejected because it is a real number, even though its value is whole.
        QTest::newRow("real number") << answerWith(R"({"delay":120.0})") << std::optional<int>();
        QTest::newRow("text") << answerWith(R"({"delay":"120"})") << std::optional<int>();
        QTest::newRow("missing") << answerWith(R"({"message":"ok"})") << std::optional<int>();
        // 4294967296 is 2^32, beyond int, so it gives none instead of wrapping.
        QTest::newRow("beyond int") << answerWith(R"({"delay":4294967296})") << std::optional<int>();
        QTest::newRow("error status with a delay") << answerWith(R"({"delay":5})", 503) << std::optional<int>();
        // A 204 answer has no body to read a delay from.
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << std::optional<int>();
    }
    void delayAnswerShapes()
    {
        QFETCH(QByteArray, answer);
        test::ScriptedPeer peer;
        peer.pieces = { answer };
        ClashApiService api(optionsFor(scriptedUrl(peer)));
        QTEST(QCoro::waitFor(api.nodeDelay(QStringLiteral("n"))), "expected");
    }

    // A call still under way when the service goes away completes all the same.
    void callOutlivesTheService()
    {
        test::ScriptedPeer peer;
        peer.pieces = { answerWith(R"({"delay":42})") };
        // The peer's 50 ms gap keeps the answer back until after the delete, so the request is
        // still pending when the service goes away.
        peer.gapMs = 50;
        auto *api = new ClashApiService(optionsFor(scriptedUrl(peer)));
        QCoro::Task<std::optional<int>> call = api->nodeDelay(QStringLiteral("n"));
        delete api;
        QCOMPARE(QCoro::waitFor(call), std::optional<int>(42));
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestClashApiService)
#include "tst_clash_api_service.moc"
