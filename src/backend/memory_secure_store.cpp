/*
 * Keeps values in a hash for tests. Each read, write and removal first passes through enter(),
 * which adds "op key" to the journal, waits the set delay if there is one, and then throws the
 * message registered for that exact "op key". It throws before the value map is touched, so a
 * failing operation shows in the journal but changes no value. SizeLimitedStore measures a value
 * in UTF-8 before handing the write to its inner store, and passes reads and removals through
 * unchanged.
 */
#include "memory_secure_store.h"

#include "backend_exception.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace varazoz {

namespace {
// failOn and enter both build their keys from this spelling plus the key, so a registered failure
// matches only the same operation on the same key.
QString opName(MemorySecureStore::Op op)
{
    switch (op) {
    case MemorySecureStore::Op::Read:
        return QStringLiteral("read");
    case MemorySecureStore::Op::Write:
        return QStringLiteral("write");
    case MemorySecureStore::Op::Remove:
        break;
    }
    return QStringLiteral("remove");
}
} // namespace

void MemorySecureStore::failOn(Op op, const QString &key, const QString &message)
{
    m_failures.insert(opName(op) + QLatin1Char(' ') + key, message);
}

QCoro::Task<> MemorySecureStore::enter(Op op, QString key)
{
    const QString entry = opName(op) + QLatin1Char(' ') + key;
    m_journal << entry;
    // A delay of zero or less skips the sleep.
    if (m_delay.count() > 0)
        co_await QCoro::sleepFor(m_delay);
    // Checked after the delay, so a failure registered while the operation waits still applies to
    // it.
    if (m_failures.contains(entry))
        throw SecureStoreException(m_failures.value(entry));
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    co_await enter(Op::Read, key);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    co_await enter(Op::Write, key);
    m_values.insert(key, value);
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    co_await enter(Op::Remove, key);
    m_values.remove(key);
    // Added only once the removal has taken effect, so a failed removal leaves just its "remove
    // key" line.
    m_journal << QStringLiteral("removed ") + key;
}

QCoro::Task<std::optional<QString>> SizeLimitedStore::read(QString key)
{
    // The pointer is copied into the coroutine frame, so the inner store stays alive across the
    // suspension.
    const std::shared_ptr<SecureStore> inner = m_inner;
    co_return co_await inner->read(std::move(key));
}

QCoro::Task<> SizeLimitedStore::write(QString key, QString value)
{
    // Counted in UTF-8, not characters: with a limit of 3, "éé" is 4 bytes and throws before the
    // inner store sees it.
    const qsizetype bytes = value.toUtf8().size();
    if (bytes > m_maxBytes) {
        throw SecureStoreException(
            QStringLiteral("secure store: write \"%1\" failed: %2 bytes exceed the limit of %3 bytes")
                .arg(key)
                .arg(bytes)
                .arg(m_maxBytes));
    }
    // Recorded before the inner write, so a value the inner store then rejects still counts here.
    m_largest = std::max(m_largest, bytes);
    const std::shared_ptr<SecureStore> inner = m_inner;
    co_await inner->write(std::move(key), std::move(value));
}

QCoro::Task<> SizeLimitedStore::remove(QString key)
{
    const std::shared_ptr<SecureStore> inner = m_inner;
    co_await inner->remove(std::move(key));
}

} // namespace varazoz
