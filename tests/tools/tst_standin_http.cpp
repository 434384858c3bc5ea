// The stand-ins' own HTTP server: how it reads requests (the way Go's net/http reads them), how it frames
// answers, and what an exchange does on a real loopback connection.

#include "http_message.h"
#include "http_server.h"
#include "test_main.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace standin;

namespace {

// Expected result of one readsRequests row; the switch in readsRequests maps each value to a
// ParseResult::Kind. It is a separate enum so it can serve as a test data column.
enum class Outcome { Complete, NeedMore, Invalid };

// A raw client on loopback that collects every byte it receives. Nothing blocks: the server runs on the same
// event loop.
class RawClient
{
public:
    // The readyRead handler is connected before connectToHost, so every byte the server sends ends
    // up in received. Both signal and slot live on m_socket, so the handler goes away with the
    // socket.
    explicit RawClient(quint16 port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { received += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // Only queues the bytes. They travel once the event loop runs, which happens inside the
    // qWaitFor/qWait calls of each test.
    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    // Spins the event loop until the server has closed the connection. It returns false after 5000
    // ms, so a server that never closes fails the QVERIFY instead of hanging the test.
    bool waitUntilClosed() const
    {
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    }

    // Everything received on the connection, appended in arrival order. Tests compare it whole, so
    // any extra or reordered answer shows up as a mismatch.
    QByteArray received;

private:
    QTcpSocket m_socket;
};

} // namespace

// Needed so QTest::addColumn<Outcome> and QFETCH can carry the enum through the data table.
Q_DECLARE_METATYPE(Outcome)

class TestStandinHttp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsRequests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Outcome>("outcome");
        // The bytes, outcome and status columns are always set. Only Invalid rows check status,
        // and only Complete and NeedMore rows check path, body and left.
        QTest::addColumn<int>("status"); // when Invalid
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("left"); // what stays in the buffer

