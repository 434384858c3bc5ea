// The stand-in core is what every engine, controller and UI test runs in the real core's place, so its
// answers must be the real core's, byte for byte where the client could tell the difference.

#include "ask_to_end.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif
#include <memory>
#include <vector>

using Environment = QMap<QString, QString>;

namespace {

// Every authorised call sends "Bearer " followed by this value, so it must equal the controller
// secret written in configText; if the two differ, every row expecting 200 or 204 would get 401
// instead.
const QByteArray secret = "0123456789abcdef0123456789abcdef";

// Tags chosen to exercise the name decoding: a space with an emoji flag, and a slash.
const QByteArray configText = R"({
  "log": {"level": "info"},
  "inbounds": [{"type": "tun", "tag": "tun-in"}],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["auto", "de-1", "nl 🇳🇱", "a/b"], "default": "auto"},
    {"type": "urltest", "tag": "auto", "outbounds": ["de-1", "nl 🇳🇱"]},
    {"type": "vless", "tag": "de-1"},
    {"type": "vless", "tag": "nl 🇳🇱", "network": "tcp"},
    {"type": "vless", "tag": "a/b"},
    {"type": "direct", "tag": "direct"},
    {"type": "block", "tag": "block"}
  ],
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:9090", "secret": "0123456789abcdef0123456789abcdef"}}
})";

// A status of 0 with empty fields means the connection failed or no header terminator arrived.
// complete is false when a Content-Length was sent and the body that arrived has a different size.
struct HttpAnswer
{
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    bool complete = false;
};

// Parses one whole answer that ends with the connection ("Connection: close" was sent).
HttpAnswer parseAnswer(const QByteArray &raw)
{
    HttpAnswer answer;
    // The head ends at the first blank line. Without one there is no header to read, and the
    // default answer (status 0, complete false) is returned.
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return answer;
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    // The status is the second space-separated word of the first line, so "HTTP/1.1 404 Not Found"
    // gives 404; a malformed line makes toInt yield 0.
    answer.status = lines.value(0).split(' ').value(1).toInt();
    qsizetype length = -1;
    // Header names are matched case-insensitively on a lowered copy. mid(13) and mid(15) skip
    // exactly "content-type:" and "content-length:". Lines split on '\n' keep their '\r', which
    // trimmed removes.
    for (const QByteArray &line : lines.mid(1)) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("content-type:"))
            answer.contentType = trimmed.mid(13).trimmed();
        if (trimmed.toLower().startsWith("content-length:"))
            length = trimmed.mid(15).trimmed().toLongLong();
    }
    // The body starts after the four bytes of the CRLF CRLF separator.
    answer.body = raw.mid(headEnd + 4);
    // With no Content-Length, the answer counts as complete because the closed connection ends the
    // body. With one, for example a length of 24 but only 20 bytes read, complete stays false, and
    // controllerAnswers fails before comparing.
    answer.complete = length < 0 || answer.body.size() == length;
    return answer;
}

// Connection: close asks the server to close after answering; exchange relies on that to know when
// the answer is over.
QByteArray request(
    const QByteArray &method, const QByteArray &target, const QByteArray &authorization, const QByteArray &body = {})
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // A null authorization omits the header entirely, while a non-null value is sent as given.
    // Rows and call() pass QByteArray() for "no header", and the request log then records "none".
    if (!authorization.isNull())
        out += "Authorization: " + authorization + "\r\n";
    // The body follows the same null rule. QByteArray("") is empty but not null, so "switch, empty
    // body" still sends a JSON Content-Type and Content-Length: 0, while the default {} sends
    // neither header.
    if (!body.isNull())
        out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// Performs one blocking round trip on a fresh socket, and returns a default answer with status 0
// if connecting takes longer than 3 s.
HttpAnswer exchange(quint16 port, const QByteArray &raw)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return {};
    socket.write(raw);
    QByteArray received;
    // Reading goes on until the peer closes or 5 s pass without data. The final readAll picks up
    // bytes that arrived together with the disconnect.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        received += socket.readAll();
    received += socket.readAll();
    return parseAnswer(received);
}

