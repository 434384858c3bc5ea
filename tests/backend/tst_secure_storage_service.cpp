#include "backend_exception.h"
#include "coro_test.h"
#include "keychain_store.h"
#include "memory_secure_store.h"
#include "piece_secure_store.h"
#include "secure_storage_service.h"
#include "test_main.h"

#include <QTest>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <algorithm>

using namespace varazoz;
using namespace varazoz::test;
using namespace std::chrono_literals;
using platform::pieces::kCredentialBlobLimit;
using platform::pieces::kWindowsPieceBytes;

namespace {

QString keyOf(const char *key)
{
    return QString::fromLatin1(key);
}

// A tunnel configuration as the backend sends one: many outbounds with TLS and transport settings, tags and
// remarks in Russian, Chinese and with flag emoji (four bytes of UTF-8 each, so that pieces cut through
// them). About 40 KB of UTF-8.
QString realSizeConfig(int outbounds = 60)
{
    QStringList items;
    for (int i = 0; i < outbounds; ++i) {
        items << QStringLiteral(
            R"({"type":"vless","tag":"🇩🇪 Германия — 法兰克福 №%1","server":"127.0.0.%2",)"
            R"("server_port":%3,"uuid":"%4","flow":"xtls-rprx-vision",)"
            R"("tls":{"enabled":true,"server_name":"узел-%1.пример.рф","utls":{"enabled":true,)"
            R"("fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"%5","short_id":"%6"}},)"
            R"("transport":{"type":"grpc","service_name":"服务-%1"},"multiplex":{"enabled":false}})")
                     .arg(i)
                     .arg(i % 250 + 1)
                     .arg(443 + i)
                     .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                     .arg(QString(43, QLatin1Char('K')))
                     .arg(i, 8, 16, QLatin1Char('0'));
    }
    return QStringLiteral(R"({"log":{"level":"warn"},"outbounds":[%1],"route":{"final":"🇩🇪 Германия — 法兰克福 №0"}})")
        .arg(items.join(QLatin1Char(',')));
}

// Every entry a key can leave in a store: its own and the pieces of both slots that a configuration of
// realSizeConfig() takes.
QStringList entriesOf(const QString &key)
{
    QStringList names { key };
    for (const char slot : { 'a', 'b' })
        for (int i = 0; i < 25; ++i)
            names << key + QLatin1Char('#') + QLatin1Char(slot) + QString::number(i);
    return names;
}

// Another store whose every operation takes `delay` before it starts, as a busy credential store does: enough
// for calls made one right after the other to overlap.
class DelayedStore : public SecureStore
{
public:
    DelayedStore(std::shared_ptr<SecureStore> inner, std::chrono::milliseconds delay)
        : m_inner(std::move(inner))
        , m_delay(delay)
    { }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto inner = m_inner;
        co_await QCoro::sleepFor(m_delay);
        co_return co_await inner->read(std::move(key));
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        const auto inner = m_inner;
        co_await QCoro::sleepFor(m_delay);
        co_await inner->write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override
    {
        const auto inner = m_inner;
        co_await QCoro::sleepFor(m_delay);
        co_await inner->remove(std::move(key));
    }

private:
    std::shared_ptr<SecureStore> m_inner;
    std::chrono::milliseconds m_delay;
};

} // namespace

// Runs against the real keyring: the test suite runs inside a private D-Bus session with an unlocked
// throw-away gnome-keyring (see ./dev test). Each run uses a service name of its own. What one service writes
// is read back through a new one (as at the next start of the client), never from the writer's memory.
class TestSecureStorageService : public QObject
{
    Q_OBJECT
private:
    QString m_service;
    // The keyring itself, for looking behind the service's back.
    std::shared_ptr<KeychainStore> m_keyring;
    std::unique_ptr<SecureStorageService> m_storage;

    // A service as the client makes it at start-up.
    std::unique_ptr<SecureStorageService> freshService() const
    {
        return std::make_unique<SecureStorageService>(SecureStorageService::platformStore(m_service));
    }

    // A service as the Windows client makes it, on a store that refuses what a Windows credential cannot hold.
    static std::unique_ptr<SecureStorageService> windowsLikeService(std::shared_ptr<SizeLimitedStore> limited)
    {
        return std::make_unique<SecureStorageService>(
            std::make_shared<PieceSecureStore>(std::move(limited), kWindowsPieceBytes));
    }

