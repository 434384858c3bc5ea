#pragma once

#include "api_client.h"
#include "backend_exception.h"
#include "secure_storage_service.h"
#include "subscription.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace varazoz {

// A configuration failure the user sees: `subscriptionExpired`, `sessionInvalid`, `noConnection` or
// `notAuthorized`.
class ConfigException : public BackendException
{
public:
    using BackendException::BackendException;
};

// Fetches the tunnel configuration, the subscription and the locations for the signed-in user, and keeps
// the last good configuration and subscription in the secure store, served from there when the backend
// cannot be reached. An expired or rejected subscription is never answered from the cache and leaves it as
// it was; so does any answer that is not well-formed.
class ConfigService
{
public:
    ConfigService(ApiClient *api, SecureStorageService *storage);

    // Fails with ConfigException, or passes any failure that is not of the HTTP layer unchanged (a
    // malformed answer as MalformedAnswerException, a failing cache write as SecureStoreException).
    QCoro::Task<ConfigResult> fetchConfig(QString token);

    // Writes the configuration text, then the subscription's JSON text; neither once the storage's session is
    // no longer `session` (a logout or another sign-in came first: the answer belongs to the account before).
    QCoro::Task<> writeCache(QString config, Subscription subscription, quint64 session);
    // The cached configuration with its subscription (active, without an end when none is stored), no
    // locations and its node addresses; nothing without a cached configuration.
    QCoro::Task<std::optional<ConfigResult>> readCache();

private:
    ApiClient *m_api;
    SecureStorageService *m_storage;
};

} // namespace varazoz