// One stand-in process with its own configuration file and a free loopback port.
class Core
{
public:
    // Writes the config into a fresh temporary directory and starts the process without waiting
    // for it. A listen address with port 0 and a port-file path are passed in the environment, and
    // port() later reads the chosen port back from that file. The entries of env are inserted
    // after these two, so a test can override them.
    explicit Core(const QByteArray &config = configText, const Environment &env = {})
    {
        m_configPath = m_dir.filePath(QStringLiteral("config.json"));
        QFile file(m_configPath);
        // The bytes are written verbatim, so the malformed configurations of startFailures reach
        // the process unchanged.
        if (file.open(QIODevice::WriteOnly))
            file.write(config);
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FAKE_CORE_LISTEN"), QStringLiteral("127.0.0.1:0"));
        environment.insert(QStringLiteral("FAKE_CORE_PORT_FILE"), portFile());
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
        // The config path passed after -c is the one startFailures substitutes into its expected
        // FATAL messages.
        process.start(QStringLiteral(VARAZOZ_FAKE_CORE), { "run", "-c", m_configPath });
    }
    // The body runs before the members are destroyed, so the process is killed and awaited before
    // m_dir deletes the directory that holds its config and port file.
    ~Core()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    // The port file lives in this Core's own directory, so parallel or successive Cores never see
    // each other's port; tests that expect a failed start check that it is absent.
    QString portFile() const { return m_dir.filePath(QStringLiteral("port")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString configPath() const { return m_configPath; }

    // The port once the controller listens; 0 when it does not within a few seconds.
    quint16 port()
    {
        // Waits up to 5 s for the file to appear. call() invokes this on every request, and once
        // the file exists the wait returns at once.
        QFile file(portFile());
        if (!QTest::qWaitFor([&] { return file.exists(); }, 5000) || !file.open(QIODevice::ReadOnly))
            return 0;
        // The text is trimmed, so a trailing newline is accepted; text that is not a number gives
        // 0, the same as the timeout case.
        return quint16(file.readAll().trimmed().toUInt());
    }

    // The default authorization is the valid token. Tests pass QByteArray() to send no header at
    // all, or another value to send a wrong one. A port of 0 from port() is passed on unchanged.
    HttpAnswer call(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
        const QByteArray &authorization = "Bearer " + secret)
    {
        return exchange(port(), request(method, target, authorization, body));
    }

    // Public so tests can wait on the process, signal it and read its output directly.
    QProcess process;

private:
    // Removes itself and everything in it when the Core is destroyed.
    QTemporaryDir m_dir;
    QString m_configPath;
};

} // namespace

// QtTest runs each private slot as a test, and a slot named with _data supplies the rows for the
// slot of the same name; every row builds its own Core.
class TestFakeCore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The last three columns are the expected status, Content-Type and exact body. An empty
    // contentType and answer, as in the 204 rows, mean the header is absent and the body is empty.
    void controllerAnswers_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("answer");

        // ok is the only accepted header value; the lower-case and two-space rows show that both
        // the scheme and the spacing are compared exactly.
        const QByteArray ok = "Bearer " + secret;
        const QByteArray json = "application/json";
        const QByteArray text = "text/plain; charset=utf-8";
        // Error bodies are compact JSON with a trailing newline and an application/json type. The
        // successful lookups use text/plain with no newline, and every row compares raw bytes
        // rather than parsed JSON.
        const QByteArray unauthorized = "{\"message\":\"Unauthorized\"}\n";
        // The first five rows are all refused with 401: a missing header, a lower-case scheme, a
        // doubled space, a token only in the query, and a wrong token. The last one is a PUT, so
        // it shows authorisation is checked whatever the body holds.
        QTest::newRow("no Authorization") << QByteArray("GET") << QByteArray("/proxies") << QByteArray() << QByteArray()
                                          << 401 << json << unauthorized;
        QTest::newRow("lower-case scheme") << QByteArray("GET") << QByteArray("/proxies") << "bearer " + secret
                                           << QByteArray() << 401 << json << unauthorized;
        QTest::newRow("two spaces") << QByteArray("GET") << QByteArray("/proxies") << "Bearer  " + secret
                                    << QByteArray() << 401 << json << unauthorized;
        QTest::newRow("token in query is ignored") << QByteArray("GET") << "/proxies?token=" + secret << QByteArray()
                                                   << QByteArray() << 401 << json << unauthorized;
        QTest::newRow("wrong secret") << QByteArray("PUT") << QByteArray("/proxies/proxy") << QByteArray("Bearer x")
                                      << QByteArray(R"({"name":"de-1"})") << 401 << json << unauthorized;

