// The stand-in backend over real loopback HTTP: its command line, the demo account the local demo and the
// client's tests rely on, and the per-test scripting and request record.

#include "ask_to_end.h"
#include "fake_backend_process.h"
#include "test_main.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>

using nlohmann::ordered_json;
using varazoz::test::FakeBackendProcess;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A snapshot of one finished (or timed-out) reply, read out before the test goes on.
struct Fetched
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // 0 when no HTTP status arrived, for example after a drop or a time-out.
    int status = 0;
    QByteArray body;
    QByteArray contentType; // empty when the answer had none
    QNetworkReply *reply = nullptr; // kept for header checks; owned by the manager
    // Wall time from sending to the end of the wait, including any time-out.
    qint64 elapsedMs = 0;

    // Parsing with exceptions off gives a discarded value for a body that is not JSON, so the
    // test's later at() throws instead of this call.
    [[nodiscard]] ordered_json json() const { return ordered_json::parse(body.begin(), body.end(), nullptr, false); }
};

// One request with the client's own transport kind, waited for (tests only).
Fetched fetch(QNetworkAccessManager &manager, const QByteArray &method, const QUrl &url, const QByteArray &body = {},
    const Headers &headers = {}, int transferTimeoutMs = 5000)
{
    QNetworkRequest request(url);
    // If no data moves for this long, the reply is aborted with OperationCanceledError; the
    // no-answer test relies on that.
    request.setTransferTimeout(transferTimeoutMs);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QElapsedTimer clock;
    clock.start();
    // A null body sends no body at all, while an empty non-null one sends an empty body; the
    // default {} is null, so a plain GET carries none.
    QNetworkReply *reply
        = body.isNull() ? manager.sendCustomRequest(request, method) : manager.sendCustomRequest(request, method, body);
    // Replies belong to the manager and are not deleted here, because Fetched keeps the pointer
    // for header checks.
    reply->setParent(&manager);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply may already be finished before the spy sees a signal; the wait runs 5 s past the
    // transfer time-out, so the time-out error shows up rather than the spy giving up first.
    if (!reply->isFinished())
        finished.wait(transferTimeoutMs + 5000);
    Fetched result;
    result.error = reply->error();
    // A reply with no status gives an invalid QVariant, so toInt() yields 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply can be closed after an error; reading is skipped then and the body stays empty.
    if (reply->isOpen())
        result.body = reply->readAll();
    result.contentType = reply->rawHeader("Content-Type");
    result.reply = reply;
    result.elapsedMs = clock.elapsed();
    return result;
}

// Plain string concatenation passes the path and query through exactly as written, e.g.
// "/ip?_=1700000000000".
QUrl endpoint(const FakeBackendProcess &backend, const QString &pathAndQuery)
{
    return QUrl(backend.baseUrl().toString() + pathAndQuery);
}

QByteArray bearer(const FakeBackendProcess &backend)
{
    return "Bearer " + backend.token().toUtf8();
}

// Sends raw bytes on a fresh connection and collects what comes back within `waitMs`.
struct RawExchange
{
    QByteArray received;
    bool closedByServer = false;
};

// Goes around QNetworkAccessManager so a test sees the exact bytes and whether the server closed.
// If the connection does not succeed within 5 s, the result is empty with closedByServer false.
RawExchange exchangeRaw(const FakeBackendProcess &backend, const QByteArray &bytes, int waitMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, backend.port());
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    socket.flush();
    RawExchange result;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < waitMs) {
        // Each wait is bounded by the time left and is at least 1 ms, because a negative value
        // would make waitForReadyRead wait without limit.
        socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, waitMs - clock.elapsed())));
        result.received += socket.readAll();
    }
    // Catches bytes that came together with the close.
    result.received += socket.readAll();
    // Any state other than connected counts, so a socket error also reads as a close.
    result.closedByServer = socket.state() != QAbstractSocket::ConnectedState;
    return result;
}

// JSON values compared through their compact text, which QTest can print on a mismatch.
QString dumped(const ordered_json &value)
{
    return QString::fromStdString(value.dump());
}

// Keeps the connection alive, so an exchange with it lasts the whole wait unless the server
// closes.
const QByteArray versionRequest = "GET /app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// Asks the server to close after answering, which ends an exchange as soon as the answer is
// complete.
const QByteArray versionRequestThenClose = "GET /app/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

} // namespace

