/*
 * Tests ConfigService's fetchConfig() and readCache() against a BackendFixture, whose scripted
 * peer answers "/app/config" and whose in-memory store records every read, write and removal in a
 * journal. A fetch parses the answer into a ConfigResult and caches the config text and the
 * subscription's own JSON form. An answer that is malformed, inactive or expired fails and leaves
 * the cache untouched. HTTP failures either fail outright (401, 402, or no cache to fall back on)
 * or are answered from the cache. The tests also cover extracting node addresses from "vless"
 * outbounds, refusing to cache an answer whose session ended in flight, and passing a failed cache
 * write through to the caller.
 */
#include "backend_fixture.h"
#include "config_service.h"
#include "coro_test.h"
#include "qt_compat.h"
#include "test_main.h"

#include <QTest>
#include <QTimer>

using namespace varazoz;
using namespace varazoz::test;
using nlohmann::ordered_json;

// The failure a fetch ends in; none: it gives a result, or (for malformed answers) a MalformedAnswerException.
using Expected = std::optional<varazoz::Outcome::Code>;
// Registering the metatype lets Expected serve as a QTest data column read back through QFETCH.
Q_DECLARE_METATYPE(Expected)

namespace {
const QString kConfigKey = QString::fromLatin1(SecureStorageService::kConfigKey);
const QString kSubscriptionKey = QString::fromLatin1(SecureStorageService::kSubscriptionKey);
// The cached values differ from any answer (tag "cached", plan "Cached", end 2031-05-01), so a
// result served from the cache can be told apart from a fresh one.
const QString kCachedConfig = QStringLiteral(R"({"outbounds":[{"tag":"cached"}]})");
const QString kCachedSubscription
    = QStringLiteral(R"({"active":true,"expires_at":"2031-05-01T00:00:00.000Z","plan":"Cached","used_traffic":null,"total_traffic":null})");

// The current time plus 10 × 86400 = 864000 seconds, as decimal text, so the answer's numeric
// expires_at always lies ten days ahead; contrast the "expired" row, whose 1000 seconds lie in the
// past.
QByteArray futureSeconds()
{
    return QByteArray::number(QDateTime::currentSecsSinceEpoch() + 10 * 86400);
}

// The second location has a numeric tag and no flag, which the tests expect to come back as the
// text "7" with the default flag.
QByteArray goodAnswer()
{
    return R"({"subscription":{"active":true,"expires_at":)" + futureSeconds()
        + R"(,"plan":"Pro"},"config":{"log":{"level":"warn"},"outbounds":[]},"locations":[{"tag":"de","country":"Germany","city":"Berlin","flag":"🇩🇪"},{"tag":7}]})";
}
} // namespace

class TestConfigService : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_preferences;

    // Puts a cached config and, unless withSubscription is false, a cached subscription straight
    // into the store, bypassing the service.
    static void fillCache(BackendFixture &f, bool withSubscription = true)
    {
        f.store->values().insert(kConfigKey, kCachedConfig);
        if (withSubscription)
            f.store->values().insert(kSubscriptionKey, kCachedSubscription);
    }