    QStringList keyringEntriesLeft(const QString &key) const
    {
        QStringList left;
        for (const QString &name : entriesOf(key)) {
            const auto read = run(m_keyring->read(name));
            if (!read.value || read.value->has_value())
                left << name;
        }
        return left;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a D-Bus session with a Secret Service: run through ./dev test");
        m_service = QStringLiteral("VaraZOZ-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_keyring = std::make_shared<KeychainStore>(m_service);
        m_storage = freshService();
    }
    void cleanupTestCase()
    {
        if (!m_keyring)
            return;
        for (const char *key : { SecureStorageService::kTokenKey, SecureStorageService::kConfigKey,
                 SecureStorageService::kSubscriptionKey, SecureStorageService::kOnboardingDoneKey })
            for (const QString &name : entriesOf(keyOf(key)))
                run(m_keyring->remove(name));
    }

    void valuesRoundTripThroughTheKeyring()
    {
        QCOMPARE(*run(m_storage->readToken()).value, std::optional<QString>());
        const QString token = QStringLiteral("t-1 ключ 令牌 🔑");
        const QString config = realSizeConfig();
        const QString subscription = QStringLiteral(R"({"active":true,"plan":"Премиум 高级"})");
        const auto written = run(m_storage->writeToken(token));
        QVERIFY2(written.value, qPrintable(failureText(written.failure)));
        QVERIFY(run(m_storage->writeConfig(config)).value);
        QVERIFY(run(m_storage->writeSubscription(subscription)).value);

        const auto reader = freshService();
        QCOMPARE(*run(reader->readToken()).value, std::optional(token));
        const auto readConfig = run(reader->readConfig());
        QVERIFY2(readConfig.value, qPrintable(failureText(readConfig.failure)));
        QVERIFY(*readConfig.value == config); // not QCOMPARE: 40 KB in a failure message helps nobody
        QCOMPARE(*run(reader->readSubscription()).value, std::optional(subscription));

        QVERIFY(run(m_storage->writeToken(QStringLiteral("t-2"))).value);
        QCOMPARE(*run(freshService()->readToken()).value, std::optional(QStringLiteral("t-2")));
    }

    // What a Windows credential cannot hold (over 2560 bytes) is kept in pieces that it can: values of any
    // size, non-ASCII text cut in the middle of a character included, written by one service and read back
    // by another, then replaced and cleared without a trace.
    void valuesOfAnySizeUnderTheWindowsEntryLimit_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("inKeyring"); // else in memory (the large ones: each piece is a keyring round trip)
        QTest::newRow("a token") << QStringLiteral("токен-令牌-🔑") << true;
        QTest::newRow("a real-size configuration") << realSizeConfig() << true;
        QTest::newRow("just fits one entry") << QString(kWindowsPieceBytes / 2, QChar(0xE9)) << true;
        // One byte more, of four-byte characters: every cut falls inside one unless it is made with care.
        QTest::newRow("one byte more") << QStringLiteral("x") + QStringLiteral("🔑").repeated(kWindowsPieceBytes / 4)
                                       << true;
        QTest::newRow("starts like a head") << QStringLiteral("\x1fvarazoz-pieces/1 a 1 3 0") << false;
        QTest::newRow("1 MB") << realSizeConfig(1600) << false;
    }
    void valuesOfAnySizeUnderTheWindowsEntryLimit()
    {
        QFETCH(QString, value);
        QFETCH(bool, inKeyring);
        const QString key = keyOf(SecureStorageService::kConfigKey);
        auto memory = std::make_shared<MemorySecureStore>();
        const std::shared_ptr<SecureStore> entries = inKeyring ? std::shared_ptr<SecureStore>(m_keyring) : memory;
        const auto limited = std::make_shared<SizeLimitedStore>(entries, kCredentialBlobLimit);

        const auto written = run(windowsLikeService(limited)->writeConfig(value));
        QVERIFY2(written.value, qPrintable(failureText(written.failure)));
        QVERIFY(limited->largestWrite() <= qsizetype(kCredentialBlobLimit));
        const auto read = run(windowsLikeService(limited)->readConfig());
        QVERIFY2(read.value, qPrintable(failureText(read.failure)));
        QVERIFY(read.value->has_value());
        QCOMPARE(read.value->value().size(), value.size());
        QVERIFY(**read.value == value);

        // Replaced by a small value, then a large one again (the other slot), then cleared.
        QVERIFY(run(windowsLikeService(limited)->writeConfig(QStringLiteral("{}"))).value);
        QCOMPARE(*run(windowsLikeService(limited)->readConfig()).value, std::optional(QStringLiteral("{}")));
        QVERIFY(run(windowsLikeService(limited)->writeConfig(value)).value);
        QVERIFY(run(windowsLikeService(limited)->writeConfig(value + QStringLiteral("ё"))).value);
        QVERIFY(*run(windowsLikeService(limited)->readConfig()).value == value + QStringLiteral("ё"));
        QVERIFY(run(windowsLikeService(limited)->clearAll()).value);
        QCOMPARE(*run(windowsLikeService(limited)->readConfig()).value, std::optional<QString>());
        if (inKeyring)
            QCOMPARE(keyringEntriesLeft(key), QStringList());
        else
            QCOMPARE(memory->values().keys(), QStringList());
    }