// initTestCase starts one shared backend process, and init resets it before every test so that
// scripts and the request record do not carry over. Tests that need other command-line options
// start their own process.
class TestFakeBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void printsPortLineThenDemoCode();
    void rejectsBadCommandLine_data();
    void rejectsBadCommandLine();

    void demoSignInAndConfiguration();
    void demoOtherEndpoints();
    void secondAccount();
    void demoRefusals_data();
    void demoRefusals();

    void scriptedAnswers_data();
    void scriptedAnswers();
    void scriptQueueCountsThenFallsBackToDemo();
    void rejectsBadScripts_data();
    void rejectsBadScripts();
    void resetClearsScriptsAndRecord();
    void scriptFileAppliesAtStartAndAfterReset();

    void delayHoldsOnlyThatAnswer();
    void noAnswerKeepsConnectionSilent();
    void dropClosesWithoutAnswer();
    void trickleSendsTheSameAnswerSlowly();
    void answersRequestsOnOneConnectionInOrder();

    void recordsRequests();

private:
    // A fixed code lets the tests sign in; the backend reports it back in upper case.
    FakeBackendProcess m_backend { { QStringLiteral("--code"), QStringLiteral("5a1b2c") } };
    QNetworkAccessManager m_manager;
};

void TestFakeBackend::initTestCase()
{
    // If the shared backend does not start, every later test fails at init.
    QVERIFY2(m_backend.start(), qPrintable(m_backend.errorString()));
}

void TestFakeBackend::init()
{
    QVERIFY(m_backend.isRunning());
    // Reset is what keeps one test's scripts and record from reaching the next.
    QVERIFY(m_backend.reset());
}

// Starts a separate process without --code so its raw standard output can be read line by line.
void TestFakeBackend::printsPortLineThenDemoCode()
{
    QProcess process;
    process.start(QStringLiteral(VARAZOZ_FAKE_BACKEND), { QStringLiteral("--port"), QStringLiteral("0") });
    QVERIFY(process.waitForStarted());
    // peek leaves the data buffered, so readLine below still gets both lines.
    QTRY_VERIFY_WITH_TIMEOUT(process.bytesAvailable() > 0 && process.peek(4096).count('\n') >= 2, 10000);
    const QString first = QString::fromUtf8(process.readLine()).trimmed();
    const QString second = QString::fromUtf8(process.readLine()).trimmed();
    // The process is asked to end before its lines are checked, so a failed check does not leave
    // it running.
    varazoz::test::askToEnd(process);
    QVERIFY(process.waitForFinished());

    const auto port = QRegularExpression(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)$")).match(first);
    QVERIFY2(port.hasMatch(), qPrintable(first));
    QVERIFY(port.captured(1).toInt() > 0);
    // Without --code a fresh code is drawn and printed for the demo's user.
    QVERIFY2(QRegularExpression(QStringLiteral("^demo sign-in code: [0-9A-F]{6}$")).match(second).hasMatch(),
        qPrintable(second));

    // The code given on the command line is the one printed and accepted (in upper case).
    QCOMPARE(m_backend.code(), QStringLiteral("5A1B2C"));
}

void TestFakeBackend::rejectsBadCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("non-loopback host") << QStringList { QStringLiteral("--host"), QStringLiteral("10.0.0.1") };
    QTest::newRow("any-address host") << QStringList { QStringLiteral("--host"), QStringLiteral("0.0.0.0") };
    QTest::newRow("host name") << QStringList { QStringLiteral("--host"), QStringLiteral("example.com") };
    QTest::newRow("five-digit code") << QStringList { QStringLiteral("--code"), QStringLiteral("12345") };
    QTest::newRow("non-hex code") << QStringList { QStringLiteral("--code"), QStringLiteral("12345G") };
    QTest::newRow("port too large") << QStringList { QStringLiteral("--port"), QStringLiteral("70000") };
    QTest::newRow("token with blank") << QStringList { QStringLiteral("--token"), QStringLiteral("a b") };
    // The codes are compared regardless of case, so these two count as equal.
    QTest::newRow("second code equal to the demo code") << QStringList { QStringLiteral("--code"),
        QStringLiteral("5a1b2c"), QStringLiteral("--second-code"), QStringLiteral("5A1B2C") };
    QTest::newRow("non-hex second code") << QStringList { QStringLiteral("--second-code"), QStringLiteral("12345G") };
    QTest::newRow("missing script") << QStringList { QStringLiteral("--script"),
        QStringLiteral("/nonexistent/x.json") };
}

// Every bad argument must end the process normally with code 2, an error on stderr and nothing on
// stdout.
void TestFakeBackend::rejectsBadCommandLine()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(QStringLiteral(VARAZOZ_FAKE_BACKEND),
        QStringList { QStringLiteral("--port"), QStringLiteral("0") } + arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no port line: nothing listens
    QVERIFY(!process.readAllStandardError().isEmpty());
}