private Q_SLOTS:
    void initTestCase() { usePrivatePreferences(m_preferences, QStringLiteral("tst_config_service")); }

    void fetchParsesCachesAndReturns()
    {
        BackendFixture f;
        fillCache(f);
        f.peer.script(QStringLiteral("/app/config"), { PeerAnswer::json(goodAnswer()) });
        ConfigService service(f.api.get(), &f.storage);
        const auto outcome = run(service.fetchConfig(QStringLiteral("tok")));
        QVERIFY2(outcome.value, qPrintable(failureText(outcome.failure)));
        const ConfigResult &result = *outcome.value;
        // The config member comes back as compact text of the object, exactly as the answer had
        // it.
        QCOMPARE(result.config(), QStringLiteral(R"({"log":{"level":"warn"},"outbounds":[]})"));
        QVERIFY(result.subscription().active());
        QCOMPARE(result.subscription().plan(), QStringLiteral("Pro"));
        QCOMPARE(result.locations().size(), 2);
        QCOMPARE(result.locations()[0].flag(), QStringLiteral("🇩🇪"));
        QCOMPARE(result.locations()[1].tag(), QStringLiteral("7"));
        // A location without a flag gets the globe.
        QCOMPARE(result.locations()[1].flag(), QStringLiteral("🌐"));

        // The cache holds the configuration as returned and the subscription in its cached form.
        QCOMPARE(f.store->values().value(kConfigKey), result.config());
        // The stored subscription is compared with toJson(), so the cache holds the subscription
        // in its own full form, not the subset the answer sent.
        const ordered_json cached = ordered_json::parse(f.store->values().value(kSubscriptionKey).toStdString());
        QVERIFY(cached == result.subscription().toJson());
        // Exactly two writes, the config before the subscription.
        QCOMPARE(f.store->journal().filter(QStringLiteral("write")),
            QStringList({ "write " + kConfigKey, "write " + kSubscriptionKey }));
        QCOMPARE(f.peer.requests().value(0).header("Authorization"), "Bearer tok");
    }

    void acceptedAnswerForms_data()
    {
        QTest::addColumn<PeerAnswer>("answer");
        QTest::addColumn<QString>("config");
        QTest::addColumn<int>("locations");
        // Here the subscription is given by a "status" member rather than "active", and the fetch
        // still has to succeed.
        const QByteArray sub = R"("subscription":{"status":"active"})";
        QTest::newRow("config as text, kept exactly")
            << PeerAnswer::json("{" + sub + ",\"config\":\"{ \\\"outbounds\\\" : [] }\"}") << R"({ "outbounds" : [] })" << 0;
        // The same body served as plain text rather than JSON is still parsed.
        QTest::newRow("whole answer as plain text")
            << PeerAnswer::text("{" + sub + R"(,"config":{"a":1},"locations":[{"tag":"x"}]})") << R"({"a":1})" << 1;
        // A locations member that is an object or null yields no locations rather than a failure.
        QTest::newRow("locations not an array") << PeerAnswer::json("{" + sub + R"(,"config":{},"locations":{"tag":"x"}})")
                                                << "{}" << 0;
        QTest::newRow("locations null") << PeerAnswer::json("{" + sub + R"(,"config":{},"locations":null})") << "{}" << 0;
    }
    void acceptedAnswerForms()
    {
        QFETCH(PeerAnswer, answer);
        QFETCH(QString, config);
        QFETCH(int, locations);
        BackendFixture f;
        f.peer.script(QStringLiteral("/app/config"), { answer });
        ConfigService service(f.api.get(), &f.storage);
        const auto outcome = run(service.fetchConfig(QStringLiteral("tok")));
        QVERIFY2(outcome.value, qPrintable(failureText(outcome.failure)));
        QCOMPARE(outcome.value->config(), config);
        QCOMPARE(outcome.value->locations().size(), locations);
        // The cache holds the same text as the result's config.
        QCOMPARE(f.store->values().value(kConfigKey), config);
    }

    // However malformed the answer, the fetch fails and the cache stays as it was.
    void malformedAnswersLeaveTheCache_data()
    {
        QTest::addColumn<PeerAnswer>("answer");
        QTest::addColumn<Expected>("expected"); // none: a MalformedAnswerException
        const QByteArray sub = R"("subscription":{"active":true})";
        QTest::newRow("array") << PeerAnswer::json(R"([{"config":{}}])") << Expected();
        QTest::newRow("empty body") << PeerAnswer::json("") << Expected();
        QTest::newRow("not JSON") << PeerAnswer::text("<html>oops</html>") << Expected();
        // Well-formed answers but for the encoding: a Latin-1 "é" in a node's name.
        const QByteArray latin1 = "{" + sub + ",\"config\":{\"outbounds\":[{\"tag\":\"caf\xe9\"}]}}";
        QTest::newRow("JSON with invalid UTF-8") << PeerAnswer::json(latin1) << Expected();
        QTest::newRow("text with invalid UTF-8") << PeerAnswer::text(latin1) << Expected();
        QTest::newRow("no subscription") << PeerAnswer::json(R"({"config":{}})") << Expected();
        QTest::newRow("subscription not an object") << PeerAnswer::json(R"({"subscription":"active","config":{}})") << Expected();
        QTest::newRow("traffic not an integer")
            << PeerAnswer::json(R"({"subscription":{"active":true,"used_traffic":"1 GB"},"config":{}})") << Expected();
        QTest::newRow("location not an object") << PeerAnswer::json("{" + sub + R"(,"config":{},"locations":["de"]})") << Expected();
        QTest::newRow("no config") << PeerAnswer::json("{" + sub + "}") << Expected();
        QTest::newRow("null config") << PeerAnswer::json("{" + sub + R"(,"config":null})") << Expected();
        QTest::newRow("numeric config") << PeerAnswer::json("{" + sub + R"(,"config":12})") << Expected();
        QTest::newRow("config text that is not JSON") << PeerAnswer::json("{" + sub + R"(,"config":"nope"})") << Expected();
        // 1e999999 is out of any double's range, so the answer counts as malformed rather than as
        // a large traffic figure.
        QTest::newRow("huge numbers") << PeerAnswer::json(R"({"subscription":{"active":true,"total_traffic":1e999999},"config":{}})")
                                      << Expected();
        // Inactive and expired subscriptions are well-formed, so they fail with a ConfigException
        // carrying subscriptionExpired instead of a MalformedAnswerException.
        QTest::newRow("inactive") << PeerAnswer::json(R"({"subscription":{"active":false},"config":{}})")
                                  << Expected(varazoz::Outcome::Code::subscriptionExpired);
        QTest::newRow("expired") << PeerAnswer::json(R"({"subscription":{"active":true,"expires_at":1000},"config":{}})")
                                 << Expected(varazoz::Outcome::Code::subscriptionExpired);
    }
    void malformedAnswersLeaveTheCache()
    {
        QFETCH(PeerAnswer, answer);
        QFETCH(Expected, expected);
        BackendFixture f;
        fillCache(f);
        f.peer.script(QStringLiteral("/app/config"), { answer });
        ConfigService service(f.api.get(), &f.storage);
        const auto outcome = run(service.fetchConfig(QStringLiteral("tok")));
        QVERIFY(outcome.failed());
        // An empty Expected means the failure must be a MalformedAnswerException; otherwise it is
        // a ConfigException with that code.
        if (!expected) {
            QVERIFY2(outcome.failureAs<MalformedAnswerException>(), qPrintable(failureText(outcome.failure)));
        } else {
            QCOMPARE(outcome.failureAs<ConfigException>()->outcome(), varazoz::Outcome(*expected));
        }
        QCOMPARE(f.store->values().value(kConfigKey), kCachedConfig);
        QCOMPARE(f.store->values().value(kSubscriptionKey), kCachedSubscription);
        // Not even a partial write: the journal has no write entry at all.
        QVERIFY(f.store->journal().filter(QStringLiteral("write")).isEmpty());
    }

    // Failures of the HTTP layer: a rejected subscription or session is never answered from the cache;
    // everything else is, when a cache exists.
    void httpFailures_data()
    {
        QTest::addColumn<int>("status"); // 0: neither base URL can be reached; -1: no answer in time
        QTest::addColumn<bool>("cached");
        QTest::addColumn<Expected>("expected"); // none: the cached result
        // 401 and 402 fail even with a cache. 500, 403, an unreachable peer and a silent one fall
        // back to the cache when there is one; without a cache they give noConnection.
        QTest::newRow("402 with cache") << 402 << true << Expected(varazoz::Outcome::Code::subscriptionExpired);
        QTest::newRow("401 with cache") << 401 << true << Expected(varazoz::Outcome::Code::sessionInvalid);
        QTest::newRow("402 without cache") << 402 << false << Expected(varazoz::Outcome::Code::subscriptionExpired);
        QTest::newRow("500 with cache") << 500 << true << Expected();
        QTest::newRow("500 without cache") << 500 << false << Expected(varazoz::Outcome::Code::noConnection);
        QTest::newRow("403 with cache") << 403 << true << Expected();
        QTest::newRow("unreachable with cache") << 0 << true << Expected();
        QTest::newRow("unreachable without cache") << 0 << false << Expected(varazoz::Outcome::Code::noConnection);
        QTest::newRow("no answer with cache") << -1 << true << Expected();
    }
    void httpFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, cached);
        QFETCH(Expected, expected);
        BackendFixture f;
        if (cached)
            fillCache(f);
        // Pausing the peer is how a status of 0 makes both base URLs unreachable.
        if (status == 0)
            f.peer.pause();
        PeerAnswer answer = PeerAnswer::json(goodAnswer(), status);
        // A silent answer is never sent, which is how a status of -1 becomes a timeout.
        answer.silent = status < 0;
        f.peer.script(QStringLiteral("/app/config"), { answer });
        ConfigService service(f.api.get(), &f.storage);
        const auto outcome = run(service.fetchConfig(QStringLiteral("tok")));
        // The fetch must end within run's wait, timeout included, rather than hang.
        QVERIFY(outcome.finished);
        if (expected) {
            QVERIFY(outcome.failed());
            QCOMPARE(outcome.failureAs<ConfigException>()->outcome(), varazoz::Outcome(*expected));
        } else {
            QVERIFY2(outcome.value, qPrintable(failureText(outcome.failure)));
            QCOMPARE(outcome.value->config(), kCachedConfig);
            QCOMPARE(outcome.value->subscription().plan(), QStringLiteral("Cached"));
            // The cached text "2031-05-01T00:00:00.000Z" has to come back as that instant in UTC.
            QCOMPARE(*outcome.value->subscription().expiresAt(),
                compat::utcDateTime(QDate(2031, 5, 1), QTime(0, 0)));
            // The cache keeps no locations, so a fallback result always has an empty list.
            QVERIFY(outcome.value->locations().isEmpty());
        }
        // Whether the fetch failed or fell back, the cached entries stay exactly as they were.
        if (cached) {
            QCOMPARE(f.store->values().value(kConfigKey), kCachedConfig);
            QCOMPARE(f.store->values().value(kSubscriptionKey), kCachedSubscription);
        }
    }

    // A cached config without a subscription reads as active, with no end, an empty plan and no
    // traffic figures; with nothing stored, readCache() gives an empty optional rather than a
    // failure.
    void cacheWithoutSubscriptionIsActiveWithoutEnd()
    {
        BackendFixture f;
        fillCache(f, false);
        ConfigService service(f.api.get(), &f.storage);
        const auto outcome = run(service.readCache());
        QVERIFY(outcome.value && outcome.value->has_value());
        const Subscription &s = (*outcome.value)->subscription();
        QVERIFY(s.active());
        QVERIFY(!s.expiresAt());
        QCOMPARE(s.plan(), QString());
        QVERIFY(!s.usedTraffic() && !s.totalTraffic());

        BackendFixture empty;
        ConfigService none(empty.api.get(), &empty.storage);
        // The empty fixture's store holds nothing, so the read succeeds with no value.
        QVERIFY(!run(none.readCache()).value->has_value());
    }

    // The node addresses that the connection check compares the exit address with: the servers of the "vless"
    // outbounds, nothing else. A result carries them whether the configuration came as an object, as a text,
    // or from the cache.
    void nodeAddresses_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("fromBackend"); // false: the backend's answer would be refused
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("two vless nodes")
            << R"({"outbounds":[{"type":"selector","tag":"proxy"},{"type":"vless","server":"10.0.0.1"},{"type":"vless","server":"10.0.0.2"},{"type":"direct"}]})"
            << true << QStringList { "10.0.0.1", "10.0.0.2" };
        QTest::newRow("type in upper case is not a node")
            << R"({"outbounds":[{"type":"VLESS","server":"10.0.0.1"},{"type":"vless","server":"10.0.0.2"}]})" << true
            << QStringList { "10.0.0.2" };
        QTest::newRow("other protocols are not nodes")
            << R"({"outbounds":[{"type":"vmess","server":"10.0.0.1"},{"type":"trojan","server":"10.0.0.3"}]})" << true
            << QStringList {};
        QTest::newRow("no server, null server, non-objects")
            << R"({"outbounds":[{"type":"vless"},{"type":"vless","server":null},"vless",7,{"type":"vless","server":"h.example"}]})"
            << true << QStringList { "h.example" };
        // A numeric server is taken as its decimal text.
        QTest::newRow("numeric server as its text")
            << R"({"outbounds":[{"type":"vless","server":1234}]})" << true << QStringList { "1234" };
        QTest::newRow("non-ASCII server")
            << R"({"outbounds":[{"type":"vless","server":"пример.рф"}]})" << true << QStringList { "пример.рф" };
        QTest::newRow("outbounds not a list")
            << R"({"outbounds":{"type":"vless","server":"10.0.0.1"}})" << true << QStringList {};
        // These rows end after the cache check: readCache() keeps any text, but a backend answer
        // with such a config would be refused.
        QTest::newRow("top level not an object")
            << R"([{"type":"vless","server":"10.0.0.1"}])" << false << QStringList {};
        QTest::newRow("not JSON") << "outbounds: vless 10.0.0.1" << false << QStringList {};
        QTest::newRow("empty") << "" << false << QStringList {};
    }
    void nodeAddresses()
    {
        QFETCH(QString, config);
        QFETCH(bool, fromBackend);
        QFETCH(QStringList, addresses);
        // Compared as a set, so neither order nor duplicates among the servers matter.
        const QSet<QString> expected(addresses.cbegin(), addresses.cend());

        BackendFixture f;
        f.store->values().insert(kConfigKey, config);
        ConfigService service(f.api.get(), &f.storage);
        const auto cached = run(service.readCache());
        QVERIFY(cached.value && cached.value->has_value());
        // The cache returns the stored text verbatim, even when it is not JSON.
        QCOMPARE((*cached.value)->config(), config);
        QCOMPARE((*cached.value)->nodeAddresses(), expected);
        if (!fromBackend)
            return;

        // Constructing ordered_json from the std::string and dumping it produces a JSON string
        // literal; for example {"a":1} becomes "{\"a\":1}". The loop therefore sends the config
        // first as an object, then as text.
        const QByteArray text = QByteArray::fromStdString(ordered_json(config.toStdString()).dump());
        for (const QByteArray &member : { config.toUtf8(), text }) {
            // Each pass scripts its own answer before its fetch.
            f.peer.script(QStringLiteral("/app/config"),
                { PeerAnswer::json(R"({"subscription":{"active":true},"config":)" + member + "}") });
            const auto outcome = run(service.fetchConfig(QStringLiteral("tok")));
            QVERIFY2(outcome.value, qPrintable(failureText(outcome.failure)));
            QCOMPARE(outcome.value->nodeAddresses(), expected);
        }
    }

    // An answer that arrives after a logout, or after another account signed in, belongs to the account before:
    // it is not cached, so it can never be handed to the next account as its offline configuration. An answer
    // with the session unchanged is cached as usual.
    void anAnswerForAnEndedSessionIsNotCached_data()
    {
        QTest::addColumn<QString>("during"); // what happens while the answer is on its way
        QTest::addColumn<bool>("cached");
        QTest::newRow("nothing") << QString() << true;
        QTest::newRow("logout") << QStringLiteral("logout") << false;
        QTest::newRow("another sign-in") << QStringLiteral("sign-in") << false;
    }
    void anAnswerForAnEndedSessionIsNotCached()
    {
        QFETCH(QString, during);
        QFETCH(bool, cached);
        BackendFixture f;
        // The session starts as token "first"; the sign-in case later replaces it with "second".
        f.store->values().insert(QString::fromLatin1(SecureStorageService::kTokenKey), QStringLiteral("first"));
        PeerAnswer slow = PeerAnswer::json(goodAnswer());
        slow.delayMs = 150;
        f.peer.script(QStringLiteral("/app/config"), { slow });
        ConfigService service(f.api.get(), &f.storage);
        // The fetch is taken before run() so that the timers can be armed first; at 30 ms they
        // land inside the 150 ms the answer is held back.
        auto fetch = service.fetchConfig(QStringLiteral("first"));
        if (during == QLatin1String("logout"))
            QTimer::singleShot(30, &f.peer, [&f] { f.storage.clearAll(); });
        else if (during == QLatin1String("sign-in"))
            QTimer::singleShot(30, &f.peer, [&f] { f.storage.writeToken(QStringLiteral("second")); });
        const auto outcome = run(std::move(fetch));
        QVERIFY2(outcome.value, qPrintable(failureText(outcome.failure)));
        // A logout removes three entries; in the other cases nothing is removed.
        QCOMPARE(f.store->journal().filter(QStringLiteral("removed ")).size(), during == QLatin1String("logout") ? 3 : 0);

        // Read through a fresh service: what the store itself holds.
        SecureStorageService fresh(f.store);
        QCOMPARE(run(fresh.readConfig()).value->has_value(), cached);
        QCOMPARE(run(fresh.readSubscription()).value->has_value(), cached);
    }

    // The subscription write is made to fail, and the fetch must end in that SecureStoreException
    // with its message intact, not in a result or a fallback.
    void failingCacheWritePassesThrough()
    {
        BackendFixture f;
        f.store->failOn(MemorySecureStore::Op::Write, kSubscriptionKey, QStringLiteral("keyring locked"));
        f.peer.script(QStringLiteral("/app/config"), { PeerAnswer::json(goodAnswer()) });
        ConfigService service(f.api.get(), &f.storage);
        const auto outcome = run(service.fetchConfig(QStringLiteral("tok")));
        QCOMPARE(outcome.failureAs<SecureStoreException>()->message(), QStringLiteral("keyring locked"));
    }
};


VARAZOZ_TEST_GUILESS_MAIN(TestConfigService)
#include "tst_config_service.moc"
