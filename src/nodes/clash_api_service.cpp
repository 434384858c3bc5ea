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

// One member of the answer's "proxies": its name, whether its value is an object, and that object's "type"
// and "now" when they are text.
struct ProxyEntry
{
    std::string name;
    bool isObject = false;
    std::optional<std::string> type;
    std::optional<std::string> now;
};

// Reads the members of "proxies" straight from the text of a GET /proxies answer, in answer order, without
// building the document: the answer lists every outbound with its history and is read every 2 seconds.
// Only what the look-ups need is kept. A "proxies" given twice counts with its last value.
class ProxiesScan
{
public:
    bool topIsObject = false;
    bool proxiesIsObject = false;
    std::vector<ProxyEntry> entries;

    bool null() { return value(Kind::Other); }
    bool boolean(bool) { return value(Kind::Other); }
    bool number_integer(Json::number_integer_t) { return value(Kind::Other); }
    bool number_unsigned(Json::number_unsigned_t) { return value(Kind::Other); }
    bool number_float(Json::number_float_t, const std::string &) { return value(Kind::Other); }
    bool string(std::string &text) { return value(Kind::Text, &text); }
    bool binary(Json::binary_t &) { return value(Kind::Other); }
    bool start_object(std::size_t) { return open(Kind::Object); }
    bool start_array(std::size_t) { return open(Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string &name)
    {
        m_stack.back().key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    enum class Kind { Text, Other, Object, Array };
    enum class Role { Top, Proxies, Entry, Ignored };
    struct Level
    {
        Role role;
        std::string key; // the member whose value comes next
    };

    bool open(Kind kind)
    {
        const Role role = place(kind, nullptr);
        m_stack.push_back({ kind == Kind::Object ? role : Role::Ignored, {} });
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        return true;
    }
    bool value(Kind kind, std::string *text = nullptr)
    {
        place(kind, text);
        return true;
    }

    // Notes a value where it stands and tells what an object starting there is.
    Role place(Kind kind, std::string *text)
    {
        if (m_stack.empty()) {
            topIsObject = kind == Kind::Object;
            return Role::Top;
        }
        const Level &parent = m_stack.back();
        switch (parent.role) {
        case Role::Top:
            if (parent.key != "proxies")
                return Role::Ignored;
            proxiesIsObject = kind == Kind::Object;
            entries.clear();
            return Role::Proxies;
        case Role::Proxies:
            entries.push_back({ parent.key, kind == Kind::Object, {}, {} });
            return Role::Entry;
        case Role::Entry:
            if (parent.key == "type")
                entries.back().type = text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
            else if (parent.key == "now")
                entries.back().now = text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
            return Role::Ignored;
        case Role::Ignored:
            break;
        }
        return Role::Ignored;
    }

    std::vector<Level> m_stack;
};

// The members of "proxies" in answer order; none when the request failed, the status is outside 200-299,
// the body is not JSON, or either level is not an object.
std::optional<std::vector<ProxyEntry>> proxyEntries(const HttpAnswer &answer)
{
    if (!answer.complete || answer.status < 200 || answer.status > 299)
        return std::nullopt;
    ProxiesScan scan;
    if (!Json::sax_parse(answer.body.cbegin(), answer.body.cend(), &scan) || !scan.topIsObject
        || !scan.proxiesIsObject)
        return std::nullopt;
    return std::move(scan.entries);
}

// The type in lower case, as the group look-ups compare it.
std::string lowerCase(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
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

HttpRequest ClashApiService::controllerRequest(QByteArray method, const QByteArray &path, milliseconds receiveTimeout)
{
    HttpRequest request;
    request.method = std::move(method);
    request.host = m_options.controller.host;
    request.port = m_options.controller.port;
    request.target = path;
    request.headers.append({ QByteArrayLiteral("Authorization"), "Bearer " + m_options.controller.secret.toUtf8() });
    request.headers.append({ QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json") });
    request.connectTimeout = m_options.timing.controllerConnectTimeout;
    request.receiveTimeout = receiveTimeout;
    request.keeper = &m_connections;
    return request;
}

QCoro::Task<std::optional<QString>> ClashApiService::selectorTag()
{
    return groupTag(QStringLiteral("selector"));
}

QCoro::Task<std::optional<QString>> ClashApiService::autoGroupTag()
{
    return groupTag(QStringLiteral("urltest"));
}

// After each co_await below nothing touches `this`: the service may be gone by then.

QCoro::Task<std::optional<QString>> ClashApiService::groupTag(QString word)
{
    HttpRequest request = controllerRequest("GET", "/proxies", m_options.timing.controllerReceiveTimeout);
    const std::optional<std::vector<ProxyEntry>> entries = proxyEntries(co_await HttpExchange::run(std::move(request)));
    if (!entries)
        co_return std::nullopt;
    const std::string wanted = word.toStdString();
    for (const ProxyEntry &entry : *entries) {
        if (entry.isObject && entry.type && lowerCase(*entry.type) == wanted)
            co_return fromUtf8(entry.name);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ClashApiService::selectOutbound(QString selector, QString name)
{
    HttpRequest request
        = controllerRequest("PUT", "/proxies/" + encodePathSegment(selector), m_options.timing.controllerReceiveTimeout);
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
    HttpRequest request = controllerRequest("GET", path, m_options.timing.controllerDelayReceiveTimeout);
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
    HttpRequest request = controllerRequest("GET", "/proxies", m_options.timing.controllerReceiveTimeout);
    const std::optional<std::vector<ProxyEntry>> entries = proxyEntries(co_await HttpExchange::run(std::move(request)));
    if (!entries)
        co_return std::nullopt;
    for (const ProxyEntry &entry : *entries) {
        // An empty or missing "now" (the group has not finished its first test): a later group may answer.
        if (entry.isObject && entry.type && lowerCase(*entry.type) == "urltest" && entry.now && !entry.now->empty())
            co_return fromUtf8(*entry.now);
    }
    co_return std::nullopt;
}

} // namespace varazoz