void TestFakeBackend::demoSignInAndConfiguration()
{
    // The code is accepted whatever the case of its letters.
    const Fetched auth = fetch(m_manager, "POST", endpoint(m_backend, QStringLiteral("/app/auth")),
        R"({"code":"5a1B2c"})", { { "Content-Type", "application/json" } });
    QCOMPARE(auth.status, 200);
    QCOMPARE(auth.contentType, QByteArray("application/json"));
    QCOMPARE(QString::fromStdString(auth.json().at("token").get<std::string>()), m_backend.token());
    QVERIFY(!m_backend.token().isEmpty());

    const Fetched answer = fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/app/config")), {},
        { { "Authorization", bearer(m_backend) } });
    QCOMPARE(answer.status, 200);
    const ordered_json body = answer.json();
    QVERIFY(body.is_object());

    const ordered_json &subscription = body.at("subscription");
    QCOMPARE(dumped(subscription.at("active")), dumped(ordered_json(true)));
    // Integer division truncates, so an expiry 30 days ahead that was computed a few seconds ago
    // gives 29, and 30 is allowed too.
    const qint64 daysLeft = (subscription.at("expires_at").get<qint64>() - QDateTime::currentSecsSinceEpoch()) / 86400;
    QVERIFY2(daysLeft >= 29 && daysLeft <= 30, qPrintable(QString::number(daysLeft)));

    const ordered_json &locations = body.at("locations");
    QVERIFY(locations.size() >= 5 && locations.size() <= 8);
    QSet<QString> locationTags;
    bool qualifiedCountry = false;
    for (const auto &location : locations) {
        locationTags.insert(QString::fromStdString(location.at("tag").get<std::string>()));
        // Passes if at least one country name carries a qualifier in parentheses.
        qualifiedCountry |= location.at("country").get<std::string>().find(" (") != std::string::npos;
    }
    // The set being as large as the list proves that no tag repeats.
    QCOMPARE(locationTags.size(), static_cast<qsizetype>(locations.size()));
    QVERIFY(qualifiedCountry);

    // The first selector offers every location plus the automatic group; every location is a vless node on
    // a loopback address, so nothing the demo does leaves the machine.
    const ordered_json &outbounds = body.at("config").at("outbounds");
    // Takes the first selector and the first urltest outbound.
    const auto selector = std::find_if(outbounds.begin(), outbounds.end(),
        [](const ordered_json &outbound) { return outbound.at("type") == "selector"; });
    const auto urltest = std::find_if(outbounds.begin(), outbounds.end(),
        [](const ordered_json &outbound) { return outbound.at("type") == "urltest"; });
    QVERIFY(selector != outbounds.end() && urltest != outbounds.end());
    QSet<QString> selectorMembers;
    for (const auto &member : selector->at("outbounds"))
        selectorMembers.insert(QString::fromStdString(member.get<std::string>()));
    const QString autoTag = QString::fromStdString(urltest->at("tag").get<std::string>());
    // unite changes its object in place, so it runs on a copy and leaves locationTags intact.
    QCOMPARE(selectorMembers, QSet<QString>(locationTags).unite({ autoTag }));

    QSet<QString> nodeTags;
    for (const auto &outbound : outbounds) {
        if (outbound.at("type") != "vless")
            continue;
        nodeTags.insert(QString::fromStdString(outbound.at("tag").get<std::string>()));
        const QHostAddress server(QString::fromStdString(outbound.at("server").get<std::string>()));
        QVERIFY2(server.isInSubnet(QHostAddress(QStringLiteral("127.0.0.0")), 8), outbound.dump().c_str());
    }
    QCOMPARE(nodeTags, locationTags);

    // The exit address comes as JSON marked as plain text, and is one of the nodes: "protected".
    const Fetched ip = fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/ip?_=1700000000000")), {},
        { { "Connection", "close" }, { "Cache-Control", "no-cache" } });
    QCOMPARE(ip.status, 200);
    QVERIFY2(ip.contentType.startsWith("text/plain"), ip.contentType.constData());
    // The body is parsed as JSON even though it is labelled as plain text.
    const std::string exitIp = ip.json().at("ip").get<std::string>();
    QVERIFY(std::any_of(outbounds.begin(), outbounds.end(), [&](const ordered_json &outbound) {
        return outbound.at("type") == "vless" && outbound.at("server") == exitIp;
    }));
}

