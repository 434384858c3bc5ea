#include "auth_service.h"
#include "backend_fixture.h"
#include "config_service.h"
#include "coro_test.h"
#include "fake_backend_process.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QTest>

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

// The services end to end against the project's stand-in backend: the demo sign-in, its configuration, the
// small endpoints, and what the stand-in recorded of the requests.
class TestBackendStandIn : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_preferences;
    FakeBackendProcess m_backend;

private Q_SLOTS:
    void initTestCase()
    {
        usePrivatePreferences(m_preferences, QStringLiteral("tst_backend_stand_in"));
        QVERIFY2(m_backend.start(), qPrintable(m_backend.errorString()));
    }

    void demoAccountEndToEnd()
    {
        QVERIFY(m_backend.reset());
        auto store = std::make_shared<MemorySecureStore>();
        SecureStorageService storage(store);
        ApiClient api(ApiClient::Options { m_backend.baseUrl(), m_backend.baseUrl(), Timing {}, testDevice() });
        AuthService auth(&api, &storage);
        ConfigService config(&api, &storage);

        const auto token = run(auth.loginWithCode(QStringLiteral(" ") + m_backend.code().toLower()));
        QVERIFY2(token.value, qPrintable(failureText(token.failure)));
        QCOMPARE(*token.value, m_backend.token());

        const auto result = run(config.fetchConfig(*token.value));
        QVERIFY2(result.value, qPrintable(failureText(result.failure)));
        QVERIFY(result.value->subscription().active());
        QCOMPARE(result.value->subscription().plan(), QStringLiteral("Premium"));
        QCOMPARE(result.value->subscription().daysLeft(), std::optional<qint64>(29));
        QVERIFY(!result.value->locations().isEmpty());
        QCOMPARE(store->values().value(QString::fromLatin1(SecureStorageService::kConfigKey)), result.value->config());

        const QList<RecordedRequest> configRequests = m_backend.requests(QStringLiteral("/app/config"));
        QCOMPARE(configRequests.size(), 1);
        QCOMPARE(configRequests[0].header(QStringLiteral("x-hwid")), std::optional(ApiClient::obtainDeviceId()));
        QCOMPARE(configRequests[0].header(QStringLiteral("User-Agent")), std::optional(QStringLiteral("VaraZOZ-App")));

        QCOMPARE(run(api.fetchExitIp()).value->value_or(QString()), QStringLiteral("127.0.0.11"));
        QCOMPARE((*run(api.fetchLatestVersion()).value)->version, QStringLiteral("1.3.0"));
        QVERIFY(run(api.fetchAnnouncement(*token.value)).value->has_value());
        const auto onboard = run(api.fetchOnboardConfig(ApiClient::obtainDeviceId()));
        QCOMPARE((*onboard.value)->secondsLeft, qint64(3600));
    }

    // A broken or hostile backend: whatever the configuration answer holds, the fetch fails with the
    // malformed-answer error (or, for an answer that never completes, answers from the cache), never crashes,
    // and nothing of the answer reaches the cache.
    void hostileConfigAnswers_data()
    {
        QTest::addColumn<QByteArray>("rule"); // a script rule for /app/config, as JSON
        QTest::addColumn<bool>("timesOut"); // the answer never completes in time: the cached result comes back

        ordered_json demo = m_backend.demoAnswer(QStringLiteral("/app/config"));
        const auto base64 = [](const QByteArray &bytes) { return bytes.toBase64().toStdString(); };
        const auto rule = [](ordered_json r) { return QByteArray::fromStdString(r.dump()); };

        // 100,000 levels: copying or writing that recurses once per level overflows any thread's stack.
        const std::string deep = R"({"subscription":{"active":true},"config":{"a":)" + std::string(100000, '[')
            + std::string(100000, ']') + "}}";
        QTest::newRow("nested 100000 deep") << rule({ { "body", deep } }) << false;
        QTest::newRow("nested 100000 deep, as plain text")
            << rule({ { "body", deep }, { "content_type", "text/plain" } }) << false;

        // The demo answer with one configuration text in Latin-1: the only fault is the invalid UTF-8.
        QByteArray latin1 = QByteArray::fromStdString(demo.dump());
        latin1.replace("\"tag\":\"de-frankfurt\"", "\"tag\":\"de-frankfurt-caf\xe9\"");
        QVERIFY(latin1.contains('\xe9'));
        QTest::newRow("invalid UTF-8") << rule({ { "body_base64", base64(latin1) } }) << false;
        QTest::newRow("invalid UTF-8, as plain text")
            << rule({ { "body_base64", base64(latin1) }, { "content_type", "text/plain; charset=utf-8" } }) << false;

        // Every byte comes well within the receive time-out, but the whole answer would take minutes.
        QTest::newRow("trickling answer") << rule({ { "trickle_ms", 50 } }) << true;
    }
    void hostileConfigAnswers()
    {
        QFETCH(QByteArray, rule);
        QFETCH(bool, timesOut);
        QVERIFY(m_backend.reset());
        QVERIFY(m_backend.script({ { "/app/config", ordered_json::parse(rule.toStdString()) } }));

        auto store = std::make_shared<MemorySecureStore>();
        const QString cachedConfig = QStringLiteral(R"({"outbounds":[]})");
        store->values().insert(QString::fromLatin1(SecureStorageService::kConfigKey), cachedConfig);
        SecureStorageService storage(store);
        Timing timing;
        timing.apiConnectTimeout = 500ms;
        timing.apiReceiveTimeout = 500ms;
        ApiClient api(ApiClient::Options { m_backend.baseUrl(), m_backend.baseUrl(), timing, testDevice() });
        ConfigService config(&api, &storage);

        QElapsedTimer elapsed;
        elapsed.start();
        const auto outcome = run(config.fetchConfig(m_backend.token()));
        QVERIFY(outcome.finished);
        if (timesOut) {
            // The deadline of the whole request (connect plus receive time-out), not the stand-in's pace.
            QVERIFY2(outcome.value, qPrintable(failureText(outcome.failure)));
            QCOMPARE(outcome.value->config(), cachedConfig);
            QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
        } else {
            QVERIFY2(outcome.failureAs<MalformedAnswerException>(), qPrintable(failureText(outcome.failure)));
        }
        QCOMPARE(store->values().value(QString::fromLatin1(SecureStorageService::kConfigKey)), cachedConfig);
        QVERIFY(!store->values().contains(QString::fromLatin1(SecureStorageService::kSubscriptionKey)));
        QCOMPARE(m_backend.requests(QStringLiteral("/app/config")).size(), 1);
    }

    void wrongCodeIsRejected()
    {
        auto store = std::make_shared<MemorySecureStore>();
        SecureStorageService storage(store);
        ApiClient api(ApiClient::Options { m_backend.baseUrl(), m_backend.baseUrl(), Timing {}, testDevice() });
        AuthService auth(&api, &storage);
        const QString wrong = m_backend.code() == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        QCOMPARE(run(auth.loginWithCode(wrong)).failureAs<AuthException>()->outcome().code(),
            varazoz::Outcome::Code::invalidCode);
        QVERIFY(store->values().isEmpty());
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestBackendStandIn)
#include "tst_backend_stand_in.moc"