        // GLOBAL comes first, then each outbound in config order. GLOBAL's "all" holds the
        // selector, urltest and vless tags but not direct or block. Its keys are in alphabetical
        // order, while the other entries use type, name, udp, history, now, all. Types are renamed
        // (block becomes Reject, urltest becomes URLTest). udp is false only for the tag whose
        // config sets "network":"tcp".
        QTest::newRow("listing: GLOBAL first, no JSON type, no newline")
            << QByteArray("GET") << QByteArray("/proxies") << ok << QByteArray() << 200 << text
            << QByteArray(
                   R"({"proxies": {"GLOBAL":{"all":["proxy","auto","de-1","nl 🇳🇱","a/b"],"history":[],"name":"GLOBAL","now":"proxy","type":"Fallback","udp":true},)"
                   R"("proxy":{"type":"Selector","name":"proxy","udp":true,"history":[],"now":"auto","all":["auto","de-1","nl 🇳🇱","a/b"]},)"
                   R"("auto":{"type":"URLTest","name":"auto","udp":true,"history":[],"now":"","all":["de-1","nl 🇳🇱"]},)"
                   R"("de-1":{"type":"VLESS","name":"de-1","udp":true,"history":[]},)"
                   R"("nl 🇳🇱":{"type":"VLESS","name":"nl 🇳🇱","udp":false,"history":[]},)"
                   R"("a/b":{"type":"VLESS","name":"a/b","udp":true,"history":[]},)"
                   R"("direct":{"type":"Direct","name":"direct","udp":true,"history":[]},)"
                   R"("block":{"type":"Reject","name":"block","udp":true,"history":[]}}})");
        // A single entry uses ", " and ": " separators, unlike the compact listing, yet its "all"
        // array stays compact.
        QTest::newRow("single entry, spaced separators")
            << QByteArray("GET") << QByteArray("/proxies/proxy") << ok << QByteArray() << 200 << text
            << QByteArray(
                   R"({"type": "Selector", "name": "proxy", "udp": true, "history": [], "now": "auto", "all": ["auto","de-1","nl 🇳🇱","a/b"]})");
        // The path segment is percent-decoded before lookup; here %20 is the space and the rest is
        // the UTF-8 of the flag.
        QTest::newRow("percent-encoded emoji name")
            << QByteArray("GET") << QByteArray("/proxies/nl%20%F0%9F%87%B3%F0%9F%87%B1") << ok << QByteArray() << 200
            << text << QByteArray(R"({"type": "VLESS", "name": "nl 🇳🇱", "udp": false, "history": []})");
        // %2F decodes to '/' inside the one segment instead of splitting the route, so the tag
        // "a/b" is found.
        QTest::newRow("%2F stays inside the name")
            << QByteArray("GET") << QByteArray("/proxies/a%2Fb") << ok << QByteArray() << 200 << text
            << QByteArray(R"({"type": "VLESS", "name": "a/b", "udp": true, "history": []})");
        QTest::newRow("unknown name") << QByteArray("GET") << QByteArray("/proxies/nope") << ok << QByteArray() << 404
                                      << json << QByteArray("{\"message\":\"Resource not found\"}\n");
        // Unlike an unknown name under /proxies, an unmatched route is answered with plain text
        // and without any Authorization header.
        QTest::newRow("unknown route: chi's page, no secret needed")
            << QByteArray("GET") << QByteArray("/nothing") << QByteArray() << QByteArray() << 404 << text
            << QByteArray("404 page not found\n");