// A second account: its code gives its own token, under which the configuration holds another plan and a
// subset of the locations, the selector offering exactly those; the demo account is unchanged.
void TestFakeBackend::secondAccount()
{
    // Its own process, because the second account needs --second-code at start.
    FakeBackendProcess backend({ QStringLiteral("--code"), QStringLiteral("5a1b2c"), QStringLiteral("--second-code"),
        QStringLiteral("5e6f70") });
    QVERIFY2(backend.start(), qPrintable(backend.errorString()));
    // The code comes back in upper case, as the demo code does.
    QCOMPARE(backend.secondCode(), QStringLiteral("5E6F70"));
    QVERIFY(!backend.secondToken().isEmpty() && backend.secondToken() != backend.token());

    const Fetched auth = fetch(m_manager, "POST", endpoint(backend, QStringLiteral("/app/auth")),
        R"({"code":"5E6f70"})", { { "Content-Type", "application/json" } });
    QCOMPARE(auth.status, 200);
    QCOMPARE(QString::fromStdString(auth.json().at("token").get<std::string>()), backend.secondToken());

    const auto config = [&](const QString &token) {
        return fetch(m_manager, "GET", endpoint(backend, QStringLiteral("/app/config")), {},
            { { "Authorization", "Bearer " + token.toUtf8() } })
            .json();
    };
    const ordered_json second = config(backend.secondToken());
    QCOMPARE(dumped(second.at("subscription").at("plan")), dumped("Basic"));
    QStringList tags;
    for (const auto &location : second.at("locations"))
        tags << QString::fromStdString(location.at("tag").get<std::string>());
    // A QStringList comparison checks both the subset and its order.
    QCOMPARE(tags, (QStringList { QStringLiteral("fi-helsinki"), QStringLiteral("tr-istanbul") }));
    // The selector is taken as the first outbound here.
    const ordered_json &selector = second.at("config").at("outbounds").at(0);
    QCOMPARE(dumped(selector.at("outbounds")), dumped(ordered_json { "auto", "fi-helsinki", "tr-istanbul" }));
    QCOMPARE(dumped(config(backend.token()).at("subscription").at("plan")), dumped("Premium"));
}

void TestFakeBackend::demoOtherEndpoints()
{
    const Fetched onboard = fetch(m_manager, "POST", endpoint(m_backend, QStringLiteral("/app/onboard")),
        R"({"hwid":"app-12-34"})", { { "Content-Type", "application/json" } });
    QCOMPARE(onboard.status, 200);
    QVERIFY(onboard.json().at("config").at("outbounds").is_array());
    // The onboarding answer carries a fixed 3600 seconds.
    QCOMPARE(dumped(onboard.json().at("seconds_left")), dumped(ordered_json(3600)));

    const Fetched announcement = fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/app/announcement")), {},
        { { "Authorization", bearer(m_backend) } });
    QCOMPARE(announcement.status, 200);
    QVERIFY(announcement.json().at("id").get<int>() > 0);
    QVERIFY(!announcement.json().at("title").get<std::string>().empty());

    // A newer release than this build, with a link that stays on loopback and answers.
    const Fetched version = fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/app/version")));
    QCOMPARE(version.status, 200);
    QCOMPARE(dumped(version.json().at("version")), dumped(ordered_json("1.3.0")));
    const QUrl link(QString::fromStdString(version.json().at("url").get<std::string>()));
    QCOMPARE(link.host(), QStringLiteral("127.0.0.1"));
    QVERIFY(link.path().endsWith(QStringLiteral("/VaraZOZ-1.3.0-Windows.zip")));
    // The release link points back at the same backend, which must answer it with 200.
    QCOMPARE(fetch(m_manager, "GET", link).status, 200);

    // The control interface hands tests the same bodies, to change and script back.
    QCOMPARE(dumped(m_backend.demoAnswer(QStringLiteral("/app/version"))), dumped(version.json()));
}

void TestFakeBackend::demoRefusals_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");

    QTest::newRow("wrong code") << QByteArray("POST") << "/app/auth" << QByteArray(R"({"code":"000000"})")
                                << QByteArray() << 401;
    // Blanks are not trimmed from the code, so it is a wrong code (401) and not a malformed one
    // (400).
    QTest::newRow("code with blanks around it")
        << QByteArray("POST") << "/app/auth" << QByteArray(R"({"code":" 5A1B2C"})") << QByteArray() << 401;
    // A body that is not JSON, or a code that is not text, is malformed (400) and not wrong (401).
    QTest::newRow("auth body not JSON") << QByteArray("POST") << "/app/auth" << QByteArray("code=5A1B2C")
                                        << QByteArray() << 400;
    QTest::newRow("auth code a number") << QByteArray("POST") << "/app/auth" << QByteArray(R"({"code":512})")
                                        << QByteArray() << 400;
    QTest::newRow("config without token") << QByteArray("GET") << "/app/config" << QByteArray() << QByteArray() << 401;
    QTest::newRow("config with another token")
        << QByteArray("GET") << "/app/config" << QByteArray() << QByteArray("Bearer nope") << 401;
    QTest::newRow("announcement without token")
        << QByteArray("GET") << "/app/announcement" << QByteArray() << QByteArray() << 401;
    QTest::newRow("onboard without hwid")
        << QByteArray("POST") << "/app/onboard" << QByteArray("{}") << QByteArray() << 400;
    QTest::newRow("auth by GET") << QByteArray("GET") << "/app/auth" << QByteArray() << QByteArray() << 405;
    QTest::newRow("unknown path") << QByteArray("GET") << "/app/unknown" << QByteArray() << QByteArray() << 404;
}

