/*
 * Tests ConfigProvider, which sits on an AuthService and a ConfigService that share one
 * BackendFixture: a scripted peer answers "/app/config", and an in-memory secure store holds the
 * token. Each test builds a Setup, scripts the answers, then drives the provider through value(),
 * refresh(), reset(), ensureLoaded() and reload(). Outcomes from run() are read at once; those
 * from start() are polled through their finished flag. The tests then check the published state,
 * lastResult(), error(), the settled signal and the requests the peer recorded. Together they pin
 * down which evaluation gets published when refreshes overlap, when a session is reset, or when
 * the provider is destroyed.
 */
#include "auth_service.h"
#include "backend_fixture.h"
#include "config_provider.h"
#include "coro_test.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTest>

using namespace varazoz;
using namespace varazoz::test;

namespace {
// Builds an answer with an active subscription on the given plan, an empty config and one location
// tagged "a". delayMs holds the answer back, so that a refresh stays in flight; for example, 300
// keeps the older of two refreshes pending while the newer one finishes.
PeerAnswer answerWithPlan(const char *plan, int delayMs = 0)
{
    PeerAnswer answer = PeerAnswer::json(
        QByteArray(R"({"subscription":{"active":true,"plan":")") + plan + R"("},"config":{},"locations":[{"tag":"a"}]})");
    answer.delayMs = delayMs;
    return answer;
}
} // namespace

class TestConfigProvider : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_preferences;

    // The members are built in declaration order, so the fixture exists before the services that
    // take its api and storage, and both services exist before the provider that takes their
    // addresses.
    struct Setup
    {
        BackendFixture f;
        AuthService auth { f.api.get(), &f.storage };
        ConfigService config { f.api.get(), &f.storage };
        ConfigProvider provider { &auth, &config };
        explicit Setup(bool signedIn = true)
        {
            // The stored token "tok" is what later shows up as "Bearer tok" in the request
            // headers.
            if (signedIn)
                f.store->values().insert(QString::fromLatin1(SecureStorageService::kTokenKey), QStringLiteral("tok"));
        }
    };

private Q_SLOTS:
    // m_preferences lives as long as the test object, so the directory handed over here outlasts
    // every test function.
    void initTestCase() { usePrivatePreferences(m_preferences, QStringLiteral("tst_config_provider")); }

    // A missing token and an empty stored token must both count as signed out.
    void withoutTokenNotAuthorized_data()
    {
        QTest::addColumn<bool>("emptyTokenStored");
        QTest::newRow("no token stored") << false;
        QTest::newRow("empty token stored") << true;
    }
    void withoutTokenNotAuthorized()
    {
        QFETCH(bool, emptyTokenStored);
        Setup s(false);
        if (emptyTokenStored)
            s.f.store->values().insert(QString::fromLatin1(SecureStorageService::kTokenKey), QString());
        // Nothing has been evaluated yet, so the provider still reports Loading; Failed appears
        // only once value() has run.
        QCOMPARE(s.provider.state(), ConfigProvider::State::Loading);
        const auto outcome = run(s.provider.value());
        const varazoz::Outcome notAuthorized(varazoz::Outcome::Code::notAuthorized);
        QCOMPARE(outcome.failureAs<ConfigException>()->outcome(), notAuthorized);
        QCOMPARE(s.provider.state(), ConfigProvider::State::Failed);
        QCOMPARE(s.provider.error(), notAuthorized);
        // The missing token is detected before anything is sent, so the peer sees no request.
        QVERIFY(s.f.peer.requests().isEmpty());
    }

