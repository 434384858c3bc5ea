#pragma once

#include "secure_store.h"

#include <QHash>
#include <QStringList>

#include <chrono>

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

} // namespace varazoz
