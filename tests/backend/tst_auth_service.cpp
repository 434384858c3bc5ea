/*
 * Tests the sign-in service and its notifier against the scripted peer and in-memory secure store
 * that BackendFixture supplies. Each test builds a fresh fixture and scripts answers per path. It
 * then either drives a coroutine to its end with run() or launches it with start() and polls its
 * result. Afterwards it checks the recorded requests, the stored keys, and the notifier's phase,
 * loading flag and error. Preferences go to a temporary directory set up once, and the last test
 * captures every log line to search it for secrets.
 */
#include "auth_notifier.h"
#include "auth_service.h"
#include "backend_fixture.h"
#include "config_service.h"
#include "coro_test.h"
#include "logging.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTest>

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

namespace {
// Converted once so each test can look up or check the token entry in the store's key map.
const QString kTokenKey = QString::fromLatin1(SecureStorageService::kTokenKey);

// Each captured line is prefixed with its category name, so a failing check prints where the line
// came from.
QStringList g_messages;
// Holds whatever qInstallMessageHandler returned, so captureAll can forward to it and the test can
// put it back afterwards.
QtMessageHandler g_previous = nullptr;
void captureAll(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages << QString::fromLatin1(context.category) + QLatin1Char(' ') + message;
    // Forwarding keeps the normal output; it relies on g_previous having been set by the install
    // call in tokenAndCodeNeverLogged.
    g_previous(type, context, message);
}
} // namespace

class TestAuthService : public QObject
{
    Q_OBJECT
private:
    // A member, so the private settings directory outlives every test function, not just
    // initTestCase.
    QTemporaryDir m_preferences;

private Q_SLOTS:
    void initTestCase() { usePrivatePreferences(m_preferences, QStringLiteral("tst_auth_service")); }

    // A code of only spaces and a tab fails with enterCode, and the empty request list proves it
    // never reached the peer.
    void blankCodeSendsNothing()
    {
        BackendFixture f;
        AuthService auth(f.api.get(), &f.storage);
        const auto outcome = run(auth.loginWithCode(QStringLiteral(" \t ")));
        QCOMPARE(outcome.failureAs<AuthException>()->outcome().code(), varazoz::Outcome::Code::enterCode);
        QVERIFY(f.peer.requests().isEmpty());
    }

    // Each row pairs a peer answer with the expected token; an empty expected token means the
    // sign-in must fail with noToken.
    void tokenAnswers_data()
    {
        QTest::addColumn<PeerAnswer>("answer");
        QTest::addColumn<QString>("token"); // empty: "no token"
        QTest::newRow("text token") << PeerAnswer::json(R"({"token":"t-123"})") << "t-123";
        // The integer does not fit in 32 bits, so the expected text checks that every digit of the
        // number survives.
        QTest::newRow("number token") << PeerAnswer::json(R"({"token":9876543210123})") << "9876543210123";
        QTest::newRow("empty token") << PeerAnswer::json(R"({"token":""})") << "";
        QTest::newRow("null token") << PeerAnswer::json(R"({"token":null})") << "";
        QTest::newRow("no token") << PeerAnswer::json(R"({"ok":true})") << "";
        // The same JSON sent with a plain-text content type must not be parsed for a token.
        QTest::newRow("JSON as plain text is not read") << PeerAnswer::text(R"({"token":"t-1"})") << "";
        QTest::newRow("array") << PeerAnswer::json(R"([{"token":"t-1"}])") << "";
        QTest::newRow("empty body") << PeerAnswer::json("") << "";
    }
    void tokenAnswers()
    {
        QFETCH(PeerAnswer, answer);
        QFETCH(QString, token);
        BackendFixture f;
        f.peer.script(QStringLiteral("/app/auth"), { answer });
        AuthService auth(f.api.get(), &f.storage);
        const auto outcome = run(auth.loginWithCode(QStringLiteral("  AbC123 ")));
        QVERIFY(outcome.finished);
        // The code is trimmed but keeps its case: "  AbC123 " goes out as {"code":"AbC123"}.
        QVERIFY(ordered_json::parse(f.peer.requests().value(0).body.toStdString()) == ordered_json({ { "code", "AbC123" } }));
        if (token.isEmpty()) {
            QCOMPARE(outcome.failureAs<AuthException>()->outcome().code(), varazoz::Outcome::Code::noToken);
            QVERIFY(!f.store->values().contains(kTokenKey));
        } else {
            QCOMPARE(*outcome.value, token);
            QCOMPARE(f.store->values().value(kTokenKey), token);
            // After a success, hasToken sees the token that was just written.
            QVERIFY(*run(auth.hasToken()).value);
        }
    }