    // A provider destroyed while its evaluation waits for the stored token: the evaluation ends there, with
    // no request and nothing read of the provider.
    void destroyedDuringTheTokenReadEndsTheEvaluation()
    {
        Setup s;
        s.f.peer.script(QStringLiteral("/app/config"), { answerWithPlan("one") });
        s.f.store->setDelay(150ms);
        // This provider is separate from the one in Setup, so that it can be destroyed
        // mid-evaluation while the services stay alive.
        auto provider = std::make_unique<ConfigProvider>(&s.auth, &s.config);
        auto evaluation = start(provider->refresh());
        // Waiting for the journal's read entry makes the destruction land while the 150 ms token
        // read is still pending.
        QTRY_VERIFY(s.f.store->journal().contains(
            QStringLiteral("read ") + QString::fromLatin1(SecureStorageService::kTokenKey)));
        provider.reset();
        QTRY_VERIFY(evaluation->finished);
        QCOMPARE(evaluation->failureAs<ConfigException>()->message(), ConfigProvider::kGone);
        // After the read's delay has passed, a request would have been sent by now if the
        // evaluation had gone on.
        QTest::qWait(100);
        QVERIFY(s.f.peer.requests().isEmpty());
    }

    // A reader waiting for the evaluation in flight ends when the provider is destroyed, not never.
    void waitingReaderEndsWhenTheProviderGoes()
    {
        Setup s;
        s.f.peer.script(QStringLiteral("/app/config"), { answerWithPlan("one", 300) });
        auto provider = std::make_unique<ConfigProvider>(&s.auth, &s.config);
        auto evaluation = start(provider->refresh());
        auto reader = start(provider->value());
        // Once the request is out, the reader is waiting on the evaluation in flight rather than
        // starting its own.
        QTRY_COMPARE(s.f.peer.requests().size(), 1);
        QVERIFY(!reader->finished);
        provider.reset();
        // Checked without QTRY: the reader has already finished by the time reset() returns.
        QVERIFY(reader->finished);
        QCOMPARE(reader->failureAs<ConfigException>()->message(), ConfigProvider::kGone);
        // The fetch itself belongs to the configuration service and still ends with its answer.
        QTRY_VERIFY(evaluation->finished);
        QCOMPARE(evaluation->value->subscription().plan(), QStringLiteral("one"));
    }

    // Every refresh is a new fetch with the stored token; the earlier outcome stays readable meanwhile.
    void refreshKeepsEarlierResultWhileRunning()
    {
        Setup s;
        // The second answer is delayed by 200 ms, so the refresh is still running while state and
        // lastResult are checked.
        s.f.peer.script(QStringLiteral("/app/config"), { answerWithPlan("one"), answerWithPlan("two", 200) });
        const auto first = run(s.provider.value());
        QCOMPARE(first.value->subscription().plan(), QStringLiteral("one"));
        QCOMPARE(s.provider.state(), ConfigProvider::State::Loaded);
        QVERIFY(!s.provider.refreshing());

        auto second = start(s.provider.refresh());
        QVERIFY(s.provider.refreshing());
        QCOMPARE(s.provider.state(), ConfigProvider::State::Loaded);
        QCOMPARE(s.provider.lastResult()->subscription().plan(), QStringLiteral("one"));
        // A reader that asks for the value meanwhile gets the refresh's result.
        const auto waited = run(s.provider.value());
        QCOMPARE(waited.value->subscription().plan(), QStringLiteral("two"));
        QTRY_VERIFY(second->finished);
        QCOMPARE(s.provider.lastResult()->subscription().plan(), QStringLiteral("two"));
        QCOMPARE(s.f.peer.requests(QStringLiteral("/app/config")).size(), 2);
        // The second recorded request, the refresh, carried the stored token too.
        QCOMPARE(s.f.peer.requests().value(1).header("Authorization"), "Bearer tok");
    }

    // A failed refresh publishes its message and keeps the last loaded result for readers.
    void failureAfterSuccessKeepsLastResult()
    {
        Setup s;
        // The 401 on the second fetch is what gets reported as sessionInvalid.
        s.f.peer.script(QStringLiteral("/app/config"), { answerWithPlan("one"), PeerAnswer::json("{}", 401) });
        QVERIFY(run(s.provider.refresh()).value);
        const auto failed = run(s.provider.refresh());
        const varazoz::Outcome sessionInvalid(varazoz::Outcome::Code::sessionInvalid);
        QCOMPARE(failed.failureAs<ConfigException>()->outcome(), sessionInvalid);
        QCOMPARE(s.provider.state(), ConfigProvider::State::Failed);
        QCOMPARE(s.provider.error(), sessionInvalid);
        QCOMPARE(s.provider.lastResult()->subscription().plan(), QStringLiteral("one"));
        // While the provider is Failed, value() gives the failure even though lastResult() still
        // holds plan "one".
        QCOMPARE(run(s.provider.value()).failureAs<ConfigException>()->outcome(), sessionInvalid);
    }