    // A write that stops part-way (the client killed, the store failing) leaves the previous value, or none
    // where there was none: never a mix of the two.
    void aTornWriteReadsAsThePreviousValue_data()
    {
        QTest::addColumn<QString>("failingEntry"); // after the key: the write of this entry fails
        QTest::addColumn<bool>("hadValue");
        QTest::newRow("the first piece") << "#b0" << true;
        QTest::newRow("a middle piece") << "#b3" << true;
        QTest::newRow("the head") << "" << true;
        QTest::newRow("a piece, nothing before") << "#a2" << false;
    }
    void aTornWriteReadsAsThePreviousValue()
    {
        QFETCH(QString, failingEntry);
        QFETCH(bool, hadValue);
        const QString key = keyOf(SecureStorageService::kConfigKey);
        auto memory = std::make_shared<MemorySecureStore>();
        const auto limited = std::make_shared<SizeLimitedStore>(memory, kCredentialBlobLimit);
        const QString previous = realSizeConfig(20);
        const QString next = realSizeConfig(30);
        if (hadValue)
            QVERIFY(run(windowsLikeService(limited)->writeConfig(previous)).value);

        memory->failOn(MemorySecureStore::Op::Write, key + failingEntry, QStringLiteral("killed"));
        QCOMPARE(run(windowsLikeService(limited)->writeConfig(next)).failureAs<SecureStoreException>()->message(),
            QStringLiteral("killed"));
        memory->clearFailures();
        const std::optional<QString> after = *run(windowsLikeService(limited)->readConfig()).value;
        if (hadValue)
            QVERIFY(after == previous);
        else
            QVERIFY(!after);

        // The next write succeeds, and clearing leaves nothing of either value, the torn pieces included.
        QVERIFY(run(windowsLikeService(limited)->writeConfig(next)).value);
        QVERIFY(*run(windowsLikeService(limited)->readConfig()).value == next);
        QVERIFY(run(windowsLikeService(limited)->clearAll()).value);
        QCOMPARE(memory->values().keys(), QStringList());
    }

    // A write that stops while it removes the pieces of the value it replaced leaves the rest where the next
    // write finds them: nothing of either value stays behind once a later value is written.
    void aRemovalStoppedPartWayLeavesNothingBehind()
    {
        const QString key = keyOf(SecureStorageService::kConfigKey);
        auto memory = std::make_shared<MemorySecureStore>();
        const auto limited = std::make_shared<SizeLimitedStore>(memory, kCredentialBlobLimit);
        QVERIFY(run(windowsLikeService(limited)->writeConfig(realSizeConfig(40))).value);
        QVERIFY(memory->values().contains(key + QStringLiteral("#a8")));

        memory->failOn(MemorySecureStore::Op::Remove, key + QStringLiteral("#a7"), QStringLiteral("killed"));
        QVERIFY(run(windowsLikeService(limited)->writeConfig(realSizeConfig(13))).failed());
        memory->clearFailures();
        const QString later = realSizeConfig(8); // fewer pieces than were left
        QVERIFY(run(windowsLikeService(limited)->writeConfig(later)).value);
        QVERIFY(*run(windowsLikeService(limited)->readConfig()).value == later);
        const auto pieceCount = qsizetype(platform::pieces::split(later.toStdString(), kWindowsPieceBytes).size());
        QCOMPARE(memory->values().size(), pieceCount + 1);
    }

