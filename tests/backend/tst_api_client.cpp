/*
 * Tests ApiClient against local HttpPeer servers and against listeners that refuse connections,
 * never accept them, or accept and never answer. It covers failover from the primary to the
 * fallback base URL, redirects kept to the same origin, the device headers and the stored device
 * id, the onboard retry loop and its log lines, the exit-IP check, parsing of the latest version
 * and the announcement, and ending requests in flight when the client is destroyed. QSettings is
 * redirected to a temporary directory, and debug lines of the "varazoz.backend" category are
 * collected into g_lines by the handler installed in initTestCase. Each test builds its own client
 * through makeClient with the short time-outs of fastTiming; init clears the settings and the
 * collected lines.
 */
#include "api_client.h"
#include "coro_test.h"
#include "http_peer.h"
#include "logging.h"
#include "test_main.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

namespace {

// Backend-category messages collected since init; the onboard tests compare them line for line.
QStringList g_lines;
// The handler installed before ours; every message is still passed to it, and cleanupTestCase puts
// it back.
QtMessageHandler g_previousHandler = nullptr;

// context.category can be null, so it is checked before the comparison. Only messages of that one
// category are kept, and every message, kept or not, goes on to the previous handler.
void captureBackendLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "varazoz.backend")
        g_lines << message;
    g_previousHandler(type, context, message);
}

// Fixed facts make the header values predictable. Each fact is a callable, so a test can swap one
// for a callable that throws.
DeviceInfo fakeDevice()
{
    DeviceInfo device;
    device.osName = [] { return QStringLiteral("windows"); };
    device.osVersion = [] { return QStringLiteral("\"Windows 10 Pro\" 10.0 (Build 19045)"); };
    device.hostName = [] { return QStringLiteral("DESKTOP-TEST"); };
    return device;
}

// Time-outs run on coarse timers, which may fire up to 5 % early: the least time a 400 ms time-out takes.
constexpr qint64 kTimeoutFloorMs = 380;

// Each connect and receive time-out is 400 ms, which keeps the time-out tests short;
// kTimeoutFloorMs is 400 less 5 %, that is 380. The 60 ms retry delay lets three onboard attempts
// finish quickly.
Timing fastTiming()
{
    Timing timing;
    timing.apiConnectTimeout = 400ms;
    timing.apiReceiveTimeout = 400ms;
    timing.exitIpConnectTimeout = 400ms;
    timing.exitIpReceiveTimeout = 400ms;
    timing.onboardRetryDelay = 60ms;
    return timing;
}

// Timing and device default to the short, fixed versions; a test passes its own only for the part
// it varies.
std::unique_ptr<ApiClient> makeClient(const QUrl &primary, const QUrl &fallback, Timing timing = fastTiming(),
    DeviceInfo device = fakeDevice())
{
    return std::make_unique<ApiClient>(ApiClient::Options { primary, fallback, timing, std::move(device) });
}

// A text member of a decoded answer body, for comparisons.
QString member(const std::optional<ordered_json> &json, const char *key)
{
    if (!json || !json->is_object() || !json->contains(key) || !(*json)[key].is_string())
        return QStringLiteral("<none>");
    return QString::fromStdString((*json)[key].get<std::string>());
}

QUrl refusedUrl()
{
    // refusedPort gives a port with no listener, so connections to this URL are refused at once.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
}

} // namespace