    // Of two overlapping refreshes the newer one is published, even when the older finishes after it.
    void newestRefreshWins()
    {
        Setup s;
        // The older request's answer is held back 300 ms and the newer one answers at once. The
        // newer refresh therefore finishes first, and the older one's late result must not
        // overwrite it.
        s.f.peer.script(QStringLiteral("/app/config"), { answerWithPlan("old", 300), answerWithPlan("new") });
        QSignalSpy settled(&s.provider, &ConfigProvider::settled);
        auto older = start(s.provider.refresh());
        QTRY_COMPARE(s.f.peer.requests().size(), 1);
        auto newer = start(s.provider.refresh());
        QTRY_VERIFY(newer->finished);
        QTRY_VERIFY(older->finished);
        QCOMPARE(older->value->subscription().plan(), QStringLiteral("old"));
        QCOMPARE(s.provider.lastResult()->subscription().plan(), QStringLiteral("new"));
        // Only one settled emission across both refreshes: the older one's late finish publishes
        // nothing.
        QCOMPARE(settled.count(), 1);
        QVERIFY(!s.provider.refreshing());
    }

    // A reset (one account signed out, another in) forgets the published result and the evaluation under
    // way: its late answer is never published, and a reader that was waiting for it gets a fresh evaluation.
    void resetForgetsTheSession()
    {
        Setup s;
        // The three answers in order: the first load, a refresh held back by 400 ms, and the
        // evaluation the waiting reader gets after the reset.
        s.f.peer.script(QStringLiteral("/app/config"),
            { answerWithPlan("first"), answerWithPlan("late", 400), answerWithPlan("fresh") });
        QVERIFY(run(s.provider.refresh()).value);
        auto late = start(s.provider.refresh());
        QTRY_COMPARE(s.f.peer.requests().size(), 2);
        auto waiting = start(s.provider.value());

        s.provider.reset();
        QCOMPARE(s.provider.state(), ConfigProvider::State::Loading);
        QVERIFY(!s.provider.hasResult());
        QCOMPARE(s.provider.error(), varazoz::Outcome());
        QTRY_VERIFY(waiting->finished);
        QCOMPARE(waiting->value->subscription().plan(), QStringLiteral("fresh"));
        QTRY_VERIFY(late->finished);
        // Gives the late answer time to be published if it wrongly were, before state and result
        // are checked.
        QTest::qWait(50);
        QCOMPARE(s.provider.state(), ConfigProvider::State::Loaded);
        QCOMPARE(s.provider.lastResult()->subscription().plan(), QStringLiteral("fresh"));
        // Three fetches: the first load, the forgotten refresh, and the fresh evaluation started
        // for the waiting reader.
        QCOMPARE(s.f.peer.requests(QStringLiteral("/app/config")).size(), 3);
    }

    void qmlEntryPoints()
    {
        Setup s;
        s.f.peer.script(QStringLiteral("/app/config"), { answerWithPlan("one") });
        // ensureLoaded() returns nothing to wait on, so the test polls the state.
        s.provider.ensureLoaded();
        s.provider.ensureLoaded(); // the second one starts nothing
        QTRY_COMPARE(s.provider.state(), ConfigProvider::State::Loaded);
        QCOMPARE(s.f.peer.requests().size(), 1);
        // resultOrEmpty() is used here only after the provider is Loaded; locationList() wraps
        // each ServerLocation in a QVariant.
        const QVariantList locations = s.provider.resultOrEmpty().locationList();
        QCOMPARE(locations.size(), 1);
        QCOMPARE(locations[0].value<ServerLocation>().tag(), QStringLiteral("a"));
        // reload() starts a new fetch even though a result is already loaded.
        s.provider.reload();
        QTRY_COMPARE(s.f.peer.requests().size(), 2);
    }
};

VARAZOZ_TEST_GUILESS_MAIN(TestConfigProvider)
#include "tst_config_provider.moc"
