#include "secure_storage_service.h"

#include "keychain_store.h"

namespace varazoz {

SecureStorageService::SecureStorageService(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store))
{
}

std::shared_ptr<SecureStore> SecureStorageService::platformStore()
{
    return std::make_shared<KeychainStore>();
}

QCoro::Task<std::optional<QString>> SecureStorageService::readToken()
{
    return m_store->read(QLatin1String(kTokenKey));
}

QCoro::Task<> SecureStorageService::writeToken(QString token)
{
    return m_store->write(QLatin1String(kTokenKey), std::move(token));
}

QCoro::Task<std::optional<QString>> SecureStorageService::readConfig()
{
    return m_store->read(QLatin1String(kConfigKey));
}

QCoro::Task<> SecureStorageService::writeConfig(QString config)
{
    return m_store->write(QLatin1String(kConfigKey), std::move(config));
}

QCoro::Task<std::optional<QString>> SecureStorageService::readSubscription()
{
    return m_store->read(QLatin1String(kSubscriptionKey));
}

QCoro::Task<> SecureStorageService::writeSubscription(QString subscription)
{
    return m_store->write(QLatin1String(kSubscriptionKey), std::move(subscription));
}

QCoro::Task<bool> SecureStorageService::isOnboardingDone()
{
    const std::optional<QString> value = co_await m_store->read(QLatin1String(kOnboardingDoneKey));
    co_return value == QStringLiteral("1");
}

QCoro::Task<> SecureStorageService::setOnboardingDone()
{
    return m_store->write(QLatin1String(kOnboardingDoneKey), QStringLiteral("1"));
}

QCoro::Task<> SecureStorageService::clearAll()
{
    co_await m_store->remove(QLatin1String(kTokenKey));
    co_await m_store->remove(QLatin1String(kConfigKey));
    co_await m_store->remove(QLatin1String(kSubscriptionKey));
}

} // namespace varazoz