    // Pieces changed or lost behind the store's back read as no value (the cache is then simply absent),
    // not as some other configuration; writing the value again mends it.
    void damagedPiecesReadAsNoValue_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("a piece changed") << "change";
        QTest::newRow("a piece missing") << "drop";
        QTest::newRow("a piece of another value") << "swap";
        QTest::newRow("the head garbled") << "head";
    }
    void damagedPiecesReadAsNoValue()
    {
        QFETCH(QString, damage);
        const QString key = keyOf(SecureStorageService::kConfigKey);
        auto memory = std::make_shared<MemorySecureStore>();
        const auto limited = std::make_shared<SizeLimitedStore>(memory, kCredentialBlobLimit);
        const QString value = realSizeConfig(30);
        QVERIFY(run(windowsLikeService(limited)->writeConfig(value)).value);
        QVERIFY(memory->values().contains(key + QStringLiteral("#a6")));

        QString &piece = memory->values()[key + QStringLiteral("#a5")];
        if (damage == QLatin1String("change"))
            piece[10] = piece[10] == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');
        else if (damage == QLatin1String("drop"))
            memory->values().remove(key + QStringLiteral("#a5"));
        else if (damage == QLatin1String("swap"))
            piece = memory->values().value(key + QStringLiteral("#a6"));
        else
            memory->values()[key].chop(3);

        auto storage = windowsLikeService(limited);
        QCOMPARE(*run(storage->readConfig()).value, std::optional<QString>());
        QVERIFY(run(storage->writeConfig(value)).value);
        QVERIFY(*run(windowsLikeService(limited)->readConfig()).value == value);
    }

    // Operations on one key that overlap (a configuration fetched twice in a row, a logout during a write)
    // take effect one after the other in the order they were called, each whole: the key then holds what the
    // last one left, and a read called after a write sees that write. Over the real keyring, with the Windows
    // limit and every entry operation a few milliseconds late, so that the calls really overlap.
    void overlappingOperationsOnOneKey_data()
    {
        QTest::addColumn<QStringList>("calls"); // "write N" (a value of N outbounds) or "remove", in call order
        QTest::newRow("a larger value, then a smaller one") << QStringList { "write 30", "write 13" };
        QTest::newRow("a smaller value, then a larger one") << QStringList { "write 13", "write 30" };
        QTest::newRow("three values") << QStringList { "write 30", "write 13", "write 20" };
        QTest::newRow("a write, then a removal") << QStringList { "write 30", "remove" };
        QTest::newRow("a removal, then a write") << QStringList { "remove", "write 13" };
    }
    void overlappingOperationsOnOneKey()
    {
        QFETCH(QStringList, calls);
        const QString key = keyOf(SecureStorageService::kConfigKey);
        const auto limited
            = std::make_shared<SizeLimitedStore>(std::make_shared<DelayedStore>(m_keyring, 4ms), kCredentialBlobLimit);
        const auto store = std::make_shared<PieceSecureStore>(limited, kWindowsPieceBytes);
        // An earlier value in pieces, so that every write has pieces to replace.
        QVERIFY(run(store->write(key, realSizeConfig(25))).value);

        std::optional<QString> last;
        std::vector<std::shared_ptr<varazoz::test::Outcome<void>>> running;
        for (const QString &call : calls) {
            if (call == QLatin1String("remove")) {
                last.reset();
                running.push_back(start(store->remove(key)));
            } else {
                last = realSizeConfig(call.section(QLatin1Char(' '), 1).toInt());
                running.push_back(start(store->write(key, *last)));
            }
        }
        const auto readBack = start(store->read(key));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return readBack->finished
                    && std::all_of(running.begin(), running.end(), [](const auto &call) { return call->finished; });
            },
            30000));
        for (const auto &call : running)
            QVERIFY2(!call->failure, qPrintable(failureText(call->failure)));
        QVERIFY2(readBack->value, qPrintable(failureText(readBack->failure)));
        QVERIFY(*readBack->value == last);
        QVERIFY(*run(PieceSecureStore(m_keyring, kWindowsPieceBytes).read(key)).value == last);

        // Writing the value again keeps it (and writes it when it had been lost).
        const QString again = last.value_or(realSizeConfig(13));
        QVERIFY(run(store->write(key, again)).value);
        QVERIFY(*run(PieceSecureStore(m_keyring, kWindowsPieceBytes).read(key)).value == again);
        QVERIFY(run(store->remove(key)).value);
        QCOMPARE(keyringEntriesLeft(key), QStringList());
    }

    // A write of the value that the key's head describes is left out only when this store has seen the
    // pieces add up to it (it wrote them, or read them whole); pieces damaged behind its back are written anew
    // even when the head still names the value.
    void aWriteIsLeftOutOnlyOverPiecesKnownWhole_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("whole pieces") << "none" << false;
        QTest::newRow("a piece changed") << "change" << true;
        QTest::newRow("a piece missing") << "drop" << true;
        QTest::newRow("a piece of another value") << "swap" << true;
    }
    void aWriteIsLeftOutOnlyOverPiecesKnownWhole()
    {
        QFETCH(QString, damage);
        QFETCH(bool, rewritten);
        const QString key = keyOf(SecureStorageService::kConfigKey);
        auto memory = std::make_shared<MemorySecureStore>();
        const QString value = realSizeConfig(20);
        QVERIFY(run(PieceSecureStore(memory, kWindowsPieceBytes).write(key, value)).value);
        if (damage == QLatin1String("change"))
            memory->values()[key + QStringLiteral("#a3")][7] = QLatin1Char('#');
        else if (damage == QLatin1String("drop"))
            memory->values().remove(key + QStringLiteral("#a3"));
        else if (damage == QLatin1String("swap"))
            memory->values()[key + QStringLiteral("#a3")] = memory->values().value(key + QStringLiteral("#a4"));

        memory->clearJournal();
        PieceSecureStore next(memory, kWindowsPieceBytes); // as at the next start: it knows nothing yet
        QVERIFY(run(next.write(key, value)).value);
        const bool wrote = std::any_of(memory->journal().cbegin(), memory->journal().cend(),
            [](const QString &entry) { return entry.startsWith(QLatin1String("write ")); });
        QCOMPARE(wrote, rewritten);
        QVERIFY(*run(PieceSecureStore(memory, kWindowsPieceBytes).read(key)).value == value);

        // Now known whole: the same value again costs nothing.
        memory->clearJournal();
        QVERIFY(run(next.write(key, value)).value);
        QCOMPARE(memory->journal(), QStringList());
    }

    // A head with numbers no value of ours can have (garbled, or planted) reads as no value, without an
    // attempt to make room for them, and the next write replaces it.
    void aHeadWithImpossibleNumbersReadsAsNothing_data()
    {
        QTest::addColumn<QString>("head");
        const QString tag = QStringLiteral("\x1fvarazoz-pieces/1 ");
        QTest::newRow("a huge count") << tag + QStringLiteral("a 18446744073709551615 40000 00000000000000ff");
        QTest::newRow("a huge length") << tag + QStringLiteral("a 20 18446744073709551615 00000000000000ff");
        QTest::newRow("both huge") << tag + QStringLiteral("b 9223372036854775807 9223372036854775807 0");
        QTest::newRow("more pieces than bytes") << tag + QStringLiteral("a 5000 4000 00000000000000ff");
        QTest::newRow("more bytes than the pieces hold") << tag + QStringLiteral("a 2 40000 00000000000000ff");
    }
    void aHeadWithImpossibleNumbersReadsAsNothing()
    {
        QFETCH(QString, head);
        const QString key = keyOf(SecureStorageService::kConfigKey);
        auto memory = std::make_shared<MemorySecureStore>();
        memory->values().insert(key, head);
        for (int i = 0; i < 3; ++i)
            memory->values().insert(key + QStringLiteral("#a") + QString::number(i), QStringLiteral("x"));

        const auto read = run(PieceSecureStore(memory, kWindowsPieceBytes).read(key), 5000);
        QVERIFY(read.finished);
        QVERIFY2(read.value, qPrintable(failureText(read.failure)));
        QCOMPARE(*read.value, std::optional<QString>());

        const QString value = realSizeConfig(10);
        QVERIFY(run(PieceSecureStore(memory, kWindowsPieceBytes).write(key, value), 5000).value);
        QVERIFY(*run(PieceSecureStore(memory, kWindowsPieceBytes).read(key)).value == value);
        QVERIFY(run(PieceSecureStore(memory, kWindowsPieceBytes).remove(key), 5000).value);
        QCOMPARE(memory->values().keys(), QStringList());
    }

    // A value stored by earlier releases (one plain entry) reads as it is, and the next large value replaces
    // it.
    void aPlainEntryOfEarlierReleasesIsRead()
    {
        const QString key = keyOf(SecureStorageService::kConfigKey);
        const QString earlier = QString(kCredentialBlobLimit / 2, QChar(0x0416)); // 2560 bytes, as Windows allowed
        QVERIFY(run(m_keyring->write(key, earlier)).value);
        const auto limited = std::make_shared<SizeLimitedStore>(m_keyring, kCredentialBlobLimit);
        QVERIFY(*run(windowsLikeService(limited)->readConfig()).value == earlier);
        QVERIFY(*run(freshService()->readConfig()).value == earlier);

        const QString larger = realSizeConfig(10);
        QVERIFY(run(windowsLikeService(limited)->writeConfig(larger)).value);
        QVERIFY(*run(windowsLikeService(limited)->readConfig()).value == larger);
        QVERIFY(run(m_keyring->read(key)).value->value() != earlier);
        QVERIFY(run(windowsLikeService(limited)->clearAll()).value);
        QCOMPARE(keyringEntriesLeft(key), QStringList());
    }

    // The first connect of a run writes the configuration it fetched, usually the one already stored: a new
    // client writing the same value reads what is stored (the key's entry, and its pieces to see that they
    // add up) and writes nothing.
    void anUnchangedValueIsNotRewritten_data()
    {
        QTest::addColumn<bool>("windowsLimit");
        QTest::newRow("in pieces") << true;
        QTest::newRow("plain") << false;
    }
    void anUnchangedValueIsNotRewritten()
    {
        QFETCH(bool, windowsLimit);
        const QString key = keyOf(SecureStorageService::kConfigKey);
        auto memory = std::make_shared<MemorySecureStore>();
        const std::size_t entryBytes = windowsLimit ? kWindowsPieceBytes : PieceSecureStore::kUnlimited;
        const auto fresh = [&] {
            return std::make_unique<SecureStorageService>(std::make_shared<PieceSecureStore>(memory, entryBytes));
        };
        const QString value = realSizeConfig(20);
        QVERIFY(run(fresh()->writeConfig(value)).value);
        memory->clearJournal();
        QVERIFY(run(fresh()->writeConfig(value)).value);
        QVERIFY(!memory->journal().isEmpty());
        for (const QString &entry : memory->journal())
            QVERIFY2(entry.startsWith(QLatin1String("read ")), qPrintable(entry));
        if (!windowsLimit)
            QCOMPARE(memory->journal(), QStringList({ QStringLiteral("read ") + key }));
        QVERIFY(run(fresh()->writeConfig(value + QStringLiteral("ё"))).value);
        QVERIFY(memory->journal().contains(QStringLiteral("write ") + key));
        QVERIFY(*run(fresh()->readConfig()).value == value + QStringLiteral("ё"));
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
        const auto reader = freshService();
        QVERIFY(!run(reader->readToken()).value->has_value());
        QVERIFY(!run(reader->readConfig()).value->has_value());
        QVERIFY(!run(reader->readSubscription()).value->has_value());
        QVERIFY(*run(reader->isOnboardingDone()).value);
        for (const char *key : { SecureStorageService::kTokenKey, SecureStorageService::kConfigKey,
                 SecureStorageService::kSubscriptionKey })
            QCOMPARE(keyringEntriesLeft(keyOf(key)), QStringList());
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

VARAZOZ_TEST_GUILESS_MAIN(TestSecureStorageService)
#include "tst_secure_storage_service.moc"
