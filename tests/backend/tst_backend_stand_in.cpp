#include "auth_service.h"
#include "backend_fixture.h"
#include "config_service.h"
#include "coro_test.h"
#include "fake_backend_process.h"

#include <QTest>

using namespace varazoz;
using namespace varazoz::test;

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
        QVERIFY2(token.value, qPrintable(exceptionText(token.failure)));
        QCOMPARE(*token.value, m_backend.token());

        const auto result = run(config.fetchConfig(*token.value));
        QVERIFY2(result.value, qPrintable(exceptionText(result.failure)));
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

    void wrongCodeIsRejected()
    {
        auto store = std::make_shared<MemorySecureStore>();
        SecureStorageService storage(store);
        ApiClient api(ApiClient::Options { m_backend.baseUrl(), m_backend.baseUrl(), Timing {}, testDevice() });
        AuthService auth(&api, &storage);
        const QString wrong = m_backend.code() == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        QCOMPARE(run(auth.loginWithCode(wrong)).failureAs<AuthException>()->message(), AuthException::kInvalidCode);
        QVERIFY(store->values().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBackendStandIn)
#include "tst_backend_stand_in.moc"
