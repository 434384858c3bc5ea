#include "backend_exception.h"
#include "coro_test.h"
#include "keychain_store.h"
#include "memory_secure_store.h"
#include "secure_storage_service.h"

#include <QTest>
#include <QUuid>

using namespace varazoz;
using namespace varazoz::test;
using namespace std::chrono_literals;

// Runs against the real keyring: the test suite runs inside a private D-Bus session with an unlocked
// throw-away gnome-keyring (see ./dev test). Each run uses a service name of its own.
class TestSecureStorageService : public QObject
{
    Q_OBJECT
private:
    std::shared_ptr<KeychainStore> m_keyring;
    std::unique_ptr<SecureStorageService> m_storage;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a D-Bus session with a Secret Service: run through ./dev test");
        m_keyring = std::make_shared<KeychainStore>(
            QStringLiteral("VaraZOZ-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        m_storage = std::make_unique<SecureStorageService>(m_keyring);
    }
    void cleanupTestCase()
    {
        if (!m_keyring)
            return;
        for (const char *key : { SecureStorageService::kTokenKey, SecureStorageService::kConfigKey,
                 SecureStorageService::kSubscriptionKey, SecureStorageService::kOnboardingDoneKey })
            run(m_keyring->remove(QString::fromLatin1(key)));
    }

    void valuesRoundTripThroughTheKeyring()
    {
        QCOMPARE(*run(m_storage->readToken()).value, std::optional<QString>());
        const QString config = QStringLiteral(R"({"outbounds":[{"tag":"de","server":"127.0.0.1"}],"note":"ü€😀"})");
        const auto written = run(m_storage->writeToken(QStringLiteral("t-1")));
        QVERIFY2(written.value, qPrintable(exceptionText(written.failure)));
        QVERIFY(run(m_storage->writeConfig(config)).value);
        QVERIFY(run(m_storage->writeSubscription(QStringLiteral(R"({"active":true})"))).value);
        QCOMPARE(*run(m_storage->readToken()).value, std::optional(QStringLiteral("t-1")));
        QCOMPARE(*run(m_storage->readConfig()).value, std::optional(config));
        QCOMPARE(*run(m_storage->readSubscription()).value, std::optional(QStringLiteral(R"({"active":true})")));
        QVERIFY(run(m_storage->writeToken(QStringLiteral("t-2"))).value);
        QCOMPARE(*run(m_storage->readToken()).value, std::optional(QStringLiteral("t-2")));
    }

    void onboardingFlag_data()
    {
        QTest::addColumn<QString>("stored"); // null: nothing stored
        QTest::addColumn<bool>("done");
        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("true") << "true" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("1 with a blank") << "1 " << false;
    }
    void onboardingFlag()
    {
        QFETCH(QString, stored);
        QFETCH(bool, done);
        const QString key = QString::fromLatin1(SecureStorageService::kOnboardingDoneKey);
        if (stored.isNull())
            QVERIFY(run(m_keyring->remove(key)).value);
        else
            QVERIFY(run(m_keyring->write(key, stored)).value);
        // Written behind the service's back: a new service, as at the next start, reads it.
        SecureStorageService fresh(m_keyring);
        QCOMPARE(*run(fresh.isOnboardingDone()).value, done);
    }

    void clearAllKeepsTheOnboardingFlag()
    {
        QVERIFY(run(m_storage->writeToken(QStringLiteral("t"))).value);
        QVERIFY(run(m_storage->writeConfig(QStringLiteral("{}"))).value);
        QVERIFY(run(m_storage->writeSubscription(QStringLiteral("{}"))).value);
        QVERIFY(run(m_storage->setOnboardingDone()).value);
        QVERIFY(run(m_storage->clearAll()).value);
        QVERIFY(!run(m_storage->readToken()).value->has_value());
        QVERIFY(!run(m_storage->readConfig()).value->has_value());
        QVERIFY(!run(m_storage->readSubscription()).value->has_value());
        QVERIFY(*run(m_storage->isOnboardingDone()).value);
        // Clearing what is already gone succeeds.
        QVERIFY(run(m_storage->clearAll()).value);
    }

    // The deletions run one after the other, each finished before the next starts; a failing one ends the
    // clearing and reaches the caller unchanged.
    void clearAllIsSequentialAndPassesFailures()
    {
        auto memory = std::make_shared<MemorySecureStore>();
        memory->setDelay(15ms);
        SecureStorageService storage(memory);
        QVERIFY(run(storage.clearAll()).value);
        const QString token = QString::fromLatin1(SecureStorageService::kTokenKey);
        const QString config = QString::fromLatin1(SecureStorageService::kConfigKey);
        const QString subscription = QString::fromLatin1(SecureStorageService::kSubscriptionKey);
        QCOMPARE(memory->journal(),
            QStringList({ "remove " + token, "removed " + token, "remove " + config, "removed " + config,
                "remove " + subscription, "removed " + subscription }));

        memory->clearJournal();
        memory->failOn(MemorySecureStore::Op::Remove, config, QStringLiteral("keyring locked"));
        const auto outcome = run(storage.clearAll());
        QCOMPARE(outcome.failureAs<SecureStoreException>()->message(), QStringLiteral("keyring locked"));
        QCOMPARE(memory->journal(), QStringList({ "remove " + token, "removed " + token, "remove " + config }));
    }
};

QTEST_GUILESS_MAIN(TestSecureStorageService)
#include "tst_secure_storage_service.moc"