void TestFakeBackend::demoRefusals()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);

    Headers headers;
    if (!authorization.isEmpty())
        headers.append({ "Authorization", authorization });
    const Fetched answer = fetch(m_manager, method, endpoint(m_backend, path), body, headers);
    QCOMPARE(answer.status, status);
    // Whatever the refusal, its body must never contain the demo token.
    QVERIFY(!answer.body.contains(m_backend.token().toUtf8()));
}

void TestFakeBackend::scriptedAnswers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");

    QTest::newRow("status alone: empty body")
        << "/app/config" << QByteArray(R"({"status":500})") << 500 << QByteArray() << QByteArray();
    QTest::newRow("status and JSON body") << "/app/config" << QByteArray(R"({"status":402,"body":{"error":"paid"}})")
                                          << 402 << QByteArray(R"({"error":"paid"})") << QByteArray("application/json");
    // A text body goes out verbatim, still labelled application/json unless the rule says
    // otherwise.
    QTest::newRow("text body sent as it is") << "/app/auth" << QByteArray(R"({"body":"{\"token\": 12345}"})") << 200
                                             << QByteArray(R"({"token": 12345})") << QByteArray("application/json");
    // A null content_type sends no Content-Type header, which fetch reports as an empty array.
    QTest::newRow("JSON not marked as JSON")
        << "/app/version" << QByteArray(R"({"body":{"version":"9"},"content_type":null})") << 200
        << QByteArray(R"({"version":"9"})") << QByteArray();
    QTest::newRow("own content type") << "/ip" << QByteArray(R"({"body":"<html>","content_type":"text/html"})") << 200
                                      << QByteArray("<html>") << QByteArray("text/html");
    // The explicit length 4 keeps the NUL byte, which the C-string constructor would cut off.
    QTest::newRow("bytes that are not UTF-8")
        << "/app/announcement" << QByteArray(R"({"body_base64":"/w7+AA==","content_type":null})") << 200
        << QByteArray("\xff\x0e\xfe\x00", 4) << QByteArray();
    QTest::newRow("JSON array body") << "/app/config" << QByteArray(R"({"body":[1,2]})") << 200 << QByteArray("[1,2]")
                                     << QByteArray("application/json");
    // A status alone gives an empty body with no content type, even for 200.
    QTest::newRow("empty body with 200") << "/app/onboard" << QByteArray(R"({"status":200})") << 200 << QByteArray()
                                         << QByteArray();
}

void TestFakeBackend::scriptedAnswers()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, rule);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);

    // script takes a map from path to rule (or list of rules).
    QVERIFY2(m_backend.script({ { path.toStdString(), ordered_json::parse(rule.toStdString()) } }),
        qPrintable(m_backend.errorString()));
    // The two sign-in paths are sent as POST with "{}", the rest as GET with no body.
    const bool post = path == u"/app/auth" || path == u"/app/onboard";
    const Fetched answer
        = fetch(m_manager, post ? "POST" : "GET", endpoint(m_backend, path), post ? "{}" : QByteArray());
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    QCOMPARE(answer.contentType, contentType);
}

