#pragma once

#include "secure_store.h"

#include <QHash>
#include <QStringList>

#include <chrono>
#include <memory>

namespace varazoz {

// A secure store in memory, for tests of everything that is not the keyring itself. It can be told to fail
// an operation on a key and to take its time, and it records what was done, in order.
class MemorySecureStore : public SecureStore
{
public:
    enum class Op { Read, Write, Remove };

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Every later `op` on `key` fails with a SecureStoreException carrying `message`.
    void failOn(Op op, const QString &key, const QString &message = QStringLiteral("store failure"));
    void clearFailures() { m_failures.clear(); }
    // Each operation waits this long before it takes effect.
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }

    // Synchronous access for test set-up and checks.
    QHash<QString, QString> &values() { return m_values; }
    // "read token", "write token", "remove token" when an operation starts; "removed token" when a
    // removal has finished.
    const QStringList &journal() const { return m_journal; }
    void clearJournal() { m_journal.clear(); }

private:
    QCoro::Task<> enter(Op op, QString key);

    QHash<QString, QString> m_values;
    QHash<QString, QString> m_failures; // "op key" -> message
    QStringList m_journal;
    std::chrono::milliseconds m_delay { 0 };
};

// Another store with an entry size limit, as Windows Credential Manager has: a write whose UTF-8 is longer than
// `maxBytes` fails (with SecureStoreException, as the keychain reports it) and changes nothing.
class SizeLimitedStore : public SecureStore
{
public:
    SizeLimitedStore(std::shared_ptr<SecureStore> inner, qsizetype maxBytes)
        : m_inner(std::move(inner))
        , m_maxBytes(maxBytes)
    { }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // The largest value written so far, in bytes of UTF-8.
    qsizetype largestWrite() const { return m_largest; }

private:
    std::shared_ptr<SecureStore> m_inner;
    qsizetype m_maxBytes;
    qsizetype m_largest = 0;
};

} // namespace varazoz