        // A successful switch answers 204 with no Content-Type and no body, even when the
        // requested member is already current.
        QTest::newRow("switch") << QByteArray("PUT") << QByteArray("/proxies/proxy") << ok
                                << QByteArray(R"({"name":"de-1"})") << 204 << QByteArray() << QByteArray();
        QTest::newRow("switch to the current member")
            << QByteArray("PUT") << QByteArray("/proxies/proxy") << ok << QByteArray(R"({"name":"auto"})") << 204
            << QByteArray() << QByteArray();
        QTest::newRow("switch, empty body") << QByteArray("PUT") << QByteArray("/proxies/proxy") << ok << QByteArray("")
                                            << 400 << json << QByteArray("{\"message\":\"Body invalid\"}\n");
        QTest::newRow("switch, not JSON")
            << QByteArray("PUT") << QByteArray("/proxies/proxy") << ok << QByteArray("name=de-1") << 400 << json
            << QByteArray("{\"message\":\"Body invalid\"}\n");
        // Only selector groups can be switched. Membership is compared case-sensitively, so "DE-1"
        // and "" are both reported as not found, while an unknown group is a 404.
        QTest::newRow("switch an urltest")
            << QByteArray("PUT") << QByteArray("/proxies/auto") << ok << QByteArray(R"({"name":"de-1"})") << 400 << json
            << QByteArray("{\"message\":\"Must be a Selector\"}\n");
        QTest::newRow("switch to a non-member (case differs)")
            << QByteArray("PUT") << QByteArray("/proxies/proxy") << ok << QByteArray(R"({"name":"DE-1"})") << 400
            << json << QByteArray("{\"message\":\"Selector update error: not found\"}\n");
        QTest::newRow("switch to an empty name")
            << QByteArray("PUT") << QByteArray("/proxies/proxy") << ok << QByteArray(R"({"name":""})") << 400 << json
            << QByteArray("{\"message\":\"Selector update error: not found\"}\n");
        QTest::newRow("switch an unknown selector")
            << QByteArray("PUT") << QByteArray("/proxies/nope") << ok << QByteArray(R"({"name":"de-1"})") << 404 << json
            << QByteArray("{\"message\":\"Resource not found\"}\n");

