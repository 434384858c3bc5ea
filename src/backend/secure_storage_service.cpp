/*
 * Puts a per-key cache of known values in front of a SecureStore, so a repeated read, or a write
 * of the value already known, does not reach the store. A write or removal bumps the key's version
 * and drops its cached value before awaiting the store. Each call records the store's answer only
 * if the version is still the one it saw, so an earlier call that finishes late cannot overwrite
 * what a later write or removal made known. The token, configuration, subscription and onboarding
 * helpers all go through read, write and remove.
 */
#include "secure_storage_service.h"

#include "keychain_store.h"
#include "piece_secure_store.h"

#include <QHash>

namespace varazoz {

struct SecureStorageService::Known
{
    // The value each key is known to hold (none: known to be absent).
    QHash<QString, std::optional<QString>> values;
    // Bumped when a write or removal of the key starts: a read that began earlier does not record its answer.
    QHash<QString, quint64> versions;
};

SecureStorageService::SecureStorageService(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store))
    , m_known(std::make_shared<Known>())
{ }

QCoro::Task<std::optional<QString>> SecureStorageService::read(QString key)
{
    const std::shared_ptr<Known> known = m_known;
    // A cached std::nullopt means known to be absent and is returned without asking the store.
    if (const auto it = known->values.constFind(key); it != known->values.cend())
        co_return *it;
    const quint64 version = known->versions.value(key);
    const std::shared_ptr<SecureStore> store = m_store;
    std::optional<QString> value = co_await store->read(key);
    // Example: a read sees version 0, and a write starts while it waits and makes it 1; the read
    // still returns its answer but does not cache it.
    if (known->versions.value(key) == version)
        known->values.insert(key, value);
    co_return value;
}

QCoro::Task<> SecureStorageService::write(QString key, QString value)
{
    const std::shared_ptr<Known> known = m_known;
    if (const auto it = known->values.constFind(key); it != known->values.cend() && *it == value)
        co_return;
    const quint64 version = ++known->versions[key];
    // If the store's write throws, the key stays uncached, because the insert below is never
    // reached.
    known->values.remove(key); // unknown until the write is confirmed
    const std::shared_ptr<SecureStore> store = m_store;
    co_await store->write(key, value);
    if (known->versions.value(key) == version)
        known->values.insert(key, std::move(value));
}

QCoro::Task<> SecureStorageService::remove(QString key)
{
    const std::shared_ptr<Known> known = m_known;
    const quint64 version = ++known->versions[key];
    known->values.remove(key);
    const std::shared_ptr<SecureStore> store = m_store;
    co_await store->remove(key);
    // A removal that finishes while it is still the latest change caches the key as absent, so the
    // next read skips the store.
    if (known->versions.value(key) == version)
        known->values.insert(key, std::nullopt);
}

std::size_t SecureStorageService::platformEntryBytes()
{
#ifdef Q_OS_WIN
    return platform::pieces::kWindowsPieceBytes;
#else
    return PieceSecureStore::kUnlimited; // the Secret Service and the macOS Keychain take values of any size
#endif
}

std::shared_ptr<SecureStore> SecureStorageService::platformStore(QString service)
{
    return std::make_shared<PieceSecureStore>(
        std::make_shared<KeychainStore>(std::move(service)), platformEntryBytes());
}

QCoro::Task<std::optional<QString>> SecureStorageService::readToken()
{
    return read(QLatin1String(kTokenKey));
}

QCoro::Task<> SecureStorageService::writeToken(QString token)
{
    ++m_session;
    return write(QLatin1String(kTokenKey), std::move(token));
}

QCoro::Task<std::optional<QString>> SecureStorageService::readConfig()
{
    return read(QLatin1String(kConfigKey));
}

QCoro::Task<> SecureStorageService::writeConfig(QString config)
{
    return write(QLatin1String(kConfigKey), std::move(config));
}

QCoro::Task<std::optional<QString>> SecureStorageService::readSubscription()
{
    return read(QLatin1String(kSubscriptionKey));
}

QCoro::Task<> SecureStorageService::writeSubscription(QString subscription)
{
    return write(QLatin1String(kSubscriptionKey), std::move(subscription));
}

QCoro::Task<bool> SecureStorageService::isOnboardingDone()
{
    const std::optional<QString> value = co_await read(QLatin1String(kOnboardingDoneKey));
    // Only the exact text "1" counts as done; an absent key or any other value reads as not done.
    co_return value == QStringLiteral("1");
}

QCoro::Task<> SecureStorageService::setOnboardingDone()
{
    return write(QLatin1String(kOnboardingDoneKey), QStringLiteral("1"));
}

QCoro::Task<> SecureStorageService::clearAll()
{
    ++m_session;
    // The removals run one after the other; if one throws, the keys after it are left untouched.
    co_await remove(QLatin1String(kTokenKey));
    co_await remove(QLatin1String(kConfigKey));
    co_await remove(QLatin1String(kSubscriptionKey));
}

} // namespace varazoz
