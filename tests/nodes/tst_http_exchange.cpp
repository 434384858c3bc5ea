// The controller's HTTP transport against raw loopback peers: how answers are framed on the wire (the real
// core sends large answers chunked, the stand-in with a length), what a request looks like, when a connection
// serves the next request, and that every failure ends within its time-out.

#include "http_exchange.h"
#include "loopback_peers.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace varazoz;
using namespace std::chrono_literals;

namespace {

QByteArray chunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// The text split into pieces of `size` bytes.
QByteArrayList sliced(const QByteArray &text, int size)
{
    QByteArrayList pieces;
    for (qsizetype i = 0; i < text.size(); i += size)
        pieces << text.mid(i, size);
    return pieces;
}

HttpRequest requestTo(quint16 port, milliseconds connectTimeout = 1000ms, milliseconds receiveTimeout = 1000ms)
{
    HttpRequest request;
    request.port = port;
    request.target = "/proxies";
    request.connectTimeout = connectTimeout;
    request.receiveTimeout = receiveTimeout;
    return request;
}

} // namespace

class TestHttpExchange : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void framing_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        const QByteArray json = R"({"proxies":{"GLOBAL":{"type":"Fallback"},"A B":{"type":"Selector"}}})";
        const QByteArray withLength
            = "HTTP/1.1 200 OK\r\nDate: x\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(json.left(10))
            + QByteArray::number(json.size() - 10, 16) + ";ext=1\r\n" + json.mid(10) + "\r\n0\r\nX-Trailer: 1\r\n\r\n";

        // Kept open after the answer: a framed answer must complete without waiting for the close.
        QTest::newRow("length, kept open") << QByteArrayList { withLength } << 0 << false << true << 200 << json;
        QTest::newRow("length, dribbled") << sliced(withLength, 3) << 2 << false << true << 200 << json;
        QTest::newRow("chunked, kept open") << QByteArrayList { chunked } << 0 << false << true << 200 << json;
        QTest::newRow("chunked, dribbled") << sliced(chunked, 4) << 2 << false << true << 200 << json;
        QTest::newRow("no content, kept open") << QByteArrayList { "HTTP/1.1 204 No Content\r\nDate: x\r\n\r\n" } << 0
                                               << false << true << 204 << QByteArray();
        QTest::newRow("interim answer first")
            << QByteArrayList { "HTTP/1.1 100 Continue\r\n\r\n", withLength } << 5 << false << true << 200 << json;
        QTest::newRow("delimited by close")
            << QByteArrayList { "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", json } << 5 << true << true
            << 200 << json;
        QTest::newRow("error status with body")
            << QByteArrayList { "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found" } << 0 << false << true
            << 404 << QByteArray("not found");

        // Cut short or garbled: never a complete answer.
        QTest::newRow("length cut short")
            << QByteArrayList { withLength.chopped(5) } << 0 << true << false << 0 << QByteArray();
        QTest::newRow("chunked cut short")
            << QByteArrayList { chunked.left(chunked.size() - 20) } << 0 << true << false << 0 << QByteArray();
        QTest::newRow("bad chunk size") << QByteArrayList {
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"
        } << 0 << false << false << 0 << QByteArray();
        QTest::newRow("not http") << QByteArrayList { "SSH-2.0-OpenSSH\r\n\r\n" } << 0 << true << false << 0
                                  << QByteArray();
        QTest::newRow("head cut short") << QByteArrayList { "HTTP/1.1 200 OK\r\nContent-Le" } << 0 << true << false << 0
                                        << QByteArray();
        QTest::newRow("conflicting lengths")
            << QByteArrayList { "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc" } << 0 << false
            << false << 0 << QByteArray();
    }

    void framing()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(int, gapMs);
        QFETCH(bool, closeAfter);
        test::ScriptedPeer peer;
        peer.pieces = pieces;
        peer.gapMs = gapMs;
        peer.closeAfter = closeAfter;

        // A receive time-out far beyond the script: an answer that waits for it has failed to see its end.
        QElapsedTimer clock;
        clock.start();
        const HttpAnswer answer = QCoro::waitFor(HttpExchange::run(requestTo(peer.port(), 1000ms, 3000ms)));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QTEST(answer.complete, "complete");
        QTEST(answer.status, "status");
        QTEST(answer.body, "body");
    }

    // One connection per request, closed after the answer; the headers as given; a body with its length.
    void requestOnTheWire()
    {
        test::ScriptedPeer peer;
        peer.pieces = { "HTTP/1.1 204 No Content\r\n\r\n" };
        HttpRequest request = requestTo(peer.port());
        request.method = "PUT";
        request.target = "/proxies/A%20B";
        request.headers = { { "Authorization", "Bearer s3cr3t" } };
        request.body = R"({"name":"x y"})";
        const HttpAnswer answer = QCoro::waitFor(HttpExchange::run(request));
        QVERIFY(answer.complete);
        QCOMPARE(answer.status, 204);
        QCOMPARE(peer.requests.size(), 1);
        const QByteArray expected = "PUT /proxies/A%20B HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(peer.port())
            + "\r\nAuthorization: Bearer s3cr3t\r\nContent-Length: 14\r\nConnection: close\r\n\r\n{\"name\":\"x y\"}";
        QCOMPARE(peer.requests.first(), expected);
    }

    // With a keeper, a connection that the peer keeps open serves the next request; one that the peer does
    // not keep, or whose answer cannot be told apart from what follows it, is never used again.
    void keptConnection_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("peerCloses");
        QTest::addColumn<int>("connections");
        QTest::addColumn<QByteArray>("body");

        const QByteArray json = R"({"proxies":{}})";
        const QByteArray length = "Content-Length: " + QByteArray::number(json.size()) + "\r\n";
        QTest::newRow("length") << "HTTP/1.1 200 OK\r\n" + length + "\r\n" + json << false << 1 << json;
        QTest::newRow("chunked") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(json) + "0\r\n\r\n"
                                 << false << 1 << json;
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << 1 << QByteArray();
        QTest::newRow("peer says close") << "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\n" + length + "\r\n" + json
                                         << false << 3 << json;
        QTest::newRow("HTTP/1.0") << "HTTP/1.0 200 OK\r\n" + length + "\r\n" + json << false << 3 << json;
        QTest::newRow("delimited by close") << "HTTP/1.1 200 OK\r\n\r\n" + json << true << 3 << json;
        QTest::newRow("closed right after") << "HTTP/1.1 200 OK\r\n" + length + "\r\n" + json << true << 3 << json;
        QTest::newRow("bytes beyond the answer")
            << "HTTP/1.1 200 OK\r\n" + length + "\r\n" + json + "HTTP/1.1 200 OK\r\n" << false << 3 << json;
    }

    void keptConnection()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, peerCloses);
        test::KeepAlivePeer peer;
        peer.reply = [&](int) {
            return test::KeepAlivePeer::Reply { answer,
                peerCloses ? test::KeepAlivePeer::After::Close : test::KeepAlivePeer::After::KeepOpen };
        };
        HttpConnectionKeeper keeper;
        for (int i = 0; i < 3; ++i) {
            HttpRequest request = requestTo(peer.port());
            request.keeper = &keeper;
            const HttpAnswer got = QCoro::waitFor(HttpExchange::run(request));
            QVERIFY(got.complete);
            QTEST(got.body, "body");
            QTest::qWait(20); // idle a moment, as between two polls
        }
        QCOMPARE(peer.requests.size(), 3);
        QTEST(peer.connections, "connections");
        for (const QByteArray &request : std::as_const(peer.requests))
            QVERIFY2(!request.toLower().contains("connection: close"), request.constData());
    }

    // The peer ends a kept connection just as the next request goes out (a server closing idle connections).
    // No answer byte came, but the peer may have read the request and acted on it: a request that may be
    // repeated (GET, HEAD, PUT, DELETE, OPTIONS) is sent once more over a new connection, and only once; any
    // other (POST, PATCH) is not sent again and ends without an answer.
    void keptConnectionClosedUnderARequest_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("answersAfterwards");
        QTest::addColumn<bool>("resent");
        QTest::newRow("GET, answered on a new connection") << QByteArray("GET") << true << true;
        QTest::newRow("GET, never answered again") << QByteArray("GET") << false << true;
        QTest::newRow("PUT, answered on a new connection") << QByteArray("PUT") << true << true;
        QTest::newRow("HEAD") << QByteArray("HEAD") << true << true;
        QTest::newRow("DELETE") << QByteArray("DELETE") << true << true;
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << true << true;
        QTest::newRow("POST is not sent again") << QByteArray("POST") << true << false;
        QTest::newRow("PATCH is not sent again") << QByteArray("PATCH") << true << false;
    }

    void keptConnectionClosedUnderARequest()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, answersAfterwards);
        QFETCH(bool, resent);
        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        const QByteArray noBody = "HTTP/1.1 204 No Content\r\n\r\n"; // also the answer to HEAD
        test::KeepAlivePeer peer;
        peer.reply = [&](int index) {
            using After = test::KeepAlivePeer::After;
            if (index == 0 || (index == 2 && answersAfterwards))
                return test::KeepAlivePeer::Reply { index == 0 ? ok : noBody, After::KeepOpen };
            return test::KeepAlivePeer::Reply { {}, After::Close };
        };
        HttpConnectionKeeper keeper;
        HttpRequest request = requestTo(peer.port());
        request.keeper = &keeper;
        QVERIFY(QCoro::waitFor(HttpExchange::run(request)).complete);
        QVERIFY(keeper.hasIdle());

        request.method = method;
        const HttpAnswer second = QCoro::waitFor(HttpExchange::run(request));
        QCOMPARE(second.complete, resent && answersAfterwards);
        QCOMPARE(second.status, resent && answersAfterwards ? 204 : 0);
        QTest::qWait(50); // a request sent again would have arrived by now
        QCOMPARE(peer.requests.size(), resent ? 3 : 2);
        QCOMPARE(peer.connections, resent ? 2 : 1);
        if (resent)
            QCOMPARE(peer.requests.at(2), peer.requests.at(1));
        QVERIFY(peer.requests.at(1).startsWith(method + ' '));
    }

    // The request's time-out holds over both tries: a kept connection that the peer closes late, after the
    // request went out, leaves the second try only what is left of the first one's time.
    void aSecondTryGetsNoFreshTimeOut()
    {
        test::KeepAlivePeer peer;
        peer.reply = [&](int index) {
            using After = test::KeepAlivePeer::After;
            if (index == 0)
                return test::KeepAlivePeer::Reply { "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" };
            if (index == 1)
                return test::KeepAlivePeer::Reply { {}, After::Close, 400 };
            return test::KeepAlivePeer::Reply {}; // the second try is never answered
        };
        HttpConnectionKeeper keeper;
        HttpRequest request = requestTo(peer.port(), 1000ms, 600ms);
        request.keeper = &keeper;
        QVERIFY(QCoro::waitFor(HttpExchange::run(request)).complete);
        QVERIFY(keeper.hasIdle());

        QElapsedTimer clock;
        clock.start();
        const HttpAnswer answer = QCoro::waitFor(HttpExchange::run(request));
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!answer.complete);
        QCOMPARE(peer.requests.size(), 3); // it was tried again
        // 600 ms in all (coarse timers may fire 5 % early), not 400 ms and then 600 ms more.
        QVERIFY2(elapsed >= 570 && elapsed < 850, qPrintable(QString::number(elapsed)));
    }

    // Requests that overlap each get a connection; afterwards one of them is kept for the next request.
    void overlappingRequestsWithOneKeeper()
    {
        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        test::KeepAlivePeer peer;
        peer.reply = [&](int) { return test::KeepAlivePeer::Reply { ok, test::KeepAlivePeer::After::KeepOpen }; };
        HttpConnectionKeeper keeper;
        HttpRequest request = requestTo(peer.port());
        request.keeper = &keeper;
        QCoro::Task<HttpAnswer> first = HttpExchange::run(request);
        QCoro::Task<HttpAnswer> second = HttpExchange::run(request);
        QVERIFY(QCoro::waitFor(std::move(first)).complete);
        QVERIFY(QCoro::waitFor(std::move(second)).complete);
        QCOMPARE(peer.connections, 2);
        QVERIFY(QCoro::waitFor(HttpExchange::run(request)).complete);
        QCOMPARE(peer.connections, 2);
        QCOMPARE(peer.requests.size(), 3);
    }

    void failuresEndWithinTheirTimeOuts_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        // connect time-out 300 ms, receive time-out 500 ms; coarse timers may fire 5 % early
        QTest::newRow("refused port") << "refused" << 0 << 250;
        QTest::newRow("accept queue full") << "full" << 280 << 1500;
        QTest::newRow("accepted, never answers") << "silent" << 470 << 1700;
        QTest::newRow("answer head, body never ends") << "stalled" << 470 << 1700;
    }

    void failuresEndWithinTheirTimeOuts()
    {
        QFETCH(QString, peer);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        test::FullQueueListener full;
        test::ScriptedPeer scripted;
        scripted.closeAfter = false;
        quint16 port = scripted.port();
        if (peer == QLatin1String("refused")) {
            port = test::refusedPort();
        } else if (peer == QLatin1String("full")) {
            QVERIFY(full.isReady());
            port = full.port();
        } else if (peer == QLatin1String("stalled")) {
            scripted.pieces = { "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"delay\":" };
        }
        QVERIFY(port != 0);

        QElapsedTimer clock;
        clock.start();
        const HttpAnswer answer = QCoro::waitFor(HttpExchange::run(requestTo(port, 300ms, 500ms)));
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!answer.complete);
        QCOMPARE(answer.status, 0);
        QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestHttpExchange)
#include "tst_http_exchange.moc"
