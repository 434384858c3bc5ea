#include "auth_service.h"

#include "json_helpers.h"

namespace varazoz {

using nlohmann::ordered_json;

AuthService::AuthService(ApiClient *api, SecureStorageService *storage)
    : m_api(api)
    , m_storage(storage)
{
}

QCoro::Task<QString> AuthService::loginWithCode(QString code)
{
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        throw AuthException(Outcome::Code::enterCode);

    ordered_json body = ordered_json::object();
    body["code"] = trimmed.toStdString();

    std::optional<HttpResponse> response;
    std::optional<HttpException> failure;
    try {
        response = co_await m_api->post(std::move(body));
    } catch (const HttpException &e) {
        failure = e;
    }
    if (failure) {
        const int status = failure->status();
        throw AuthException(
            status == 401 || status == 400 ? Outcome::Code::invalidCode : Outcome::Code::serverUnreachable);
    }

    // Only a body that arrived decoded as a JSON object is looked at; a text body counts as no token.
    QString token;
    if (response->body.isDecodedObject()) {
        if (const ordered_json *value = presentMember(*response->body.json, "token"))
            token = jsonTextForm(*value);
    }
    if (token.isEmpty())
        throw AuthException(Outcome::Code::noToken);

    co_await m_storage->writeToken(token);
    co_return token;
}

QCoro::Task<bool> AuthService::hasToken()
{
    const std::optional<QString> token = co_await m_storage->readToken();
    co_return token && !token->isEmpty();
}

QCoro::Task<std::optional<QString>> AuthService::currentToken()
{
    // A stored empty text is no token: a request with "Bearer " alone would only earn a 401.
    std::optional<QString> token = co_await m_storage->readToken();
    if (token && token->isEmpty())
        co_return std::nullopt;
    co_return token;
}

QCoro::Task<> AuthService::logout()
{
    return m_storage->clearAll();
}

} // namespace varazoz