        // These rows rely on the FAKE_CORE_DELAYS set in controllerAnswers. A number, such as 120
        // for de-1, gives 200 with that delay; the strings "503" and "504" give those error
        // answers.
        QTest::newRow("delay") << QByteArray(
            "GET") << QByteArray("/proxies/de-1/delay?url=http%3A%2F%2Fcp.example%2Fgenerate_204&timeout=3000")
                               << ok << QByteArray() << 200 << json << QByteArray("{\"delay\":120}\n");
        QTest::newRow("delay, failed test")
            << QByteArray("GET") << QByteArray("/proxies/a%2Fb/delay?timeout=3000") << ok << QByteArray() << 503 << json
            << QByteArray("{\"message\":\"An error occurred in the delay test\"}\n");
        QTest::newRow("delay, timed out")
            << QByteArray("GET") << QByteArray("/proxies/nl%20%F0%9F%87%B3%F0%9F%87%B1/delay?timeout=3000") << ok
            << QByteArray() << 504 << json << QByteArray("{\"message\":\"Timeout\"}\n");
        // timeout=0 times out even for de-1, whose delay is 120. A missing timeout and 32768, the
        // first value past 32767, are both rejected as an invalid body.
        QTest::newRow("delay, timeout 0") << QByteArray("GET") << QByteArray("/proxies/de-1/delay?timeout=0") << ok
                                          << QByteArray() << 504 << json << QByteArray("{\"message\":\"Timeout\"}\n");
        QTest::newRow("delay, no timeout")
            << QByteArray("GET") << QByteArray("/proxies/de-1/delay") << ok << QByteArray() << 400 << json
            << QByteArray("{\"message\":\"Body invalid\"}\n");
        QTest::newRow("delay, timeout over 16 bits")
            << QByteArray("GET") << QByteArray("/proxies/de-1/delay?timeout=32768") << ok << QByteArray() << 400 << json
            << QByteArray("{\"message\":\"Body invalid\"}\n");
        // An ftp test address fails with 503 for de-1, while the http address in the first delay
        // row succeeds.
        QTest::newRow("delay, test address that is not https")
            << QByteArray("GET") << QByteArray("/proxies/de-1/delay?url=ftp%3A%2F%2Fcp.example%2F&timeout=3000") << ok
            << QByteArray() << 503 << json << QByteArray("{\"message\":\"An error occurred in the delay test\"}\n");
        // The group name "proxy" answers with 120, the value configured for de-1.
        QTest::newRow("delay of a group goes through its member")
            << QByteArray("GET") << QByteArray("/proxies/proxy/delay?timeout=3000") << ok << QByteArray() << 200 << json
            << QByteArray("{\"delay\":120}\n");
    }
    // Every row starts a separate Core, so a switch made by one row cannot change the listing seen
    // by another.
    void controllerAnswers()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, answer);

        // FAKE_CORE_URLTEST_READY_MS is set to -1 here, and the listing rows expect auto's "now"
        // to stay empty.
        Core core(configText,
            { { "FAKE_CORE_DELAYS", R"({"de-1":120,"a/b":"503","nl 🇳🇱":"504"})" },
                { "FAKE_CORE_URLTEST_READY_MS", "-1" } });
        // authorization is passed explicitly, so rows holding QByteArray() send no Authorization
        // header.
        const HttpAnswer got = core.call(method, target, body, authorization);
        // Checking complete first makes a truncated answer fail here, with a clearer message than
        // a body mismatch would give.
        QVERIFY(got.complete);
        QCOMPARE(got.status, status);
        QCOMPARE(got.contentType, contentType);
        QCOMPARE(got.body, answer);
    }

    // What a switch and a delay test change is visible in the listing afterwards.
    void switchAndHistoryShowInTheListing()
    {
        // The single-entry answer uses spaced separators, so the searched strings include ": ".
        Core core(configText, { { "FAKE_CORE_DELAYS", R"({"de-1":120})" }, { "FAKE_CORE_URLTEST_READY_MS", "-1" } });
        QCOMPARE(core.call("PUT", "/proxies/proxy", R"({"name":"de-1"})").status, 204);
        QCOMPARE(core.call("GET", "/proxies/de-1/delay?timeout=3000").status, 200);
        const QByteArray entry = core.call("GET", "/proxies/proxy").body;
        QVERIFY2(entry.contains(R"("now": "de-1")"), entry.constData());
        // The history entry starts with a time string that varies between runs, so only the text
        // before and after that value is matched.
        QVERIFY2(entry.contains(R"("history": [{"time":")") && entry.contains(R"(","delay":120}])"), entry.constData());
        // A failed test clears the history again.
        Core failing(configText, { { "FAKE_CORE_DEFAULT_DELAY", "503" } });
        QCOMPARE(failing.call("GET", "/proxies/de-1/delay?timeout=3000").status, 503);
        QVERIFY(failing.call("GET", "/proxies/de-1").body.contains(R"("history": [])"));
    }

    void urlTestNowIsEmptyUntilTheFirstTest()
    {
        // The first lookup expects auto's "now" to be empty; QTRY then repeats the lookup until
        // the configured name appears, for up to 3 s.
        Core core(configText, { { "FAKE_CORE_URLTEST_READY_MS", "300" }, { "FAKE_CORE_URLTEST_NOW", "nl 🇳🇱" } });
        QVERIFY(core.call("GET", "/proxies/auto").body.contains(R"("now": "")"));
        QTRY_VERIFY_WITH_TIMEOUT(core.call("GET", "/proxies/auto").body.contains(R"("now": "nl 🇳🇱")"), 3000);
    }

    void refusedSwitchChangesNothing()
    {
        // With FAKE_CORE_REFUSE_SWITCH set, a valid switch answers 400, and the group keeps its
        // configured default "auto".
        Core core(configText, { { "FAKE_CORE_REFUSE_SWITCH", "1" } });
        const HttpAnswer got = core.call("PUT", "/proxies/proxy", R"({"name":"de-1"})");
        QCOMPARE(got.status, 400);
        QVERIFY(core.call("GET", "/proxies/proxy").body.contains(R"("now": "auto")"));
    }

    // Each log line holds the method, the target as sent (still percent-encoded), the
    // authorisation verdict none, wrong or ok, and then the body when one was sent.
    void requestLogRecordsWhatWasSent()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("requests.log"));
        Core logged(configText, { { "FAKE_CORE_REQUEST_LOG", log } });
        // The null body and null authorization produce "none" and no body field. The PUT's member
        // "x" never matters because its token is wrong.
        logged.call("GET", "/proxies", {}, QByteArray());
        logged.call("PUT", "/proxies/nl%20%F0%9F%87%B3%F0%9F%87%B1", R"({"name":"x"})", "Bearer wrong");
        logged.call("GET", "/proxies/de-1/delay?timeout=3000");
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
            QByteArray("GET /proxies none\n"
                       "PUT /proxies/nl%20%F0%9F%87%B3%F0%9F%87%B1 wrong {\"name\":\"x\"}\n"
                       "GET /proxies/de-1/delay?timeout=3000 ok\n"));
    }

    // Delay answers are served side by side, never one after another.
    void delayRequestsRunConcurrently()
    {
        // FAKE_CORE_DELAY_ANSWER_MS holds every delay answer back by 300 ms, which is why elapsed
        // must be at least 300.
        Core core(configText, { { "FAKE_CORE_DELAY_ANSWER_MS", "300" } });
        const quint16 port = core.port();
        QVERIFY(port != 0);
        constexpr int count = 200;
        // The vector keeps all sockets alive until the test returns. received is sized up front,
        // so index i is valid inside each readyRead lambda.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        std::vector<QByteArray> received(count);
        int done = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket *raw = socket.get();
            // The request is written only once connected. Using raw as the context object ties
            // each connection's lifetime to its socket.
            QObject::connect(raw, &QTcpSocket::connected, raw,
                [raw] { raw->write(request("GET", "/proxies/de-1/delay?timeout=3000", "Bearer " + secret)); });
            QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, &received, i] { received[i] += raw->readAll(); });
            // done counts disconnects; each server close follows from the Connection: close header
            // in request().
            QObject::connect(raw, &QTcpSocket::disconnected, raw, [&done] { ++done; });
            raw->connectToHost(QHostAddress::LocalHost, port);
            sockets.push_back(std::move(socket));
        }
        // QTRY spins the event loop, and that loop is what drives all 200 sockets; nothing here
        // blocks on a single socket.
        QTRY_COMPARE_WITH_TIMEOUT(done, count, 10000);
        const qint64 elapsed = clock.elapsed();
        for (int i = 0; i < count; ++i)
            QCOMPARE(parseAnswer(received[i]).status, 200);
        // Served one after another, 200 answers of 300 ms would take a minute; six at a time, ten seconds.
        QVERIFY2(elapsed < 1500, qPrintable(QString::number(elapsed)));
        QVERIFY(elapsed >= 300);
    }

    // A %1 in the expected message is replaced with the Core's config path before comparing.
    void startFailures_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("message"); // %1 = configuration path
        // The 'x' sits on the second line after two spaces, hence row 2, column 3.
        QTest::newRow("not JSON") << QByteArray("{\n  x: 1}")
                                  << QStringLiteral("decode config at %1: row 2, column 3: invalid character 'x'");
        QTest::newRow("array")
            << QByteArray("[1]")
            << QStringLiteral(
                   "decode config at %1: json: cannot unmarshal array into Go value of type option._Options");
        QTest::newRow("truncated") << QByteArray("{\"log\":")
                                   << QStringLiteral("decode config at %1: unexpected end of JSON input");
        QTest::newRow("unknown log level")
            << QByteArray(R"({"log":{"level":"loud"}})")
            << QStringLiteral("create service: create log factory: parse log level: unknown log level: loud");
        // The default "x" is not among the selector's outbounds ["d"]; this error comes from
        // starting the service, while the bad log level fails earlier, when creating it.
        QTest::newRow("selector default not a member") << QByteArray(
            R"({"outbounds":[{"type":"selector","tag":"s","outbounds":["d"],"default":"x"},{"type":"direct","tag":"d"}]})")
                                                       << QStringLiteral("start service: start outbound/selector[s]: "
                                                                         "default outbound not found: x");
    }
    // A bad config must end the process normally with code 1, write exactly one red FATAL line
    // with the [0000] prefix to stderr, and leave no port file behind.
    void startFailures()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, message);
        Core core(config);
        QVERIFY(core.process.waitForFinished(5000));
        QCOMPARE(core.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(core.process.exitCode(), 1);
        // The path is inserted literally, then the whole expected line is converted to UTF-8 for
        // the byte comparison.
        QCOMPARE(core.process.readAllStandardError(),
            "\x1b[31mFATAL\x1b[0m[0000] " + QString(message).replace(QLatin1String("%1"), core.configPath()).toUtf8()
                + "\n");
        QVERIFY(!QFile::exists(core.portFile()));
    }

    // No Core is used because no config file exists. The absolute path cannot be opened, and the
    // message names it twice.
    void missingFileIsFatal()
    {
        QProcess process;
        process.start(QStringLiteral(VARAZOZ_FAKE_CORE), { "run", "-c", "/nonexistent/varazoz.json" });
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardError(),
            QByteArray("\x1b[31mFATAL\x1b[0m[0000] read config at /nonexistent/varazoz.json: open "
                       "/nonexistent/varazoz.json: no such file or directory\n"));
    }

    // The port is awaited first. Stderr can arrive in pieces, so QTRY keeps appending to err until
    // the final start line shows up.
    void startLinesFollowTheLogLevel()
    {
        Core info; // "level": "info"
        const quint16 port = info.port();
        QVERIFY(port != 0);
        QByteArray err;
        QTRY_VERIFY((err += info.process.readAllStandardError()).contains("sing-box started"));
        // Three INFO lines are expected in order: the tun inbound started, the controller
        // listening on the actual port, and the start line, whose duration ends with "s)".
        const QByteArray info0 = "\x1b[36mINFO\x1b[0m[0000] ";
        QVERIFY2(err.startsWith(info0 + "inbound/tun[tun-in]: started at tun0\n" + info0
                     + "clash-api: restful api listening at 127.0.0.1:" + QByteArray::number(port) + "\n" + info0
                     + "sing-box started ("),
            err.constData());
        QVERIFY(err.endsWith("s)\n"));

        // The level the client writes hides them, as in the real core.
        QByteArray warnConfig = configText;
        // The replacement depends on configText's exact spacing, "level": "info".
        warnConfig.replace(R"("level": "info")", R"("level": "warn")");
        Core warn(warnConfig);
        // A successful request shows the process has fully started before askToEnd. The empty
        // stderr afterwards means the warn level hid both the start lines and anything written
        // while ending.
        QCOMPARE(warn.call("GET", "/proxies/proxy").status, 200);
        varazoz::test::askToEnd(warn.process);
        QVERIFY(warn.process.waitForFinished(3000));
        QCOMPARE(warn.process.readAllStandardError(), QByteArray());
    }

    // The environment scripts how the process ends. In the STDOUT and STDERR values, "\\r" in
    // source is a backslash and an r, which the expected bytes show turned into real control
    // characters. Bytes that are not valid UTF-8 pass through unchanged, and FAKE_CORE_EOL changes
    // the FATAL line ending to CRLF.
    void scriptedEnds_data()
    {
        QTest::addColumn<Environment>("env");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("tunnel creation fails") << Environment { { "FAKE_CORE_FATAL",
            "start service: start inbound/tun[tun-in]: configure tun interface: Access is denied." } }
                                               << 1 << QByteArray()
                                               << QByteArray("\x1b[31mFATAL\x1b[0m[0000] start service: start "
                                                             "inbound/tun[tun-in]: configure tun interface: Access is "
                                                             "denied.\n");
        // Code 0 after a 100 ms delay, with output only on stdout and nothing on stderr.
        QTest::newRow("clean exit after a delay, CRLF") << Environment { { "FAKE_CORE_EXIT", "0" },
            { "FAKE_CORE_EXIT_DELAY_MS", "100" }, { "FAKE_CORE_STDOUT", "one\\r\\ntwo\\r\\n" } }
                                                        << 0 << QByteArray("one\r\ntwo\r\n") << QByteArray();
        QTest::newRow("code 3, CR endings and invalid UTF-8")
            << Environment { { "FAKE_CORE_EXIT", "3" }, { "FAKE_CORE_STDERR", "bad \\xff\\xfe\\rnext\\r" } } << 3
            << QByteArray() << QByteArray("bad \xff\xfe\rnext\r");
        QTest::newRow("FATAL with CRLF") << Environment { { "FAKE_CORE_FATAL", "boom" }, { "FAKE_CORE_EOL", "crlf" } }
                                         << 1 << QByteArray() << QByteArray("\x1b[31mFATAL\x1b[0m[0000] boom\r\n");
    }
    void scriptedEnds()
    {
        QFETCH(Environment, env);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // env is added on top of the listen address and port file set by the constructor.
        Core core(configText, env);
        QVERIFY(core.process.waitForFinished(5000));
        QCOMPARE(core.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(core.process.exitCode(), exitCode);
        QCOMPARE(core.process.readAllStandardOutput(), out);
        QCOMPARE(core.process.readAllStandardError(), err);
        QVERIFY(!QFile::exists(core.portFile())); // a core that fails at start never listens
    }

#ifdef Q_OS_UNIX // signals; on Windows the engine tests stop the core through its console
    // Both signals must lead to a normal exit with code 0. QProcess reports a process killed by a
    // signal as CrashExit, so this requires the process to handle them.
    void terminationSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void terminationSignals()
    {
        QFETCH(int, signal);
        Core core;
        // A non-zero port shows the process is already listening before the signal is sent.
        QVERIFY(core.port() != 0);
        // ::kill sends the chosen signal directly, since QProcess offers no way to send SIGINT.
        QCOMPARE(::kill(pid_t(core.process.processId()), signal), 0);
        QVERIFY(core.process.waitForFinished(3000));
        QCOMPARE(core.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(core.process.exitCode(), 0);
    }
#endif

    void ignoredTerminateNeedsKill()
    {
        // With FAKE_CORE_IGNORE_SIGTERM set, terminate() does not end the process within 300 ms,
        // and it keeps answering requests. Only kill() ends it, and that is reported as CrashExit.
        Core core(configText, { { "FAKE_CORE_IGNORE_SIGTERM", "1" } });
        QVERIFY(core.port() != 0);
        core.process.terminate();
        QVERIFY(!core.process.waitForFinished(300));
        QCOMPARE(core.call("GET", "/proxies/proxy").status, 200);
        core.process.kill();
        QVERIFY(core.process.waitForFinished(3000));
        QCOMPARE(core.process.exitStatus(), QProcess::CrashExit);
    }
};

// The Q_OBJECT class is declared in this .cpp, so its moc output is included at the end of the
// file.
VARAZOZ_TEST_GUILESS_MAIN(TestFakeCore)
#include "tst_fake_core.moc"
