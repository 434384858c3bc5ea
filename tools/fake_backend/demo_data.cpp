/*
 * Builds the fake backend's built-in answers from a fixed table of demo locations, the account's
 * code and token, and an expiry fixed at construction. Each endpoint's JSON body is assembled on
 * demand from these. answer() is the one dispatcher: it matches the path, then checks the HTTP
 * method, then the body or bearer token, and ends in a JSON error with 400, 401, 404 or 405 when a
 * check fails. A second account, once set, is checked before the first at sign-in and config, and
 * gets a config built from a subset of the table. setBaseUrl has to run before latestVersion for
 * the release link to carry a host.
 */
#include "demo_data.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <array>
#include <vector>

namespace varazoz::fake {

using nlohmann::ordered_json;

namespace {

// One row of the location table: the same row feeds both the location list the client shows and
// the matching vless outbound in the tunnel config, and the two are linked by tag.
struct DemoLocation
{
    const char *tag;
    const char *country;
    // May be empty (Turkey); it is still sent, as an empty string.
    const char *city;
    const char *flag; // nullptr: the backend sends no flag, the client shows its default
    const char *server; // loopback only: nothing here ever reaches the outside
};

// Deliberately not sorted by country: the client groups locations by country on its own.
constexpr std::array demoLocations {
    DemoLocation { "de-frankfurt", "Germany (Frankfurt)", "Frankfurt am Main", "🇩🇪", "127.0.0.11" },
    DemoLocation { "nl-amsterdam", "Netherlands", "Amsterdam", "🇳🇱", "127.0.0.12" },
    DemoLocation { "de-berlin", "Germany (Berlin)", "Berlin", "🇩🇪", "127.0.0.13" },
    DemoLocation { "fi-helsinki", "Finland", "Helsinki", "🇫🇮", "127.0.0.14" },
    DemoLocation { "us-new-york", "USA (New York)", "New York", "🇺🇸", "127.0.0.15" },
    DemoLocation { "us-los-angeles", "USA (Los Angeles)", "Los Angeles", "🇺🇸", "127.0.0.16" },
    DemoLocation { "tr-istanbul", "Turkey", "", "🇹🇷", "127.0.0.17" },
    DemoLocation { "kz-almaty", "Kazakhstan", "Almaty", nullptr, "127.0.0.18" },
};

// The second account's locations: indices into the list above.
constexpr std::array secondAccountLocations { std::size_t(3), std::size_t(6) };

// Tag of the selector outbound: the remote DNS server detours through it and the route's final
// points at it.
constexpr const char *selectorTag = "proxy";
constexpr const char *autoTag = "auto";
// Reported by /app/version and also used to form the release file name.
constexpr const char *latestVersionText = "1.3.0";
// Seconds, to match QDateTime::currentSecsSinceEpoch; the second account's expiry is derived as
// m_expiresAt minus thirtyDays plus sevenDays, which is seven days after construction.
constexpr qint64 thirtyDays = 30LL * 24 * 3600;
constexpr qint64 sevenDays = 7LL * 24 * 3600;

// A stable, well-formed UUID per node, so the document is the same on every run.
std::string nodeUuid(std::size_t index)
{
    // arg pads index + 1 to 12 decimal digits with zeros, so index 0 ends in 000000000001; decimal
    // digits are also valid hex, so the UUID stays well-formed.
    return QStringLiteral("6f1c2b4e-8d3a-4c5e-9b7f-%1").arg(index + 1, 12, 10, QLatin1Char('0')).toStdString();
}

// Every answer built here keeps Answer's defaults: action Respond, no delay, no trickle.
Answer jsonAnswer(int status, const ordered_json &body, QByteArray contentType = "application/json")
{
    Answer answer;
    answer.status = status;
    answer.contentType = std::move(contentType);
    answer.body = dumpJson(body);
    return answer;
}

// All demo errors share the body {"error": message} with the JSON content type.
Answer errorAnswer(int status, const char *message)
{
    return jsonAnswer(status, ordered_json { { "error", message } });
}

std::optional<ordered_json> parseObject(const QByteArray &body)
{
    // With no callback and exceptions off, malformed input yields a discarded value instead of
    // throwing, so a bad client body ends as a 400.
    ordered_json value = ordered_json::parse(body.begin(), body.end(), nullptr, false);
    // A well-formed document that is not an object, such as an array or a string, is rejected the
    // same way.
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

QString randomHex(int digits)
{
    // Each digit is drawn on its own from the system generator, bounded(16) giving 0 to 15, so
    // unlike nodeUuid the result differs on every run.
    static const char hex[] = "0123456789abcdef";
    QString text;
    for (int i = 0; i < digits; ++i)
        text += QLatin1Char(hex[QRandomGenerator::system()->bounded(16)]);
    return text;
}

} // namespace

QByteArray dumpJson(const ordered_json &value)
{
    // Indent -1 gives one line, and ensure_ascii false keeps the flag emoji and other non-ASCII
    // text as raw UTF-8 rather than escapes.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// The code is stored uppercased, and the expiry is fixed here, thirty days ahead, so it stays the
// same for the life of the object.
DemoData::DemoData(QString code, QString token)
    : m_code(code.toUpper())
    , m_token(std::move(token))
    , m_expiresAt(QDateTime::currentSecsSinceEpoch() + thirtyDays)
{ }

QString DemoData::randomCode()
{
    // Six random hex digits in upper case, for example 3FA09C.
    return randomHex(6).toUpper();
}

QString DemoData::randomToken()
{
    // The prefix plus 40 lowercase hex digits: 44 characters in all.
    return QStringLiteral("vz1.") + randomHex(40);
}

bool DemoData::isDemoPath(const QString &path) const
{
    // Every path is matched exactly except /download/, which takes any file name below it; the
    // path has to arrive without its query.
    return path == u"/app/config" || path == u"/app/auth" || path == u"/app/onboard" || path == u"/app/announcement"
        || path == u"/app/version" || path == u"/ip" || path.startsWith(u"/download/");
}

bool DemoData::hasToken(const standin::Request &request) const
{
    // Exact byte comparison with "Bearer " plus the token, so a different scheme case or extra
    // spaces fail.
    return request.header("Authorization") == "Bearer " + m_token.toUtf8();
}

namespace {

std::vector<std::size_t> allLocations()
{
    // Every table index in table order, so the full config and list keep the table's unsorted
    // order.
    std::vector<std::size_t> indices(demoLocations.size());
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = i;
    return indices;
}

std::vector<std::size_t> secondLocations()
{
    return { secondAccountLocations.begin(), secondAccountLocations.end() };
}

ordered_json locationList(const std::vector<std::size_t> &indices)
{
    ordered_json list = ordered_json::array();
    for (const std::size_t i : indices) {
        const auto &location = demoLocations[i];
        // City is always sent; the flag key is added only when the row has one, so Kazakhstan's
        // entry has none.
        ordered_json entry = { { "tag", location.tag }, { "country", location.country }, { "city", location.city } };
        if (location.flag)
            entry["flag"] = location.flag;
        list.push_back(entry);
    }
    return list;
}

// Builds the selector (auto first, then each location, defaulting to auto), a urltest named auto
// over the locations only, one vless outbound per index, and then direct and block.
ordered_json tunnelConfigFor(const std::vector<std::size_t> &indices)
{
    ordered_json members = ordered_json::array();
    members.push_back(autoTag);
    ordered_json nodes = ordered_json::array();
    for (const std::size_t i : indices) {
        members.push_back(demoLocations[i].tag);
        nodes.push_back(demoLocations[i].tag);
    }

    ordered_json outbounds = ordered_json::array();
    outbounds.push_back({ { "type", "selector" }, { "tag", selectorTag }, { "outbounds", members },
        { "default", autoTag }, { "interrupt_exist_connections", true } });
    outbounds.push_back({ { "type", "urltest" }, { "tag", autoTag }, { "outbounds", nodes },
        { "url", "https://cp.cloudflare.com/generate_204" }, { "interval", "3m" }, { "tolerance", 50 } });
    for (const std::size_t i : indices) {
        const auto &location = demoLocations[i];
        // The UUID comes from the table index, not the position in indices, so a location has the
        // same UUID in both accounts' configs.
        outbounds.push_back({ { "type", "vless" }, { "tag", location.tag }, { "server", location.server },
            { "server_port", 443 }, { "uuid", nodeUuid(i) }, { "flow", "xtls-rprx-vision" },
            { "tls",
                { { "enabled", true }, { "server_name", "www.example.com" },
                    { "utls", { { "enabled", true }, { "fingerprint", "chrome" } } },
                    { "reality",
                        { { "enabled", true }, { "public_key", "Xq0a8Ii4gS0mG7pWlq4r2tZ1bV9cN3dE5fH6jK7lM8o" },
                            { "short_id", "0123abcd" } } } } } });
    }
    // direct is referenced by the local DNS server and by the private-address route rule.
    outbounds.push_back({ { "type", "direct" }, { "tag", "direct" } });
    outbounds.push_back({ { "type", "block" }, { "tag", "block" } });

    // The form a mobile-first backend hands out; the desktop client adapts it before the core runs it
    // (legacy TUN addresses, IPv6, sniffing, Android-only options, controller API, cache file).
    ordered_json config;
    config["log"] = { { "level", "info" }, { "timestamp", true } };
    // Remote DNS goes over HTTPS through the selector and local DNS goes direct; the one rule maps
    // outbound "any" to local, and everything else falls to remote.
    config["dns"] = { { "servers",
                          ordered_json::array({
                              { { "tag", "remote" }, { "address", "https://1.1.1.1/dns-query" },
                                  { "address_strategy", "prefer_ipv4" }, { "detour", selectorTag } },
                              { { "tag", "local" }, { "address", "local" }, { "detour", "direct" } },
                          }) },
        { "rules", ordered_json::array({ { { "outbound", "any" }, { "server", "local" } } }) }, { "final", "remote" },
        { "strategy", "prefer_ipv4" } };
    config["inbounds"] = ordered_json::array({
        { { "type", "tun" }, { "tag", "tun-in" }, { "interface_name", "varazoz-tun" },
            { "inet4_address", "172.19.0.1/30" }, { "inet6_address", "fdfe:dcba:9876::1/126" }, { "mtu", 9000 },
            { "auto_route", true }, { "strict_route", true }, { "stack", "mixed" }, { "sniff", true },
            { "sniff_override_destination", false },
            { "platform",
                { { "http_proxy", { { "enabled", false }, { "server", "127.0.0.1" }, { "server_port", 2080 } } } } } },
    });
    config["outbounds"] = outbounds;
    // DNS traffic is hijacked first, private addresses go direct, and everything else ends at the
    // selector.
    config["route"] = { { "rules",
                            ordered_json::array({
                                { { "protocol", "dns" }, { "action", "hijack-dns" } },
                                { { "ip_is_private", true }, { "outbound", "direct" } },
                            }) },
        { "final", selectorTag }, { "auto_detect_interface", true }, { "override_android_vpn", true } };
    config["experimental"] = { { "clash_api", { { "external_controller", "127.0.0.1:9090" }, { "secret", "" } } },
        { "cache_file", { { "enabled", true }, { "path", "cache.db" } } } };
    return config;
}

} // namespace

void DemoData::setSecondAccount(QString code, QString token)
{
    // A non-empty code is what turns the second account on, since hasSecondAccount looks only at
    // m_secondCode.
    m_secondCode = code.toUpper();
    m_secondToken = std::move(token);
}

bool DemoData::hasSecondToken(const standin::Request &request) const
{
    // Without a second account this is false whatever the header holds.
    return hasSecondAccount() && request.header("Authorization") == "Bearer " + m_secondToken.toUtf8();
}

ordered_json DemoData::tunnelConfig() const
{
    return tunnelConfigFor(allLocations());
}

ordered_json DemoData::secondConfigAnswer() const
{
    // Expiry seven days after construction; traffic is 1 GiB (1073741824 bytes) used of 10 GiB.
    const ordered_json subscription
        = { { "active", true }, { "status", "active" }, { "expires_at", m_expiresAt - thirtyDays + sevenDays },
              { "plan", "Basic" }, { "used_traffic", 1'073'741'824LL }, { "total_traffic", 10'737'418'240LL } };
    return { { "subscription", subscription }, { "config", tunnelConfigFor(secondLocations()) },
        { "locations", locationList(secondLocations()) } };
}

ordered_json DemoData::subscription() const
{
    // 3 GiB used of 100 GiB (107374182400 bytes).
    return { { "active", true }, { "status", "active" }, { "expires_at", m_expiresAt }, { "plan", "Premium" },
        { "used_traffic", 3'221'225'472LL }, { "total_traffic", 107'374'182'400LL } };
}

ordered_json DemoData::locations() const
{
    return locationList(allLocations());
}

ordered_json DemoData::configAnswer() const
{
    return { { "subscription", subscription() }, { "config", tunnelConfig() }, { "locations", locations() } };
}

ordered_json DemoData::onboardAnswer() const
{
    // Full location set with seconds_left 3600, one hour; /app/onboard asks for no token, only a
    // non-empty hwid.
    return { { "config", tunnelConfig() }, { "seconds_left", 3600 } };
}

ordered_json DemoData::announcement() const
{
    return { { "id", 3 }, { "title", "New locations" },
        { "body", "Los Angeles and Almaty are now available. Pick them on the locations screen." } };
}

ordered_json DemoData::latestVersion() const
{
    const QString file = QStringLiteral("VaraZOZ-%1-Windows.zip").arg(QLatin1String(latestVersionText));
    return { { "version", latestVersionText },
        { "url", (m_baseUrl + QStringLiteral("/download/") + file).toStdString() } };
}

ordered_json DemoData::exitAddress() const
{
    // The first table row's loopback address, 127.0.0.11.
    return { { "ip", demoLocations.front().server } };
}

ordered_json DemoData::successBodies() const
{
    // First account only; the auth entry is what a correct code returns.
    return { { "/app/config", configAnswer() }, { "/app/auth", { { "token", m_token.toStdString() } } },
        { "/app/onboard", onboardAnswer() }, { "/app/announcement", announcement() },
        { "/app/version", latestVersion() }, { "/ip", exitAddress() } };
}

Answer DemoData::answer(const standin::Request &request, const QString &path) const
{
    // Yields nothing when the method matches, otherwise a ready 405 whose Allow header names the
    // one accepted method; the method is checked before body or token, so a GET to /app/auth gets
    // 405 even without a code.
    const auto requireMethod = [&](const char *method) -> std::optional<Answer> {
        if (request.method == method)
            return std::nullopt;
        Answer answer = errorAnswer(405, "method not allowed");
        answer.headers.append({ QByteArray("Allow"), QByteArray(method) });
        return answer;
    };

    if (path == u"/app/auth") {
        if (auto wrong = requireMethod("POST"))
            return *wrong;
        const auto body = parseObject(request.body);
        // Missing, unparsable, non-object or non-string code all end as 400; only a string code
        // reaches the comparison.
        if (!body || !body->contains("code") || !(*body)["code"].is_string())
            return errorAnswer(400, "code required");
        const QString code = QString::fromStdString((*body)["code"].get<std::string>());
        // The second code is compared first, so if both accounts share a code the second token is
        // returned.
        if (hasSecondAccount() && code.compare(m_secondCode, Qt::CaseInsensitive) == 0)
            return jsonAnswer(200, { { "token", m_secondToken.toStdString() } });
        if (code.compare(m_code, Qt::CaseInsensitive) != 0)
            return errorAnswer(401, "invalid or expired code");
        return jsonAnswer(200, { { "token", m_token.toStdString() } });
    }
    if (path == u"/app/config") {
        if (auto wrong = requireMethod("GET"))
            return *wrong;
        // Second token first; the first token or none falls through to the check below.
        if (hasSecondToken(request))
            return jsonAnswer(200, secondConfigAnswer());
        if (!hasToken(request))
            return errorAnswer(401, "unauthorized");
        return jsonAnswer(200, configAnswer());
    }
    if (path == u"/app/onboard") {
        if (auto wrong = requireMethod("POST"))
            return *wrong;
        const auto body = parseObject(request.body);
        // An empty hwid string is refused like a missing one.
        if (!body || !body->contains("hwid") || !(*body)["hwid"].is_string()
            || (*body)["hwid"].get<std::string>().empty())
            return errorAnswer(400, "hwid required");
        return jsonAnswer(200, onboardAnswer());
    }
    if (path == u"/app/announcement") {
        if (auto wrong = requireMethod("GET"))
            return *wrong;
        // Either account's token is accepted.
        if (!hasToken(request) && !hasSecondToken(request))
            return errorAnswer(401, "unauthorized");
        return jsonAnswer(200, announcement());
    }
    if (path == u"/app/version") {
        if (auto wrong = requireMethod("GET"))
            return *wrong;
        // No token needed for the version check.
        return jsonAnswer(200, latestVersion());
    }
    if (path == u"/ip") {
        if (auto wrong = requireMethod("GET"))
            return *wrong;
        // The real backend marks this JSON as plain text; the client must read it anyway.
        return jsonAnswer(200, exitAddress(), "text/plain; charset=utf-8");
    }
    // Any method and no token: status stays at Answer's default of 200.
    if (path.startsWith(u"/download/")) {
        Answer answer;
        answer.contentType = "text/plain; charset=utf-8";
        answer.body = "This is the stand-in backend of the local demo: there is no release archive here.\n";
        return answer;
    }
    // Unknown paths get 404 whatever their method.
    return errorAnswer(404, "not found");
}

} // namespace varazoz::fake