    // 400 and 401 mean a wrong code, while 403, 500 and an unreachable peer all report
    // serverUnreachable.
    void failures_data()
    {
        QTest::addColumn<int>("status"); // 0: no base URL can be reached
        QTest::addColumn<varazoz::Outcome::Code>("code");
        QTest::newRow("400") << 400 << varazoz::Outcome::Code::invalidCode;
        QTest::newRow("401") << 401 << varazoz::Outcome::Code::invalidCode;
        QTest::newRow("403") << 403 << varazoz::Outcome::Code::serverUnreachable;
        QTest::newRow("500") << 500 << varazoz::Outcome::Code::serverUnreachable;
        QTest::newRow("unreachable") << 0 << varazoz::Outcome::Code::serverUnreachable;
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(varazoz::Outcome::Code, code);
        BackendFixture f;
        f.peer.script(QStringLiteral("/app/auth"), { PeerAnswer::json(R"({"token":"t"})", status) });
        if (status == 0)
            f.peer.pause();
        AuthService auth(f.api.get(), &f.storage);
        const auto outcome = run(auth.loginWithCode(QStringLiteral("abc123")));
        QCOMPARE(outcome.failureAs<AuthException>()->outcome(), varazoz::Outcome(code));
        // Every row's body carries a token, so an empty store shows that a failing status discards
        // it.
        QVERIFY(f.store->values().isEmpty());
    }

    // A failing write of the token is the sign-in's failure: the notifier shows its text, the phase stays.
    void failingTokenWrite()
    {
        BackendFixture f;
        f.peer.script(QStringLiteral("/app/auth"), { PeerAnswer::json(R"({"token":"t"})") });
        // Makes writes of the token key fail with this text, even though the peer answers with a
        // valid token.
        f.store->failOn(MemorySecureStore::Op::Write, kTokenKey, QStringLiteral("keyring locked"));
        AuthService auth(f.api.get(), &f.storage);
        AuthNotifier notifier(&auth);
        // The notifier starts in unknown and only reaches loggedOut once its first token check has
        // finished.
        QTRY_COMPARE(notifier.phase(), AuthPhase::loggedOut);
        QCOMPARE(*run(notifier.login(QStringLiteral("abc123"))).value, false);
        // The store's failure text reaches the notifier unchanged, as an ownWords outcome.
        QCOMPARE(notifier.state().error(), std::optional(varazoz::Outcome::ownWords(QStringLiteral("keyring locked"))));
        QCOMPARE(notifier.phase(), AuthPhase::loggedOut);
        QVERIFY(!notifier.loading());
    }

    void bootstrap_data()
    {
        // A null QVariant inserts nothing, while an empty string is stored but still counts as no
        // token.
        QTest::addColumn<QVariant>("stored"); // null: nothing stored
        QTest::addColumn<AuthPhase>("phase");
        QTest::newRow("token") << QVariant(QStringLiteral("t")) << AuthPhase::loggedIn;
        QTest::newRow("empty token") << QVariant(QString()) << AuthPhase::loggedOut;
        QTest::newRow("nothing") << QVariant() << AuthPhase::loggedOut;
    }
    void bootstrap()
    {
        QFETCH(QVariant, stored);
        QFETCH(AuthPhase, phase);
        BackendFixture f;
        if (stored.isValid())
            f.store->values().insert(kTokenKey, stored.toString());
        // Delaying the store keeps the startup read pending, so the phase is still unknown and
        // loading still false when checked.
        f.store->setDelay(20ms);
        AuthService auth(f.api.get(), &f.storage);
        AuthNotifier notifier(&auth);
        QCOMPARE(notifier.phase(), AuthPhase::unknown);
        QVERIFY(!notifier.loading());
        QTRY_COMPARE(notifier.phase(), phase);
    }

    // A failed sign-in shows its message; the next one clears it at its start and ends signed in.
    void notifierLoginCycle()
    {
        BackendFixture f;
        f.peer.script(QStringLiteral("/app/auth"),
            { PeerAnswer::json(R"({"detail":"bad"})", 401), PeerAnswer { 200, "application/json", R"({"token":"t"})", 100 } });
        AuthService auth(f.api.get(), &f.storage);
        AuthNotifier notifier(&auth);
        QTRY_COMPARE(notifier.phase(), AuthPhase::loggedOut);

        QCOMPARE(*run(notifier.login(QStringLiteral("abc123"))).value, false);
        QCOMPARE(notifier.error(), varazoz::Outcome(varazoz::Outcome::Code::invalidCode));
        QCOMPARE(notifier.phase(), AuthPhase::loggedOut);

        // start() returns while the request is pending, so the cleared error and the loading flag
        // can be checked before it finishes.
        auto second = start(notifier.login(QStringLiteral("def456")));
        QVERIFY(notifier.loading());
        QVERIFY(!notifier.state().hasError());
        QTRY_VERIFY(second->finished);
        QCOMPARE(*second->value, true);
        QCOMPARE(notifier.phase(), AuthPhase::loggedIn);
        QVERIFY(!notifier.loading());
        QVERIFY(!notifier.state().hasError());
    }

