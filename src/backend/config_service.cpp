#include "config_service.h"

#include "json_depth.h"
#include "json_helpers.h"
#include "logging.h"

namespace varazoz {

using nlohmann::ordered_json;

namespace {

ordered_json answerObject(const HttpBody &body)
{
    // Text with replacement characters in place of invalid UTF-8 is not what the backend sent: a
    // configuration read from it would be cached and handed to the core corrupted.
    if (!body.json && body.invalidUtf8)
        throw MalformedAnswerException(QStringLiteral("the configuration answer is not valid UTF-8"));
    ordered_json object = body.json ? *body.json : parseJson(body.text);
    if (!object.is_object()) {
        throw MalformedAnswerException(
            QStringLiteral("the configuration answer is not a JSON object nested at most %1 levels deep")
                .arg(kMaxJsonDepth));
    }
    return object;
}

struct TunnelConfigText
{
    QString text;
    QSet<QString> nodeAddresses;
};

// The tunnel configuration as text: a text unchanged, an object JSON-encoded; with its node addresses, read
// from the document that was parsed anyway. Anything else (absent, null, a number, a text that does not hold
// a JSON object) is refused, so that it never replaces a good cached configuration.
TunnelConfigText tunnelConfig(const ordered_json &answer)
{
    const ordered_json *config = presentMember(answer, "config");
    if (config && config->is_object())
        return { jsonDump(*config), ConfigResult::nodeAddressesOf(*config) };
    if (config && config->is_string()) {
        const std::string &text = config->get_ref<const std::string &>();
        const ordered_json document = parseJsonBytes(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
        if (document.is_object())
            return { QString::fromStdString(text), ConfigResult::nodeAddressesOf(document) };
    }
    throw MalformedAnswerException(QStringLiteral("the configuration answer holds no tunnel configuration"));
}

} // namespace

ConfigService::ConfigService(ApiClient *api, SecureStorageService *storage)
    : m_api(api)
    , m_storage(storage)
{ }

QCoro::Task<ConfigResult> ConfigService::fetchConfig(QString token)
{
    const quint64 session = m_storage->session();
    std::optional<HttpResponse> response;
    std::optional<HttpException> failure;
    try {
        response = co_await m_api->getWithToken(token);
    } catch (const HttpException &e) {
        failure = e;
    }

    if (failure) {
        // Cut off because the client is going away: nothing of this service is touched any more.
        if (failure->kind() == HttpException::Kind::Cancelled)
            throw HttpException(*failure);
        if (failure->status() == 402)
            throw ConfigException(Outcome::Code::subscriptionExpired);
        if (failure->status() == 401)
            throw ConfigException(Outcome::Code::sessionInvalid);
        qCDebug(lcBackend).noquote() << "configuration fetch failed, trying the cache:" << failure->message();
        std::optional<ConfigResult> cached = co_await readCache();
        if (cached)
            co_return std::move(*cached);
        throw ConfigException(Outcome::Code::noConnection);
    }

    const ordered_json answer = answerObject(response->body);
    const auto subscriptionIt = answer.find("subscription");
    if (subscriptionIt == answer.end())
        throw MalformedAnswerException(QStringLiteral("the configuration answer has no subscription"));
    Subscription subscription = Subscription::fromJson(*subscriptionIt);
    if (!subscription.active() || subscription.isExpired())
        throw ConfigException(Outcome::Code::subscriptionExpired);

    TunnelConfigText config = tunnelConfig(answer);

    QList<ServerLocation> locations;
    const auto locationsIt = answer.find("locations");
    if (locationsIt != answer.end() && locationsIt->is_array()) {
        for (const ordered_json &item : *locationsIt)
            locations.append(ServerLocation::fromJson(item));
    }

    co_await writeCache(config.text, subscription, session);
    co_return ConfigResult(
        std::move(config.text), std::move(subscription), std::move(locations), std::move(config.nodeAddresses));
}

QCoro::Task<> ConfigService::writeCache(QString config, Subscription subscription, quint64 session)
{
    if (m_storage->session() != session)
        co_return;
    co_await m_storage->writeConfig(std::move(config));
    if (m_storage->session() != session)
        co_return;
    co_await m_storage->writeSubscription(jsonDump(subscription.toJson()));
}

QCoro::Task<std::optional<ConfigResult>> ConfigService::readCache()
{
    const std::optional<QString> config = co_await m_storage->readConfig();
    const std::optional<QString> subscriptionText = co_await m_storage->readSubscription();
    if (!config)
        co_return std::nullopt;
    Subscription subscription(true, std::nullopt, QString(), std::nullopt, std::nullopt);
    if (subscriptionText)
        subscription = Subscription::fromJson(parseJson(*subscriptionText));
    // The one parse of a stored configuration: only its node addresses are read from it.
    co_return ConfigResult(*config, std::move(subscription), {}, ConfigResult::nodeAddressesOf(parseJson(*config)));
}

} // namespace varazoz