class TestApiClient : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_settingsDir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_settingsDir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("VaraZOZ-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_api_client"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        // lcBackend is returned const; it is cast so its debug output can be switched on and the
        // onboard lines are emitted whatever the default.
        const_cast<QLoggingCategory &>(lcBackend()).setEnabled(QtDebugMsg, true);
        g_previousHandler = qInstallMessageHandler(captureBackendLines);
    }
    void cleanupTestCase() { qInstallMessageHandler(g_previousHandler); }
    void init()
    {
        QSettings().clear();
        // Clearing and syncing removes the onboard_hwid left by an earlier test, so the device-id
        // tests start with none.
        QSettings().sync();
        g_lines.clear();
    }

    // A primary base URL that cannot be reached moves the call on to the fallback within the same call; the
    // next call starts at the primary again.
    void unreachablePrimaryFailsOver_data()
    {
        // The two ways to be unreachable: refused at once, or a FullQueueListener whose accept
        // queue is full, so the connect only ends at the connect time-out.
        QTest::addColumn<bool>("fullQueue");
        QTest::newRow("connection refused") << false;
        QTest::newRow("connection timeout (accept queue full)") << true;
    }
    void unreachablePrimaryFailsOver()
    {
        QFETCH(bool, fullQueue);
        HttpPeer primary;
        HttpPeer fallback;
        FullQueueListener blocked;
        QVERIFY(blocked.isReady());
        primary.script(QStringLiteral("/app/config"), { PeerAnswer::json(R"({"from":"primary"})") });
        fallback.script(QStringLiteral("/app/config"), { PeerAnswer::json(R"({"from":"fallback"})") });

        const QUrl unreachable = fullQueue ? blocked.url() : primary.url();
        // In the refused case the primary peer is paused until resume, so the second call can
        // reach it again at the same URL.
        if (!fullQueue)
            primary.pause();
        auto client = makeClient(unreachable, fallback.url());
        QElapsedTimer clock;
        clock.start();
        const auto first = run(client->getWithToken(QStringLiteral("tok")));
        QVERIFY(first.finished);
        QVERIFY2(!first.failure, qPrintable(failureText(first.failure)));
        QCOMPARE(member(first.value->body.json, "from"), "fallback");
        QCOMPARE(fallback.requests(QStringLiteral("/app/config")).size(), 1);
        if (fullQueue)
            QVERIFY(clock.elapsed() >= kTimeoutFloorMs);

        // Nothing remembers the fallback: with the primary back, the next call goes to it.
        if (fullQueue) {
            // The full-queue listener never becomes reachable, so a new client over the working
            // primary is built; the refused case keeps the same client, which shows that nothing
            // is remembered between calls.
            client = makeClient(primary.url(), fallback.url());
        } else {
            QVERIFY(primary.resume());
        }
        const auto second = run(client->getWithToken(QStringLiteral("tok")));
        QVERIFY2(second.value, qPrintable(failureText(second.failure)));
        QCOMPARE(member(second.value->body.json, "from"), "primary");
        // The fallback count is still 1: the second call never touched it.
        QCOMPARE(fallback.requests(QStringLiteral("/app/config")).size(), 1);
    }

    // Every other failure of the primary is the call's failure at once; the fallback is never contacted.
    void otherFailuresDoNotFailOver_data()
    {
        QTest::addColumn<int>("status"); // 0: the primary accepts and never answers
        QTest::addColumn<int>("kind");
        QTest::newRow("500") << 500 << int(HttpException::Kind::BadStatus);
        QTest::newRow("404") << 404 << int(HttpException::Kind::BadStatus);
        QTest::newRow("401") << 401 << int(HttpException::Kind::BadStatus);
        // A SilentListener accepts and never answers, so the failure is a receive time-out rather
        // than a failed connection.
        QTest::newRow("receive timeout") << 0 << int(HttpException::Kind::ReceiveTimeout);
    }
    void otherFailuresDoNotFailOver()
    {
        QFETCH(int, status);
        QFETCH(int, kind);
        HttpPeer primary;
        HttpPeer fallback;
        SilentListener silent;
        primary.script(QStringLiteral("/app/config"), { PeerAnswer::json(R"({"error":"boom"})", status) });
        fallback.script(QStringLiteral("/app/config"), { PeerAnswer::json(R"({})") });

        // Status 0 selects the silent listener as the primary.
        auto client = makeClient(status ? primary.url() : silent.url(), fallback.url());
        QElapsedTimer clock;
        clock.start();
        const auto outcome = run(client->getWithToken(QStringLiteral("tok")));
        QVERIFY(outcome.finished);
        const auto failure = outcome.failureAs<HttpException>();
        QVERIFY(failure);
        QCOMPARE(int(failure->kind()), kind);
        // isConnectionFailure separates failures that move on to the fallback; none of these rows
        // is one.
        QVERIFY(!failure->isConnectionFailure());
        if (status) {
            QCOMPARE(failure->status(), status);
            // A bad-status failure keeps the response, so the decoded error body can still be
            // read.
            QCOMPARE(member(failure->response()->body.json, "error"), "boom");
        } else {
            // A single connection: the primary is not tried twice either.
            QCOMPARE(silent.connections(), 1);
            QVERIFY(clock.elapsed() >= kTimeoutFloorMs);
        }
        QVERIFY(fallback.requests().isEmpty());
    }

    // Two unreachable base URLs: the fallback's failure is the call's.
    void bothUnreachable()
    {
        // Both base URLs refuse, and the kind reported is that of the fallback's attempt.
        auto client = makeClient(refusedUrl(), refusedUrl());
        const auto outcome = run(client->post({ { "code", "abc123" } }));
        const auto failure = outcome.failureAs<HttpException>();
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HttpException::Kind::ConnectionError);
    }

    // A redirect is followed only to the same scheme, host and port: the token and the sign-in body never
    // reach another host (a second loopback address) or another port of the same host. The refusal is the
    // call's failure; it does not move on to the fallback.
    void redirectsStayOnTheOrigin_data()
    {
        QTest::addColumn<QString>("target"); // "same", "host", "port"
        QTest::addColumn<int>("status");
        QTest::newRow("same origin, 302") << "same" << 302;
        QTest::newRow("same origin, 307") << "same" << 307;
        QTest::newRow("same origin, 308") << "same" << 308;
        QTest::newRow("another host, 302") << "host" << 302;
        QTest::newRow("another host, 307") << "host" << 307;
        QTest::newRow("another host, 308") << "host" << 308;
        QTest::newRow("another port, 307") << "port" << 307;
    }
    void redirectsStayOnTheOrigin()
    {
        QFETCH(QString, target);
        QFETCH(int, status);
        HttpPeer backend;
        HttpPeer otherHost(QHostAddress(QStringLiteral("127.0.0.2")));
        HttpPeer otherPort;
        HttpPeer fallback;
        // Chooses where the redirect points: back to the backend, to a peer on a second loopback
        // address, or to another port.
        HttpPeer &destination = target == "same" ? backend : target == "host" ? otherHost : otherPort;
        QUrl moved = destination.url();
        moved.setPath(QStringLiteral("/moved"));
        // Every peer is scripted the same way, so a request that leaked to any of them would get
        // an answer and be counted.
        for (HttpPeer *peer : { &backend, &otherHost, &otherPort, &fallback }) {
            peer->script(QStringLiteral("/moved"), { PeerAnswer::json(R"({"from":"moved"})") });
            peer->script(QStringLiteral("/app/config"), { PeerAnswer::redirect(status, moved) });
            peer->script(QStringLiteral("/app/auth"), { PeerAnswer::redirect(status, moved) });
        }
        auto client = makeClient(backend.url(), fallback.url());

        // The token goes to /app/config and the sign-in body to /app/auth; both paths answer with
        // the same redirect.
        const auto config = run(client->getWithToken(QStringLiteral("secret-token")));
        const auto signIn = run(client->post({ { "code", "abc123" } }));
        QVERIFY(config.finished && signIn.finished);
        if (target == "same") {
            QVERIFY2(config.value, qPrintable(failureText(config.failure)));
            QVERIFY2(signIn.value, qPrintable(failureText(signIn.failure)));
            QCOMPARE(member(config.value->body.json, "from"), "moved");
            const auto arrived = backend.requests(QStringLiteral("/moved"));
            // Two arrivals at /moved: the config request first, then the sign-in.
            QCOMPARE(arrived.size(), 2);
            QCOMPARE(arrived.at(0).header("Authorization"), QByteArray("Bearer secret-token"));
            if (status != 302) // 307 and 308 repeat the method and the body
                QCOMPARE(arrived.at(1).body, QByteArray(R"({"code":"abc123"})"));
        } else {
            for (const auto *outcome : { &config, &signIn }) {
                const auto failure = outcome->failureAs<HttpException>();
                QVERIFY2(failure, qPrintable(failureText(outcome->failure)));
                // A refused redirect is Kind::Other with "redirect" in its message, not a
                // connection failure, so the fallback stays untouched.
                QCOMPARE(failure->kind(), HttpException::Kind::Other);
                QVERIFY2(failure->message().contains(QLatin1String("redirect")), qPrintable(failure->message()));
            }
            QCOMPARE(otherHost.requests().size(), 0);
            QCOMPARE(otherPort.requests().size(), 0);
            // Not even the backend's own /moved is asked: the redirect is refused before it is
            // followed.
            QCOMPARE(backend.requests(QStringLiteral("/moved")).size(), 0);
        }
        QVERIFY(fallback.requests().isEmpty());
    }

    // The configuration request carries the token and the device headers, in order; the device id is made
    // once, stored, and the free-hour request sends the same id in its body.
    void deviceIdentifierSharedAcrossRequests()
    {
        HttpPeer peer;
        peer.script(QStringLiteral("/app/config"), { PeerAnswer::json("{}") });
        peer.script(QStringLiteral("/app/onboard"), { PeerAnswer::json(R"({"config":{"a":1}})") });
        auto client = makeClient(peer.url(), refusedUrl());
        // Fresh settings hold no id, so the first request has to make one.
        QVERIFY(!QSettings().contains(QStringLiteral("onboard_hwid")));

        QVERIFY(run(client->getWithToken(QStringLiteral("secret-token"))).value);
        const QString stored = QSettings().value(QStringLiteral("onboard_hwid")).toString();
        // The id is "app-" and two numbers, each below 2147483648, the range of a signed 32-bit
        // integer.
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^app-(\\d+)-(\\d+)$")).match(stored);
        QVERIFY2(match.hasMatch(), qPrintable(stored));
        QVERIFY(match.captured(1).toLongLong() < 2147483648LL);
        QVERIFY(match.captured(2).toLongLong() < 2147483648LL);

        const PeerRequest config = peer.requests(QStringLiteral("/app/config")).value(0);
        QCOMPARE(config.method, "GET");
        QCOMPARE(config.header("User-Agent"), "VaraZOZ-App");
        QCOMPARE(config.header("Authorization"), "Bearer secret-token");
        QCOMPARE(config.header("x-hwid"), stored.toUtf8());
        QCOMPARE(config.header("x-device-os"), "windows");
        QCOMPARE(config.header("x-ver-os"), "\"Windows 10 Pro\" 10.0 (Build 19045)");
        QCOMPARE(config.header("x-device-model"), "DESKTOP-TEST");
        // Only the Authorization and x- headers are gathered, lower-cased, so their send order can
        // be compared while other headers are ignored.
        QStringList order;
        for (const auto &[name, value] : config.headers) {
            // Header names are compared without case (Qt 6.7 and later send them in lower case).
            const QByteArray lower = name.toLower();
            if (lower.startsWith("x-") || lower == "authorization")
                order << QString::fromLatin1(lower);
        }
        QCOMPARE(order, QStringList({ "authorization", "x-hwid", "x-device-os", "x-ver-os", "x-device-model" }));

        // deviceId returns the stored id rather than making a new one.
        const auto id = run(client->deviceId());
        QCOMPARE(*id.value, stored);
        QVERIFY(run(client->fetchOnboardConfig(*id.value)).value->has_value());
        const PeerRequest onboard = peer.requests(QStringLiteral("/app/onboard")).value(0);
        QCOMPARE(onboard.method, "POST");
        // The onboard body is exactly {"hwid": id}, and this request carries no token.
        QVERIFY(ordered_json::parse(onboard.body.toStdString()) == ordered_json({ { "hwid", stored.toStdString() } }));
        QVERIFY(!onboard.hasHeader("Authorization"));

        QVERIFY(run(client->getWithToken(QStringLiteral("secret-token"))).value);
        // A later config request sends the same stored id.
        QCOMPARE(peer.requests(QStringLiteral("/app/config")).value(1).header("x-hwid"), stored.toUtf8());
    }

    void storedDeviceIdentifierIsKept_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("an identifier") << "app-7-42" << true;
        // A stored empty text counts as no id: a new one is made and written back.
        QTest::newRow("the empty text") << "" << false;
    }
    void storedDeviceIdentifierIsKept()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        QSettings().setValue(QStringLiteral("onboard_hwid"), stored);
        // obtainDeviceId is static and works on QSettings directly, with no client.
        const QString id = ApiClient::obtainDeviceId();
        QCOMPARE(id == stored, kept);
        QVERIFY(id.startsWith(QLatin1String("app-")));
        QCOMPARE(QSettings().value(QStringLiteral("onboard_hwid")).toString(), id);
    }

    // A failing device step is swallowed: the request goes out with the headers collected before it failed.
    void failingDeviceStepStillSendsAuthorization()
    {
        HttpPeer peer;
        peer.script(QStringLiteral("/app/config"), { PeerAnswer::json("{}") });
        DeviceInfo device = fakeDevice();
        // The OS-version step throws. Authorization, x-hwid and x-device-os, collected before it,
        // are still sent; x-ver-os and the later x-device-model are not, so the failing step ends
        // the collection.
        device.osVersion = []() -> QString { throw std::runtime_error("no OS version"); };
        auto client = makeClient(peer.url(), refusedUrl(), fastTiming(), device);
        QVERIFY(run(client->getWithToken(QStringLiteral("tok"))).value);
        const PeerRequest request = peer.requests().value(0);
        QCOMPARE(request.header("Authorization"), "Bearer tok");
        QVERIFY(request.hasHeader("x-hwid"));
        QVERIFY(!request.hasHeader("x-ver-os"));
        QVERIFY(!request.hasHeader("x-device-model"));
    }

    // The client's own device facts, as they reach the backend on this system: "x-ver-os" is the kernel's
    // "<sysname> <release> <version>" (uname), "x-device-model" the network host name, "x-device-os" the
    // platform's word.
    void systemDeviceHeadersCarryThePlatformFacts()
    {
        HttpPeer peer;
        peer.script(QStringLiteral("/app/config"), { PeerAnswer::json("{}") });
        // DeviceInfo::system reads the real facts of the machine running the test.
        auto client = makeClient(peer.url(), refusedUrl(), fastTiming(), DeviceInfo::system());
        QVERIFY(run(client->getWithToken(QStringLiteral("tok"))).value);
        const PeerRequest request = peer.requests().value(0);
#ifdef Q_OS_WIN
        // Windows: the product name, the version and the build, as Windows' own "winver" reads them.
        QCOMPARE(request.header("x-device-os"), QByteArray("windows"));
        QCOMPARE(request.header("x-device-model"), QSysInfo::machineHostName().toUtf8());
        const QString version = QString::fromUtf8(request.header("x-ver-os"));
        // A quoted product name, then major.minor, then "(Build n)".
        static const QRegularExpression windowsVersion(QStringLiteral("^\"[^\"]+\" \\d+\\.\\d+ \\(Build \\d+\\)$"));
        QVERIFY2(windowsVersion.match(version).hasMatch(), qPrintable(version));
#else
        QCOMPARE(request.header("x-device-os"), QByteArray("linux"));
        QCOMPARE(request.header("x-device-model"), QSysInfo::machineHostName().toUtf8());
        const QString version = QString::fromUtf8(request.header("x-ver-os"));
        // Kernel type and kernel version, compared case-insensitively; the request's value must
        // continue past this prefix.
        const QString prefix = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() + QLatin1Char(' ');
        QVERIFY2(version.startsWith(prefix, Qt::CaseInsensitive), qPrintable(version));
        QVERIFY2(version.size() > prefix.size(), qPrintable(version)); // the kernel's build text follows
#endif
        // On either platform the value stays on one line, so it cannot break the header.
        QVERIFY(!version.contains(QLatin1Char('\n')));
    }

    // A token cannot smuggle headers into a request.
    void tokenLineBreaksAreDropped()
    {
        HttpPeer peer;
        peer.script(QStringLiteral("/app/announcement"), { PeerAnswer::json(R"({"id":1})") });
        auto client = makeClient(peer.url(), refusedUrl());
        // CR and LF are removed from the token and the rest is kept, so "x-evil: 1" ends up as
        // text inside the Authorization value, not as a header of its own.
        QVERIFY(run(client->fetchAnnouncement(QStringLiteral("tok\r\nx-evil: 1"))).value->has_value());
        const PeerRequest request = peer.requests().value(0);
        QVERIFY(!request.hasHeader("x-evil"));
        QCOMPARE(request.header("Authorization"), "Bearer tokx-evil: 1");
    }

    void onboardAnswers_data()
    {
        QTest::addColumn<PeerAnswer>("answer");
        QTest::addColumn<QString>("config");
        QTest::addColumn<qint64>("secondsLeft");
        // Without seconds_left the free time defaults to 3600 seconds.
        QTest::newRow("object config, no seconds_left")
            << PeerAnswer::json(R"({"config":{"outbounds":[]}})") << R"({"outbounds":[]})" << qint64(3600);
        // A config sent as a JSON string is returned as that string's text; 59.9 seconds is
        // truncated to 59.
        QTest::newRow("text config, fractional seconds")
            << PeerAnswer::json("{\"config\":\"{\\\"log\\\":{}}\",\"seconds_left\":59.9}") << R"({"log":{}})" << qint64(59);
        QTest::newRow("null seconds_left") << PeerAnswer::json(R"({"config":{},"seconds_left":null})") << "{}"
                                           << qint64(3600);
        // A JSON body labelled text/plain is still parsed; the log line reports type=text.
        QTest::newRow("JSON sent as plain text") << PeerAnswer::text(R"({"config":{"a":1},"seconds_left":120})")
                                                 << R"({"a":1})" << qint64(120);
        // 1e300 cannot fit in qint64, so it is clamped to the largest value.
        QTest::newRow("huge seconds_left is clamped") << PeerAnswer::json(R"({"config":{},"seconds_left":1e300})")
                                                      << "{}" << std::numeric_limits<qint64>::max();
    }
    void onboardAnswers()
    {
        QFETCH(PeerAnswer, answer);
        QFETCH(QString, config);
        QFETCH(qint64, secondsLeft);
        HttpPeer peer;
        peer.script(QStringLiteral("/app/onboard"), { answer });
        auto client = makeClient(peer.url(), refusedUrl());
        const auto outcome = run(client->fetchOnboardConfig(QStringLiteral("app-1-2")));
        QVERIFY(outcome.value && outcome.value->has_value());
        QCOMPARE((*outcome.value)->config, config);
        QCOMPARE((*outcome.value)->secondsLeft, secondsLeft);
        QCOMPARE(peer.requests().size(), 1);
        // A successful first attempt logs exactly one line, with the type taken from the content
        // type.
        QCOMPARE(g_lines, QStringList { QStringLiteral("[onboard] try1 status=200 type=%1").arg(
                              answer.contentType == "text/plain" ? "text" : "object") });
    }

    // Three failed attempts, a pause after each (also after the third), one status line and one reason line
    // per attempt.
    void onboardGivesUpAfterThreeAttempts()
    {
        HttpPeer peer;
        peer.script(QStringLiteral("/app/onboard"),
            { PeerAnswer::json(R"({"ok":false,"message":"later"})"), PeerAnswer::json(R"({"error":"x"})", 500),
                PeerAnswer::text("\xff\xfe not json") });
        Timing timing = fastTiming();
        timing.onboardRetryDelay = 150ms;
        auto client = makeClient(peer.url(), refusedUrl(), timing);
        QElapsedTimer clock;
        clock.start();
        const auto outcome = run(client->fetchOnboardConfig(QStringLiteral("app-1-2")));
        QVERIFY(outcome.value);
        QVERIFY(!outcome.value->has_value());
        // A pause of 150 ms follows each of the three failed attempts, the last one too, so at
        // least 450 ms pass.
        QVERIFY(clock.elapsed() >= 3 * 150);
        QCOMPARE(peer.requests().size(), 3);
        const QString url = peer.url().toString() + QStringLiteral("/app/onboard");
        // Each attempt logs its status or error; an answer without a config also logs the keys it
        // did have, or null for a body that did not parse.
        QCOMPARE(g_lines,
            QStringList({ "[onboard] try1 status=200 type=object", "[onboard] try1 no config (map=(ok, message))",
                "[onboard] try2 error: HTTP bad status 500: POST " + url, "[onboard] try3 status=200 type=text",
                "[onboard] try3 no config (map=null)" }));
    }

    // A client destroyed while it waits to try again ends the fetch with nothing, without touching itself.
    void onboardEndsWhenTheClientGoesDuringTheWait()
    {
        HttpPeer peer;
        peer.script(QStringLiteral("/app/onboard"), { PeerAnswer::json(R"({"ok":false})") });
        Timing timing = fastTiming();
        timing.onboardRetryDelay = 150ms;
        auto client = makeClient(peer.url(), refusedUrl(), timing);
        std::optional<std::optional<OnboardConfig>> result;
        // The client and the result come in as parameters rather than captures, so the coroutine
        // frame keeps them for as long as it runs.
        auto fetch = [](ApiClient *api, std::optional<std::optional<OnboardConfig>> &into) -> QCoro::Task<> {
            into = co_await api->fetchOnboardConfig(QStringLiteral("app-1-2"));
        };
        auto running = fetch(client.get(), result);
        // The first answer has no config, so the fetch goes into its 150 ms wait before retrying.
        QTRY_COMPARE(peer.requests().size(), 1);
        // Destroyed during that wait: the fetch must end with nothing and must not send a second
        // request.
        client.reset();
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->has_value());
        QCOMPARE(peer.requests().size(), 1);
    }

    void onboardRetriesUntilConfig()
    {
        HttpPeer peer;
        // A seconds_left that is not a number is an error and is retried; the second answer's
        // config text "{}" with no seconds_left is accepted.
        peer.script(QStringLiteral("/app/onboard"),
            { PeerAnswer::json(R"({"config":{},"seconds_left":"soon"})"), PeerAnswer::json(R"({"config":"{}"})") });
        auto client = makeClient(peer.url(), refusedUrl());
        const auto outcome = run(client->fetchOnboardConfig(QStringLiteral("app-1-2")));
        QVERIFY(outcome.value && outcome.value->has_value());
        QCOMPARE(peer.requests().size(), 2);
        QCOMPARE(g_lines,
            QStringList({ "[onboard] try1 status=200 type=object",
                "[onboard] try1 error: \"seconds_left\" is not a number", "[onboard] try2 status=200 type=object" }));
    }

    void exitIpAnswers_data()
    {
        QTest::addColumn<PeerAnswer>("answer");
        QTest::addColumn<QString>("ip"); // empty: nothing
        QTest::newRow("JSON") << PeerAnswer::json(R"({"ip":"203.0.113.7"})") << "203.0.113.7";
        QTest::newRow("JSON as plain text") << PeerAnswer::text(R"({"ip":"203.0.113.8"})") << "203.0.113.8";
        QTest::newRow("empty ip") << PeerAnswer::json(R"({"ip":""})") << "";
        QTest::newRow("no ip") << PeerAnswer::json(R"({"addr":"1.2.3.4"})") << "";
        QTest::newRow("array") << PeerAnswer::json(R"(["203.0.113.7"])") << "";
        QTest::newRow("not JSON") << PeerAnswer::text("203.0.113.7") << "";
        // A 500 from the primary gives nothing; it does not move on to the fallback.
        QTest::newRow("status 500") << PeerAnswer::json(R"({"ip":"203.0.113.7"})", 500) << "";
    }
    // Whatever the primary answers decides; the fallback is only for a primary that cannot be reached.
    void exitIpAnswers()
    {
        QFETCH(PeerAnswer, answer);
        QFETCH(QString, ip);
        HttpPeer primary;
        HttpPeer fallback;
        primary.script(QStringLiteral("/ip"), { answer });
        fallback.script(QStringLiteral("/ip"), { PeerAnswer::json(R"({"ip":"198.51.100.1"})") });
        auto client = makeClient(primary.url(), fallback.url());
        // Bounds the "_" query value checked below.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto outcome = run(client->fetchExitIp());
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->value_or(QString()), ip);
        QVERIFY(fallback.requests().isEmpty());

        const PeerRequest request = primary.requests().value(0);
        QCOMPARE(request.header("User-Agent"), "VaraZOZ-App");
        // Every exit-IP request asks for a closed connection and no cache, and carries neither the
        // token nor the device id.
        QCOMPARE(request.header("Connection"), "close");
        QCOMPARE(request.header("Cache-Control"), "no-cache");
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("x-hwid"));
        // "_" holds the sending time in milliseconds since the epoch, so it must lie between
        // before and now.
        const qint64 stamp = request.query.queryItemValue(QStringLiteral("_")).toLongLong();
        QVERIFY(stamp >= before && stamp <= QDateTime::currentMSecsSinceEpoch());
    }

    void exitIpFailsOverAndUsesFreshConnections()
    {
        HttpPeer fallback;
        fallback.script(QStringLiteral("/ip"), { PeerAnswer::json(R"({"ip":"198.51.100.1"})") });
        auto client = makeClient(refusedUrl(), fallback.url());
        // Both calls fail over from the refused primary; the fallback counts two connections
        // because none is reused.
        for (int call = 0; call < 2; ++call) {
            const auto outcome = run(client->fetchExitIp());
            QCOMPARE(outcome.value->value_or(QString()), QStringLiteral("198.51.100.1"));
        }
        QCOMPARE(fallback.connections(), 2);

        // A connect time-out fails over just like a refused connection.
        FullQueueListener blocked;
        QVERIFY(blocked.isReady());
        auto timedOut = makeClient(blocked.url(), fallback.url());
        QCOMPARE(run(timedOut->fetchExitIp()).value->value_or(QString()), QStringLiteral("198.51.100.1"));

        SilentListener silent;
        auto noAnswer = makeClient(silent.url(), fallback.url());
        // A primary that accepts and never answers gives nothing and no failover, so the
        // fallback's total stays at 3.
        QVERIFY(!run(noAnswer->fetchExitIp()).value->has_value());
        QCOMPARE(fallback.requests().size(), 3);
    }

    // A client destroyed with requests in flight on its transport ends them at once: the caller gets the
    // cancellation (or nothing), instead of a wait that never ends. The free hour does not go on to wait
    // and try again.
    void requestsInFlightEndWithTheClient()
    {
        SilentListener silent;
        Timing timing = fastTiming();
        // Long time-outs and a long retry delay, so only destroying the client can end these
        // requests within the test.
        timing.apiReceiveTimeout = 5000ms;
        timing.onboardRetryDelay = 5000ms;
        auto client = makeClient(silent.url(), refusedUrl(), timing);
        auto config = start(client->getWithToken(QStringLiteral("tok")));
        auto onboard = start(client->fetchOnboardConfig(QStringLiteral("app-1-2")));
        auto version = start(client->fetchLatestVersion());
        // All three requests have been accepted by the silent listener before the client goes.
        QTRY_COMPARE(silent.connections(), 3);
        QVERIFY(!config->finished && !onboard->finished && !version->finished);

        client.reset();
        // Finished right after reset, without running the event loop.
        QVERIFY(config->finished && onboard->finished && version->finished);
        // The config call fails with Kind::Cancelled; the onboard and version fetches swallow it
        // and give nothing, and onboard does not wait to retry.
        QCOMPARE(config->failureAs<HttpException>()->kind(), HttpException::Kind::Cancelled);
        QVERIFY(onboard->value && !onboard->value->has_value());
        QVERIFY(version->value && !version->value->has_value());
    }

    // A client destroyed while the exit-address check waits for an unreachable primary: the check ends with
    // nothing and never goes on to the fallback (it would read the base URL of a destroyed client).
    void exitIpEndsWhenTheClientGoesBeforeTheFallback()
    {
        FullQueueListener blocked;
        QVERIFY(blocked.isReady());
        HttpPeer fallback;
        fallback.script(QStringLiteral("/ip"), { PeerAnswer::json(R"({"ip":"198.51.100.1"})") });
        auto client = makeClient(blocked.url(), fallback.url());
        auto check = start(client->fetchExitIp());
        // 100 ms is still inside the 400 ms connect time-out, so the check is waiting on the
        // primary.
        QTest::qWait(100);
        QVERIFY(!check->finished);
        client.reset();
        QTRY_VERIFY(check->finished);
        QVERIFY(check->value && !check->value->has_value());
        // Waits past the point where a fallback attempt would have begun.
        QTest::qWait(200);
        QVERIFY(fallback.requests().isEmpty());
    }

    void latestVersion_data()
    {
        QTest::addColumn<PeerAnswer>("answer");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::newRow("full") << PeerAnswer::json(R"({"version":"1.3.0","url":"https:\/\/example.test\/d"})") << true
                              << "1.3.0" << "https://example.test/d";
        // A numeric version comes back as its text, "2"; a missing or null url becomes empty.
        QTest::newRow("numeric version, no url") << PeerAnswer::json(R"({"version":2})") << true << "2" << "";
        QTest::newRow("null url") << PeerAnswer::json(R"({"version":"1.0","url":null})") << true << "1.0" << "";
        QTest::newRow("no version") << PeerAnswer::json(R"({"url":"x"})") << false << "" << "";
        // A failed status, a missing version or an empty body all give nothing.
        QTest::newRow("status 503") << PeerAnswer::json(R"({"version":"9"})", 503) << false << "" << "";
        QTest::newRow("empty body") << PeerAnswer::json("") << false << "" << "";
    }
    void latestVersion()
    {
        QFETCH(PeerAnswer, answer);
        QFETCH(bool, present);
        QFETCH(QString, version);
        QFETCH(QString, url);
        HttpPeer peer;
        peer.script(QStringLiteral("/app/version"), { answer });
        auto client = makeClient(peer.url(), refusedUrl());
        const auto outcome = run(client->fetchLatestVersion());
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->has_value(), present);
        if (present) {
            QCOMPARE((*outcome.value)->version, version);
            QCOMPARE((*outcome.value)->url, url);
        }
        // The version request carries no token.
        QVERIFY(!peer.requests().value(0).hasHeader("Authorization"));
    }

    void announcement_data()
    {
        QTest::addColumn<PeerAnswer>("answer");
        QTest::addColumn<bool>("present");
        // The client keeps the title as sent, spaces included; trimming happens only in the dialog
        // text.
        QTest::newRow("with id") << PeerAnswer::json(R"({"id":3,"title":" Hi ","body":"text"})") << true;
        QTest::newRow("null id") << PeerAnswer::json(R"({"id":null,"title":"Hi"})") << false;
        QTest::newRow("array") << PeerAnswer::json(R"([{"id":3}])") << false;
        QTest::newRow("status 401") << PeerAnswer::json(R"({"id":3})", 401) << false;
    }
    void announcement()
    {
        QFETCH(PeerAnswer, answer);
        QFETCH(bool, present);
        HttpPeer peer;
        peer.script(QStringLiteral("/app/announcement"), { answer });
        auto client = makeClient(peer.url(), refusedUrl());
        const auto outcome = run(client->fetchAnnouncement(QStringLiteral("tok")));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->has_value(), present);
        if (present)
            QCOMPARE(member(**outcome.value, "title"), " Hi ");
        const PeerRequest request = peer.requests().value(0);
        QCOMPARE(request.header("Authorization"), "Bearer tok");
        // The announcement request carries the token but not the device id.
        QVERIFY(!request.hasHeader("x-hwid"));
    }
};


VARAZOZ_TEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