void TestFakeBackend::scriptQueueCountsThenFallsBackToDemo()
{
    // Trace: 503 twice, then the 2.0.0 answer with its header once, then the demo answer; the /ip
    // request in between shows that counts are kept per path.
    QVERIFY(m_backend.script({ { "/app/version",
        ordered_json::array({ { { "status", 503 }, { "times", 2 } },
            { { "body", { { "version", "2.0.0" } } }, { "headers", { { "X-Scripted", "yes" } } },
                { "times", 1 } } }) } }));

    const QUrl url = endpoint(m_backend, QStringLiteral("/app/version"));
    QCOMPARE(fetch(m_manager, "GET", url).status, 503);
    // Another path is not touched by this script.
    QCOMPARE(fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/ip"))).status, 200);
    QCOMPARE(fetch(m_manager, "GET", url).status, 503);
    const Fetched third = fetch(m_manager, "GET", url);
    QCOMPARE(third.status, 200);
    QCOMPARE(dumped(third.json()), dumped(ordered_json({ { "version", "2.0.0" } })));
    QCOMPARE(third.reply->rawHeader("X-Scripted"), QByteArray("yes"));
    QCOMPARE(dumped(fetch(m_manager, "GET", url).json()), dumped(m_backend.demoAnswer(QStringLiteral("/app/version"))));

    // A rule without a count stays; a later script for the same path replaces the whole queue.
    QVERIFY(m_backend.script({ { "/app/version", { { "status", 418 } } } }));
    QCOMPARE(fetch(m_manager, "GET", url).status, 418);
    QCOMPARE(fetch(m_manager, "GET", url).status, 418);
    // An empty array replaces the queue with nothing, so the demo answer returns.
    QVERIFY(m_backend.script({ { "/app/version", ordered_json::array() } }));
    QCOMPARE(fetch(m_manager, "GET", url).status, 200);
}

void TestFakeBackend::rejectsBadScripts_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("not JSON") << QByteArray("{\"/ip\":");
    QTest::newRow("not an object") << QByteArray(R"([{"status":500}])");
    QTest::newRow("unknown field") << QByteArray(R"({"/ip":{"stauts":500}})");
    QTest::newRow("status out of range") << QByteArray(R"({"/ip":{"status":99}})");
    QTest::newRow("status as text") << QByteArray(R"({"/ip":{"status":"500"}})");
    QTest::newRow("zero times") << QByteArray(R"({"/ip":{"status":500,"times":0}})");
    QTest::newRow("negative delay") << QByteArray(R"({"/ip":{"delay_ms":-1}})");
    QTest::newRow("zero trickle") << QByteArray(R"({"/ip":{"trickle_ms":0}})");
    QTest::newRow("drop and no answer") << QByteArray(R"({"/ip":{"drop":true,"no_answer":true}})");
    // A rule without times never ends, so a rule after it could never be reached; the script is
    // refused.
    QTest::newRow("endless rule before another") << QByteArray(R"({"/ip":[{"status":500},{"status":200}]})");
    // Control paths cannot be scripted.
    QTest::newRow("control path") << QByteArray(R"({"/__control/reset":{"status":500}})");
    QTest::newRow("path without slash") << QByteArray(R"({"ip":{"status":500}})");
    QTest::newRow("bad base64") << QByteArray(R"({"/ip":{"body_base64":"%%%"}})");
    QTest::newRow("header with line break") << QByteArray(R"({"/ip":{"headers":{"X":"a\r\nB: c"}}})");
}

