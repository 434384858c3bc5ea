#pragma once

#include "api_client.h"
#include "backend_exception.h"
#include "secure_storage_service.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace varazoz {

// A sign-in failure the user sees: `enterCode`, `noToken`, `invalidCode` or `serverUnreachable`.
class AuthException : public BackendException
{
public:
    using BackendException::BackendException;
};

// Exchanges a sign-in code for the access token and owns the stored token. The token and the code never
// reach a log line.
class AuthService
{
public:
    AuthService(ApiClient *api, SecureStorageService *storage);

    // The token, stored before it is returned. Fails with AuthException, or with a failure of the secure
    // store (the sign-in then counts as failed). Nothing is stored on failure.
    QCoro::Task<QString> loginWithCode(QString code);
    // A token is stored and it is not the empty text.
    QCoro::Task<bool> hasToken();
    // The stored token; nothing when none or the empty text is stored.
    QCoro::Task<std::optional<QString>> currentToken();
    // Removes the token, the cached configuration and the cached subscription.
    QCoro::Task<> logout();

private:
    ApiClient *m_api;
    SecureStorageService *m_storage;
};

} // namespace varazoz
