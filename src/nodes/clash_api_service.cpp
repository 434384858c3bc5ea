#include "clash_api_service.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace varazoz {

namespace {

using Json = nlohmann::ordered_json;

// The answer's body as JSON, or none when the request failed, the status is outside 200-299 or the body
// is not JSON. The controller does not always declare its JSON as such, so the content type is not looked at.
std::optional<Json> jsonBody(const HttpAnswer &answer)
{
    if (!answer.complete || answer.status < 200 || answer.status > 299)
        return std::nullopt;
    Json json = Json::parse(answer.body.cbegin(), answer.body.cend(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

// The members of "proxies", when both levels are objects.
const Json *proxiesOf(const std::optional<Json> &answer)
{
    if (!answer || !answer->is_object())
        return nullptr;
    const auto it = answer->find("proxies");
    if (it == answer->end() || !it->is_object())
        return nullptr;
    return &*it;
}

// The entry's "type" as lower-case text; none when absent.
std::optional<QString> lowerType(const Json &entry)
{
    const auto it = entry.find("type");
    if (it == entry.end())
        return std::nullopt;
    const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
    return QString::fromStdString(text).toLower();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

// application/x-www-form-urlencoded: a space becomes '+', everything but ASCII letters, digits and *-._
// becomes %XX.
QByteArray formEncode(const QString &text)
{
    QByteArray encoded = text.toUtf8().toPercentEncoding(QByteArrayLiteral("* "), QByteArrayLiteral("~"));
    encoded.replace(' ', '+');
    return encoded;
}

} // namespace

ClashApiService::ClashApiService(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{ }

QByteArray ClashApiService::encodePathSegment(const QString &name)
{
    // toPercentEncoding keeps ALPHA DIGIT -._~ and writes upper-case hex digits.
    return name.toUtf8().toPercentEncoding(QByteArrayLiteral("!*'()"));
}

HttpRequest ClashApiService::_request(QByteArray method, const QByteArray &path, milliseconds receiveTimeout)
{
    HttpRequest request;
    request.method = std::move(method);
    request.host = m_options.baseUrl.host();
    request.port = quint16(m_options.baseUrl.port(9090));
    QByteArray prefix = m_options.baseUrl.path(QUrl::FullyEncoded).toUtf8();
    while (prefix.endsWith('/'))
        prefix.chop(1);
    request.target = prefix + path;
    const QString secret = m_options.secret ? m_options.secret() : QString();
    request.headers.append({ QByteArrayLiteral("Authorization"), "Bearer " + secret.toUtf8() });
    request.headers.append({ QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json") });
    request.connectTimeout = m_options.timing.controllerConnectTimeout;
    request.receiveTimeout = receiveTimeout;
    request.keeper = &m_connections;
    return request;
}

QCoro::Task<std::optional<QString>> ClashApiService::selectorTag()
{
    return _groupTag(QStringLiteral("selector"));
}

QCoro::Task<std::optional<QString>> ClashApiService::autoGroupTag()
{
    return _groupTag(QStringLiteral("urltest"));
}

// After each co_await below nothing touches `this`: the service may be gone by then.

QCoro::Task<std::optional<QString>> ClashApiService::_groupTag(QString word)
{
    HttpRequest request = _request("GET", "/proxies", m_options.timing.controllerReceiveTimeout);
    const std::optional<Json> answer = jsonBody(co_await HttpExchange::run(std::move(request)));
    const Json *proxies = proxiesOf(answer);
    if (!proxies)
        co_return std::nullopt;
    for (const auto &[key, entry] : proxies->items()) {
        if (!entry.is_object())
            continue;
        if (lowerType(entry) == word)
            co_return fromUtf8(key);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ClashApiService::selectOutbound(QString selector, QString name)
{
    HttpRequest request
        = _request("PUT", "/proxies/" + encodePathSegment(selector), m_options.timing.controllerReceiveTimeout);
    request.headers.append({ QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json") });
    // Only the path segment is encoded; the body carries the name as it is.
    request.body = QByteArray::fromStdString(Json { { "name", name.toStdString() } }.dump());
    const HttpAnswer answer = co_await HttpExchange::run(std::move(request));
    co_return answer.complete &&answer.status >= 200 && answer.status <= 299;
}

QCoro::Task<std::optional<int>> ClashApiService::nodeDelay(QString name)
{
    const QByteArray path = "/proxies/" + encodePathSegment(name)
        + "/delay?url=" + formEncode(m_options.delayTestUrl.toString(QUrl::FullyEncoded))
        + "&timeout=" + QByteArray::number(kDelayTestTimeoutMs);
    HttpRequest request = _request("GET", path, m_options.timing.controllerDelayReceiveTimeout);
    const std::optional<Json> answer = jsonBody(co_await HttpExchange::run(std::move(request)));
    if (!answer || !answer->is_object())
        co_return std::nullopt;
    const auto delay = answer->find("delay");
    if (delay == answer->end() || !delay->is_number_integer())
        co_return std::nullopt;
    if (delay->is_number_unsigned()) {
        const auto value = delay->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<int>::max()))
            co_return std::nullopt;
        co_return int(value);
    }
    const auto value = delay->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        co_return std::nullopt;
    co_return int(value);
}

QCoro::Task<std::optional<QString>> ClashApiService::currentAutoNodeTag()
{
    HttpRequest request = _request("GET", "/proxies", m_options.timing.controllerReceiveTimeout);
    const std::optional<Json> answer = jsonBody(co_await HttpExchange::run(std::move(request)));
    const Json *proxies = proxiesOf(answer);
    if (!proxies)
        co_return std::nullopt;
    for (const auto &entry : *proxies) {
        if (!entry.is_object() || lowerType(entry) != QStringLiteral("urltest"))
            continue;
        // An empty or missing "now" (the group has not finished its first test): a later group may answer.
        const auto now = entry.find("now");
        if (now != entry.end() && now->is_string() && !now->get<std::string>().empty())
            co_return fromUtf8(now->get<std::string>());
    }
    co_return std::nullopt;
}

} // namespace varazoz