        // A null array fills every column a row does not check. For Complete rows it also stands
        // for "no body" and "nothing left", since a null QByteArray compares equal to an empty
        // one.
        const QByteArray none;
        // path() stops at the '?' and keeps the percent escape as sent.
        QTest::newRow("target split into path and query")
            << QByteArray("GET /a%20b?x=1&y=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << Outcome::Complete << 0
            << QByteArray("/a%20b") << none << none;
        // Blank lines, CRLF or bare LF, before the request line are skipped rather than rejected.
        QTest::newRow("empty lines before the request line")
            << QByteArray("\r\n\nGET / HTTP/1.1\r\n\r\n") << Outcome::Complete << 0 << QByteArray("/") << none << none;
        QTest::newRow("head ending in a bare LF") << QByteArray("GET /lf HTTP/1.1\nHost: x\n\n") << Outcome::Complete
                                                  << 0 << QByteArray("/lf") << none << none;
        // Only the request is consumed. Content-Length 3 takes "abc", and the bytes of the next
        // pipelined request stay in the buffer for the next takeRequest call.
        QTest::newRow("body by Content-Length, the next request stays")
            << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET / HT") << Outcome::Complete << 0
            << QByteArray("/p") << QByteArray("abc") << QByteArray("GET / HT");
        // NeedMore leaves the buffer untouched, so the caller can append more bytes and call
        // again.
        QTest::newRow("head not complete") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << Outcome::NeedMore << 0
                                           << none << none << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n");
        QTest::newRow("body not complete")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab") << Outcome::NeedMore << 0 << none << none
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab");
        QTest::newRow("request line of two words")
            << QByteArray("GET /\r\n\r\n") << Outcome::Invalid << 400 << none << none << none;
        QTest::newRow("not HTTP/1") << QByteArray("GET / HTTP/2.0\r\n\r\n") << Outcome::Invalid << 400 << none << none
                                    << none;
        QTest::newRow("header line without a colon")
            << QByteArray("GET / HTTP/1.1\r\nHost\r\n\r\n") << Outcome::Invalid << 400 << none << none << none;
        QTest::newRow("blank in a header name")
            << QByteArray("GET / HTTP/1.1\r\nHost : x\r\n\r\n") << Outcome::Invalid << 400 << none << none << none;
        // A chunked body is refused with 501, not 400: the request is well formed but the transfer
        // coding is not handled.
        QTest::newRow("chunked body") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                      << Outcome::Invalid << 501 << none << none << none;
        QTest::newRow("Content-Length not a number") << QByteArray("POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n")
                                                     << Outcome::Invalid << 400 << none << none << none;
        QTest::newRow("negative Content-Length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
                                                 << Outcome::Invalid << 400 << none << none << none;
        // Content-Length 17 is one past the 16 in Limits. The row sends no body bytes at all and
        // still gets 413 rather than NeedMore, so the length is checked before any body is
        // awaited.
        QTest::newRow("body over the limit") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n")
                                             << Outcome::Invalid << 413 << none << none << none;
        // The head "GET / HTTP/1.1\r\nX: " is 19 bytes plus 64 'a's, 83 in all, already past the
        // 64-byte head limit. It fails with 431 even without a blank line, instead of waiting for
        // more.
        QTest::newRow("unfinished head over the limit") << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(64, 'a'))
                                                        << Outcome::Invalid << 431 << none << none << none;
        QTest::newRow("whole head over the limit")
            << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(64, 'a') + "\r\n\r\n") << Outcome::Invalid << 431 << none
            << none << none;
    }
    void readsRequests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Outcome, outcome);
        QFETCH(int, status);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, left);

        QByteArray buffer = bytes;
        // Small limits let the limit rows trip them with short inputs. Every row works on a copy,
        // so the original bytes stay intact.
        const ParseResult result = takeRequest(buffer, Limits { 64, 16 });
        switch (outcome) {
        case Outcome::Complete:
            QCOMPARE(result.kind, ParseResult::Kind::Complete);
            QCOMPARE(result.request.path(), path);
            QCOMPARE(result.request.body, body);
            QCOMPARE(buffer, left);
            break;
        case Outcome::NeedMore:
            QCOMPARE(result.kind, ParseResult::Kind::NeedMore);
            QCOMPARE(buffer, left);
            break;
        // Invalid rows do not check the buffer; only the status and a non-empty error text matter.
        case Outcome::Invalid:
            QCOMPARE(result.kind, ParseResult::Kind::Invalid);
            QCOMPARE(result.errorStatus, status);
            QVERIFY(!result.errorText.isEmpty());
            break;
        }
    }

    // The parts of a request as sent: names as written, values trimmed, the query still encoded.
    void keepsWhatWasSent()
    {
        // Two header lines differ only in the case of the name, and the first value has blanks on
        // both sides.
        QByteArray buffer = "PUT /proxies/a%2Fb?token=x+y HTTP/1.1\r\nX-Name:   spaced value  \r\nx-name: second\r\n"
                            "Content-Length: 2\r\n\r\n{}";
        // Limits {} is used to accept this request, as is Limits {} in keepAlive below.
        const ParseResult result = takeRequest(buffer, Limits {});
        QCOMPARE(result.kind, ParseResult::Kind::Complete);
        const Request &request = result.request;
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.target, QByteArray("/proxies/a%2Fb?token=x+y"));
        QCOMPARE(request.path(), QByteArray("/proxies/a%2Fb"));
        QCOMPARE(request.query(), QByteArray("token=x+y"));
        QCOMPARE(request.version, QByteArray("HTTP/1.1"));
        // The lookup ignores case and returns the first matching header, with surrounding blanks
        // trimmed.
        QCOMPARE(request.header("x-NAME"), QByteArray("spaced value"));
        // The list keeps every header in order, with each name spelled as it arrived.
        QCOMPARE(request.headers.at(1).first, QByteArray("x-name"));
        QVERIFY(request.hasHeader("content-length"));
        QVERIFY(!request.hasHeader("Authorization"));
        // A missing header yields a null array, so callers can tell it apart from a header sent
        // with an empty value.
        QVERIFY(request.header("Authorization").isNull());
        QCOMPARE(request.body, QByteArray("{}"));
    }

    // Connection is read as a comma-separated list matched without regard to case. Only a whole
    // "close" item ends an HTTP/1.1 connection ("closed" does not), and only a whole "keep-alive"
    // item keeps an HTTP/1.0 one open.
    void keepAlive_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("connection"); // null: no Connection header
        QTest::addColumn<bool>("keepAlive");

        QTest::newRow("HTTP/1.1") << QByteArray("HTTP/1.1") << QByteArray() << true;
        QTest::newRow("HTTP/1.1, close") << QByteArray("HTTP/1.1") << QByteArray("close") << false;
        QTest::newRow("HTTP/1.1, Close") << QByteArray("HTTP/1.1") << QByteArray("Close") << false;
        QTest::newRow("HTTP/1.1, close among options")
            << QByteArray("HTTP/1.1") << QByteArray("keep-alive, close") << false;
        QTest::newRow("HTTP/1.1, an option that only contains close")
            << QByteArray("HTTP/1.1") << QByteArray("closed") << true;
        QTest::newRow("HTTP/1.1, Keep-Alive") << QByteArray("HTTP/1.1") << QByteArray("Keep-Alive") << true;
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0") << QByteArray() << false;
        QTest::newRow("HTTP/1.0, keep-alive") << QByteArray("HTTP/1.0") << QByteArray("keep-alive") << true;
        QTest::newRow("HTTP/1.0, Keep-Alive among options")
            << QByteArray("HTTP/1.0") << QByteArray("Upgrade, Keep-Alive") << true;
    }
    void keepAlive()
    {
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, connection);
        QFETCH(bool, keepAlive);

        // A minimal head: the request line, the optional Connection header, then the blank line.
        QByteArray buffer = "GET / " + version + "\r\n";
        if (!connection.isNull())
            buffer += "Connection: " + connection + "\r\n";
        buffer += "\r\n";
        const ParseResult result = takeRequest(buffer, Limits {});
        QCOMPARE(result.kind, ParseResult::Kind::Complete);
        QCOMPARE(result.request.keepAlive(), keepAlive);
    }

    // Expected framing: status line, then the caller's headers, then Content-Length, then
    // Connection: close when closing. 204 and 304 carry neither length nor body. A HEAD answer
    // keeps the body's length but leaves out the body. An unlisted status gets the reason
    // "Status".
    void framesAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("close");
        QTest::addColumn<bool>("headOnly");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("kept open") << 200 << QByteArray("ok") << false << false
                                   << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n\r\nok");
        QTest::newRow("closing") << 503 << QByteArray() << true << false
                                 << QByteArray("HTTP/1.1 503 Service Unavailable\r\nX-A: 1\r\nContent-Length: 0\r\n"
                                               "Connection: close\r\n\r\n");
        QTest::newRow("answer to HEAD: length, no body")
            << 200 << QByteArray("ok") << false << true
            << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n\r\n");
        QTest::newRow("204: neither length nor body") << 204 << QByteArray("ignored") << false << false
                                                      << QByteArray("HTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\n");
        QTest::newRow("304: neither length nor body")
            << 304 << QByteArray("ignored") << true << false
            << QByteArray("HTTP/1.1 304 Not Modified\r\nX-A: 1\r\nConnection: close\r\n\r\n");
        QTest::newRow("status without a known reason")
            << 418 << QByteArray("t") << false << false
            << QByteArray("HTTP/1.1 418 Status\r\nX-A: 1\r\nContent-Length: 1\r\n\r\nt");
    }
    void framesAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, close);
        QFETCH(bool, headOnly);
        QFETCH(QByteArray, bytes);
        // The two flags after the Response are close and headOnly, in that order, matching the
        // columns.
        QCOMPARE(serializeResponse(Response { status, { { "X-A", "1" } }, body }, close, headOnly), bytes);
    }

    // Requests on one connection reach the handler one at a time: the second only once the first, answered
    // late, is out. The answers come in order, each framed for its request.
    void answersOneRequestAtATimeInOrder()
    {
        // Counts how many requests have reached the handler.
        int handled = 0;
        // The handler need not answer before it returns. For /slow the Exchange is copied into a
        // timer and answered 300 ms later. Because exchange.context() is the timer's context
        // object, the callback is skipped if that object is destroyed first.
        HttpServer server({}, [&](const Request &request, const Exchange &exchange) {
            ++handled;
            const Response response { 200, {}, request.path() };
            if (request.path() == "/slow")
                QTimer::singleShot(300, exchange.context(), [exchange, response] { exchange.respond(response); });
            else
                exchange.respond(response);
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        RawClient client(server.serverPort());
        // All three requests go out in one write, so the server sees them pipelined in a single
        // read.
        client.send(
            "GET /slow HTTP/1.1\r\n\r\nHEAD /head HTTP/1.1\r\n\r\nGET /last HTTP/1.1\r\nConnection: close\r\n\r\n");

        // The 100 ms extra wait ends well before the 300 ms answer to /slow. A handled count still
        // at 1 and nothing received show that the server held back /head while /slow was open.
        QVERIFY(QTest::qWaitFor([&] { return handled == 1; }, 5000));
        QTest::qWait(100);
        QCOMPARE(handled, 1);
        QVERIFY(client.received.isEmpty());

        // The connection closes only after /last, the request that asked for Connection: close.
        QVERIFY(client.waitUntilClosed());
        QCOMPARE(handled, 3);
        // The HEAD answer says Content-Length 5, the length of "/head", but sends no body. Only
        // the last answer carries Connection: close.
        QCOMPARE(client.received,
            QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/slow"
                       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"
                       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n/last"));
    }

    // An exchange is answered once: later answers, a drop or a trickle through it or its copies do nothing,
    // and a late answer to an earlier request never becomes the answer to the current one.
    void onlyTheFirstAnswerCounts()
    {
        // Exchanges outlive the handler call here, so the second request can reach back to the
        // first one.
        QList<Exchange> exchanges;
        HttpServer server({}, [&](const Request &request, const Exchange &exchange) {
            // On the second request the first exchange is already answered. The "stale" 500 must
            // write nothing, and must not become the answer to /2.
            if (!exchanges.isEmpty())
                exchanges.first().respond({ 500, {}, "stale" });
            exchanges << exchange;
            exchange.respond({ 200, {}, request.path() });
            // After the first respond, another respond, a trickled answer and a drop through a
            // copy are all ignored. The drop does not even close the connection, since /2 is still
            // answered.
            exchange.respond({ 500, {}, "again" });
            const Exchange copy = exchange;
            copy.respondTrickled({ 500, {}, "trickled" }, 1);
            copy.drop();
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        RawClient client(server.serverPort());
        client.send("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\nConnection: close\r\n\r\n");

        QVERIFY(client.waitUntilClosed());
        QCOMPARE(exchanges.size(), 2);
        // Both requests came over the single client connection, so both exchanges report the same
        // connection id.
        QCOMPARE(exchanges.at(0).connectionId(), exchanges.at(1).connectionId());
        QCOMPARE(client.received,
            QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/1"
                       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n/2"));
    }

    // A request that cannot be read gets the malformed answer (the server's own or the caller's), the
    // connection closes, and nothing behind it reaches the handler.
    void malformedRequestEndsTheConnection_data()
    {
        QTest::addColumn<bool>("ownAnswer");
        QTest::addColumn<QByteArray>("answer");
        // With no malformed callback the server sends its own plain-text 400. Its Content-Length
        // of 43 matches the body text that follows.
        QTest::newRow("the server's answer")
            << false
            << QByteArray(
                   "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 43\r\n"
                   "Connection: close\r\n\r\n400 Bad Request: malformed MIME header line");
        // With a callback, its Response is sent with only Content-Length and Connection: close
        // added. The Content-Type header is not added.
        QTest::newRow("the caller's answer")
            << true
            << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\nConnection: close\r\n\r\nrefused: 400");
    }
    void malformedRequestEndsTheConnection()
    {
        QFETCH(bool, ownAnswer);
        QFETCH(QByteArray, answer);

        // malformed receives the error status and an error text, ignored here, and returns the
        // answer to send. Leaving it unset selects the server's default answer.
        HttpServer::Options options;
        if (ownAnswer)
            options.malformed = [](int status, const QByteArray &) {
                return Response { status, {}, "refused: " + QByteArray::number(status) };
            };
        QByteArrayList paths;
        HttpServer server(options, [&](const Request &request, const Exchange &exchange) {
            paths << request.path();
            exchange.respond({ 204, {}, {} });
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        RawClient client(server.serverPort());
        // "Bad Header" has a blank in the header name, the same 400 case as in readsRequests. The
        // /never request behind it must not reach the handler.
        client.send("GET /ok HTTP/1.1\r\n\r\nGET /bad HTTP/1.1\r\nBad Header: x\r\n\r\nGET /never HTTP/1.1\r\n\r\n");

        QVERIFY(client.waitUntilClosed());
        QCOMPARE(paths, QByteArrayList { "/ok" });
        // The 204 for /ok comes first, with no Content-Length, followed by the malformed answer,
        // after which the connection is closed.
        QCOMPARE(client.received, "HTTP/1.1 204 No Content\r\n\r\n" + answer);
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestStandinHttp)
#include "tst_standin_http.moc"