    // Overlapping sign-ins: the one that finishes last decides, here a failure after a success.
    void overlappingLoginsLastToFinishDecides()
    {
        BackendFixture f;
        f.peer.script(QStringLiteral("/app/auth"),
            { PeerAnswer { 401, "application/json", "{}", 300 }, PeerAnswer::json(R"({"token":"t-fast"})") });
        AuthService auth(f.api.get(), &f.storage);
        AuthNotifier notifier(&auth);
        QTRY_COMPARE(notifier.phase(), AuthPhase::loggedOut);
        QSignalSpy changes(&notifier, &AuthNotifier::stateChanged);

        auto slow = start(notifier.login(QStringLiteral("slow01")));
        // Waiting until the first request is recorded ensures the slow sign-in takes the held-back
        // 401 and the fast one takes the token.
        QTRY_COMPARE(f.peer.requests().size(), 1);
        auto fast = start(notifier.login(QStringLiteral("fast02")));
        QTRY_VERIFY(fast->finished);
        QCOMPARE(notifier.phase(), AuthPhase::loggedIn);
        QVERIFY(!slow->finished);
        QTRY_VERIFY(slow->finished);
        QCOMPARE(*slow->value, false);
        // The slow failure sets the error and clears loading, but leaves the phase and the stored
        // token from the fast success.
        QCOMPARE(notifier.phase(), AuthPhase::loggedIn);
        QCOMPARE(notifier.error(), varazoz::Outcome(varazoz::Outcome::Code::invalidCode));
        QVERIFY(!notifier.loading());
        QCOMPARE(f.store->values().value(kTokenKey), QStringLiteral("t-fast"));
        // The spy was created after startup, so it counts only the start and end of each of the
        // two sign-ins.
        QCOMPARE(changes.count(), 4); // two starts, two ends
    }

    void logoutKeepsOnboardingAndSettings()
    {
        BackendFixture f;
        f.store->values().insert(kTokenKey, QStringLiteral("t"));
        f.store->values().insert(QString::fromLatin1(SecureStorageService::kConfigKey), QStringLiteral("{}"));
        f.store->values().insert(QString::fromLatin1(SecureStorageService::kSubscriptionKey), QStringLiteral("{}"));
        // Marks onboarding done before sign-out, so the test can check the flag survives logout.
        QVERIFY(run(f.storage.setOnboardingDone()).value);
        QSettings().setValue(QStringLiteral("setting_auto_connect"), true);
        AuthService auth(f.api.get(), &f.storage);
        AuthNotifier notifier(&auth);
        QTRY_COMPARE(notifier.phase(), AuthPhase::loggedIn);
        QVERIFY(run(notifier.logout()).value);
        QCOMPARE(notifier.phase(), AuthPhase::loggedOut);
        QCOMPARE(*run(auth.hasToken()).value, false);
        QCOMPARE(*run(f.storage.isOnboardingDone()).value, true);
        // Logout removed the token, configuration and subscription entries, leaving only the
        // onboarding flag.
        QCOMPARE(f.store->values().keys(), QStringList { QString::fromLatin1(SecureStorageService::kOnboardingDoneKey) });
        QCOMPARE(QSettings().value(QStringLiteral("setting_auto_connect")).toBool(), true);
    }

    // With every debug line switched on, neither the sign-in code nor the token appears in any log line,
    // through a sign-in, a configuration fetch, its failures and the free hour.
    void tokenAndCodeNeverLogged()
    {
        // The category functions hand out const references, so the cast is needed to switch debug
        // output on.
        for (const QLoggingCategory *category : { &lcBackend(), &lcApp(), &lcConnection() })
            const_cast<QLoggingCategory *>(category)->setEnabled(QtDebugMsg, true);
        g_messages.clear();
        g_previous = qInstallMessageHandler(captureAll);

        const QString code = QStringLiteral("c0de99");
        const QString token = QStringLiteral("tok-SECRET-7f3a");
        BackendFixture f;
        f.peer.script(QStringLiteral("/app/auth"), { PeerAnswer::json(R"({"token":"tok-SECRET-7f3a"})") });
        f.peer.script(QStringLiteral("/app/config"),
            { PeerAnswer::json(R"({"subscription":{"active":true},"config":{"secret":"core-config-xyz"}})"),
                PeerAnswer::json("{}", 500) });
        // An answer without the expected fields gives an empty optional rather than a failure.
        f.peer.script(QStringLiteral("/app/onboard"), { PeerAnswer::json(R"({"nothing":1})") });
        AuthService auth(f.api.get(), &f.storage);
        AuthNotifier notifier(&auth);
        ConfigService config(f.api.get(), &f.storage);
        QVERIFY(*run(notifier.login(code)).value);
        QVERIFY(run(config.fetchConfig(token)).value);
        QVERIFY(run(config.fetchConfig(token)).value); // the 500 is answered from the cache
        QVERIFY(!run(f.api->fetchOnboardConfig(QStringLiteral("app-1-2"))).value->has_value());

        qInstallMessageHandler(g_previous);
        // Guards against the loop passing only because nothing was captured.
        QVERIFY(!g_messages.isEmpty());
        for (const QString &line : std::as_const(g_messages)) {
            // Matching without case also catches the code if it is logged upper-cased.
            QVERIFY2(!line.contains(code, Qt::CaseInsensitive), qPrintable(line));
            QVERIFY2(!line.contains(token), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("core-config-xyz")), qPrintable(line));
        }
    }
};


// Runs the test class without a GUI application.
VARAZOZ_TEST_GUILESS_MAIN(TestAuthService)
#include "tst_auth_service.moc"