void TestFakeBackend::rejectsBadScripts()
{
    QFETCH(QByteArray, script);
    // A script that half applied would leave the next test with surprises: a refused script changes nothing.
    QVERIFY(m_backend.script({ { "/ip", { { "status", 503 }, { "times", 1 } } } }));
    // Posts straight to the control path so the 400 and its error text can be checked.
    const auto reply = m_backend.request("POST", QStringLiteral("/__control/script"), script);
    QCOMPARE(reply.status, 400);
    QVERIFY(ordered_json::parse(reply.body.toStdString()).at("error").is_string());
    QCOMPARE(fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/ip"))).status, 503);
    QCOMPARE(fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/ip"))).status, 200);
}

void TestFakeBackend::resetClearsScriptsAndRecord()
{
    QVERIFY(m_backend.script({ { "/app/version", { { "status", 500 } } } }));
    QCOMPARE(fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/app/version"))).status, 500);
    // Only the /app/version fetch is in the record; the script call is not.
    QCOMPARE(m_backend.requests().size(), 1);

    QVERIFY(m_backend.reset());
    QVERIFY(m_backend.requests().isEmpty());
    QCOMPARE(fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/app/version"))).status, 200);
}

void TestFakeBackend::scriptFileAppliesAtStartAndAfterReset()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    // A single 402 for /app/config, loaded at start and applied again by every reset.
    file.write(R"({"/app/config": [{"status": 402, "times": 1}]})");
    file.close();

    FakeBackendProcess scripted({ QStringLiteral("--script"), file.fileName() });
    QVERIFY2(scripted.start(), qPrintable(scripted.errorString()));
    const QUrl url = endpoint(scripted, QStringLiteral("/app/config"));
    const Headers auth { { "Authorization", bearer(scripted) } };
    // Trace: 402, 200 once the count is used up, then after reset 402 again.
    QCOMPARE(fetch(m_manager, "GET", url, {}, auth).status, 402);
    QCOMPARE(fetch(m_manager, "GET", url, {}, auth).status, 200);
    QVERIFY(scripted.reset());
    QCOMPARE(fetch(m_manager, "GET", url, {}, auth).status, 402);
}

void TestFakeBackend::delayHoldsOnlyThatAnswer()
{
    QVERIFY(m_backend.script({ { "/app/version", { { "delay_ms", 1000 }, { "times", 1 } } } }));

    // A separate manager, so the delayed request has a connection of its own while m_manager
    // fetches /ip.
    QNetworkAccessManager delayedManager;
    QNetworkReply *delayed = delayedManager.get(QNetworkRequest(endpoint(m_backend, QStringLiteral("/app/version"))));
    QElapsedTimer clock;
    clock.start();
    QSignalSpy delayedFinished(delayed, &QNetworkReply::finished);

    // The server keeps answering other requests meanwhile.
    const Fetched other = fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/ip")));
    QCOMPARE(other.status, 200);
    QVERIFY(!delayed->isFinished());

    QVERIFY(delayedFinished.wait(5000));
    // 950 leaves a 5 % allowance for a coarse timer firing early on the 1000 ms delay.
    QVERIFY2(clock.elapsed() >= 950, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(delayed->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // A delay alone keeps the demo answer.
    QCOMPARE(dumped(ordered_json::parse(delayed->readAll().toStdString())),
        dumped(m_backend.demoAnswer(QStringLiteral("/app/version"))));
    delete delayed;
}

void TestFakeBackend::noAnswerKeepsConnectionSilent()
{
    QVERIFY(m_backend.script({ { "/app/version", { { "no_answer", true }, { "times", 1 } } } }));

    // A keep-alive request is sent so that only the server could end the exchange; 700 ms pass
    // with no bytes and the connection still open.
    const RawExchange silent = exchangeRaw(m_backend, versionRequest, 700);
    QVERIFY(silent.received.isEmpty());
    QVERIFY(!silent.closedByServer);
    QCOMPARE(m_backend.requests(QStringLiteral("/app/version")).size(), 1);

    // What the client sees: its receive time-out, not a closed connection.
    QVERIFY(m_backend.script({ { "/app/version", { { "no_answer", true }, { "times", 1 } } } }));
    // A 400 ms transfer time-out; the check at 350 ms leaves timer slack.
    const Fetched timedOut = fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/app/version")), {}, {}, 400);
    QCOMPARE(timedOut.error, QNetworkReply::OperationCanceledError);
    QVERIFY(timedOut.elapsedMs >= 350);

    // The count is used up: the next request is answered.
    const RawExchange answered = exchangeRaw(m_backend, versionRequestThenClose, 5000);
    QVERIFY(answered.closedByServer);
    QVERIFY(answered.received.startsWith("HTTP/1.1 200 OK\r\n"));
}

void TestFakeBackend::trickleSendsTheSameAnswerSlowly()
{
    // The untrickled answer, taken first as the byte-for-byte reference.
    const RawExchange whole = exchangeRaw(m_backend, versionRequestThenClose, 5000);
    QVERIFY(whole.closedByServer);
    QVERIFY(m_backend.script({ { "/app/version", { { "trickle_ms", 2 }, { "times", 1 } } } }));
    QElapsedTimer clock;
    clock.start();
    const RawExchange trickled = exchangeRaw(m_backend, versionRequestThenClose, 20000);
    QVERIFY(trickled.closedByServer);
    // The head at once, then one body byte per write, each at least 2 ms after the one before (a coarse
    // timer may fire 5 % early).
    const qsizetype bodyBytes = whole.received.size() - (whole.received.indexOf("\r\n\r\n") + 4);
    QVERIFY(bodyBytes > 20);
    // With n body bytes there are n - 1 gaps of at least 2 ms, less 5 %: (n - 1) * 19 / 10 ms in
    // whole numbers, e.g. 41 bytes give at least 76 ms.
    QVERIFY2(clock.elapsed() >= (bodyBytes - 1) * 19 / 10, qPrintable(QString::number(clock.elapsed())));
    // Trickling may change only the timing, never the bytes.
    QCOMPARE(trickled.received, whole.received);
}

void TestFakeBackend::dropClosesWithoutAnswer()
{
    QVERIFY(m_backend.script({ { "/app/version", { { "drop", true }, { "times", 1 } } } }));
    const RawExchange dropped = exchangeRaw(m_backend, versionRequest, 5000);
    QVERIFY(dropped.closedByServer);
    QVERIFY(dropped.received.isEmpty());

    // Without a count every attempt is dropped, so the client's own resend of a request whose connection closed
    // before any answer cannot hide the failure.
    QVERIFY(m_backend.reset());
    QVERIFY(m_backend.script({ { "/app/version", { { "drop", true } } } }));
    QNetworkAccessManager fresh;
    const Fetched failed = fetch(fresh, "GET", endpoint(m_backend, QStringLiteral("/app/version")));
    // The manager's own resend is dropped as well, so the close reaches the test as
    // RemoteHostClosedError with no status.
    QCOMPARE(failed.error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(failed.status, 0);
    QVERIFY(!m_backend.requests(QStringLiteral("/app/version")).isEmpty());
}

void TestFakeBackend::answersRequestsOnOneConnectionInOrder()
{
    // The first request is held 300 ms and answered with 201; the second gets the plain demo 200.
    QVERIFY(m_backend.script({ { "/app/version", { { "delay_ms", 300 }, { "status", 201 }, { "times", 1 } } } }));
    // Two requests in one write: the delayed first answer still comes first.
    const RawExchange both = exchangeRaw(m_backend, versionRequest + versionRequestThenClose, 5000);
    QVERIFY(both.closedByServer);
    const qsizetype first = both.received.indexOf("HTTP/1.1 201 ");
    const qsizetype second = both.received.indexOf("HTTP/1.1 200 ");
    // The 201 must be the very first bytes and the 200 must follow it, even though the second
    // request was ready sooner.
    QVERIFY2(first == 0 && second > first, both.received.constData());

    const auto record = m_backend.requests();
    QCOMPARE(record.size(), 2);
    // Both recorded requests carry the same connection id, showing they came over one connection.
    QCOMPARE(record[0].connection, record[1].connection);
}

void TestFakeBackend::recordsRequests()
{
    const QByteArray body = R"({"hwid":"app-1-2"})";
    fetch(m_manager, "POST", endpoint(m_backend, QStringLiteral("/app/onboard")), body,
        { { "Content-Type", "application/json" }, { "x-hwid", "app-1-2" } });
    // The query keeps a percent-encoded space, to check the raw target against the decoded value.
    fetch(m_manager, "GET", endpoint(m_backend, QStringLiteral("/ip?_=1700000000123&name=a%20b")));
    // Control calls are not part of the record.
    QVERIFY(m_backend.script({ { "/ip", { { "status", 500 }, { "times", 1 } } } }));

    const auto requests = m_backend.requests();
    // Two and not three, because the control call after them is not recorded.
    QCOMPARE(requests.size(), 2);
    const auto &onboard = requests[0];
    QCOMPARE(onboard.method, QStringLiteral("POST"));
    QCOMPARE(onboard.path, QStringLiteral("/app/onboard"));
    QCOMPARE(onboard.body, body);
    QCOMPARE(dumped(onboard.json().at("hwid")), dumped(ordered_json("app-1-2")));
    // The header was sent as x-hwid and is looked up as X-HWID, so lookup ignores case.
    QCOMPARE(onboard.header(QStringLiteral("X-HWID")).value_or(QString()), QStringLiteral("app-1-2"));
    QCOMPARE(onboard.header(QStringLiteral("Content-Type")).value_or(QString()), QStringLiteral("application/json"));
    // An absent header gives an empty optional, not an empty string.
    QVERIFY(!onboard.header(QStringLiteral("Authorization")).has_value());

    const auto &ip = requests[1];
    QCOMPARE(ip.method, QStringLiteral("GET"));
    QCOMPARE(ip.path, QStringLiteral("/ip"));
    // target keeps the query as sent, while queryValue decodes %20 to a space.
    QCOMPARE(ip.target, QStringLiteral("/ip?_=1700000000123&name=a%20b"));
    QCOMPARE(ip.queryValue(QStringLiteral("_")).value_or(QString()), QStringLiteral("1700000000123"));
    QCOMPARE(ip.queryValue(QStringLiteral("name")).value_or(QString()), QStringLiteral("a b"));
    QVERIFY(ip.body.isEmpty());
    // Ids increase with arrival, and timeMs is milliseconds since the epoch, checked to be within
    // a minute of now.
    QVERIFY(ip.id > onboard.id);
    QVERIFY(ip.timeMs >= onboard.timeMs);
    QVERIFY(qAbs(ip.timeMs - QDateTime::currentMSecsSinceEpoch()) < 60000);
    // One kept-alive connection of the manager carried both.
    QCOMPARE(ip.connection, onboard.connection);

    // Filtering by path leaves only the /ip request.
    QCOMPARE(m_backend.requests(QStringLiteral("/ip")).size(), 1);
}

// A QCoreApplication main that ends through endProcess, as the client does.
VARAZOZ_TEST_GUILESS_MAIN(TestFakeBackend)
#include "tst_fake_backend.moc"
