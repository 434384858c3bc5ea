#include "core_config.h"

#include "json_depth.h"

#include <nlohmann/json.hpp>

namespace varazoz {

namespace {

using Json = nlohmann::ordered_json;

// The parsed document when `text` is one JSON object, nothing otherwise (not JSON, another kind of value,
// trailing text, nested too deep to be copied and written safely).
std::optional<Json> parseObject(std::string_view text)
{
    if (!jsonDepthWithin(text.begin(), text.end()))
        return std::nullopt;
    Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return std::nullopt;
    return document;
}

bool isObjectAt(const Json &parent, const char *key)
{
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object();
}

bool isArrayAt(const Json &parent, const char *key)
{
    const auto it = parent.find(key);
    return it != parent.end() && it->is_array();
}

// The text items of a list, in order; a text alone counts as a one-item list; anything else gives none.
void appendTexts(const Json &value, Json &out)
{
    if (value.is_string()) {
        out.push_back(value);
    } else if (value.is_array()) {
        for (const Json &item : value) {
            if (item.is_string())
                out.push_back(item);
        }
    }
}

void adaptInbound(Json &inbound)
{
    Json legacy = Json::array();
    for (const char *key : { "inet4_address", "inet6_address" }) {
        const auto it = inbound.find(key);
        if (it == inbound.end())
            continue;
        appendTexts(*it, legacy);
        inbound.erase(key);
    }
    if (!legacy.empty()) {
        Json address = Json::array();
        if (const auto it = inbound.find("address"); it != inbound.end())
            appendTexts(*it, address);
        for (Json &item : legacy)
            address.push_back(std::move(item));
        inbound["address"] = std::move(address);
    }

    for (const char *key : { "sniff", "sniff_override_destination", "platform", "override_android_vpn" })
        inbound.erase(key);

    const auto type = inbound.find("type");
    if (type == inbound.end() || !type->is_string() || type->get_ref<const std::string &>() != "tun")
        return;
    const auto address = inbound.find("address");
    if (address == inbound.end())
        return;
    if (address->is_array()) {
        // The TUN interface stays IPv4-only: IPv6 prefixes (and anything that is not text) go.
        Json kept = Json::array();
        for (const Json &item : *address) {
            if (item.is_string() && item.get_ref<const std::string &>().find(':') == std::string::npos)
                kept.push_back(item);
        }
        *address = std::move(kept);
    } else if (address->is_string() && address->get_ref<const std::string &>().find(':') != std::string::npos) {
        inbound.erase("address");
    }
}

// Member order: ordered_json keeps insertion order; operator[] on an existing key replaces the value in
// place and appends a new key at the end, which is exactly the order the core configuration must keep.
void adaptForDesktopCore(Json &config, const CoreController &controller)
{
    if (isObjectAt(config, "log")) {
        Json &log = config["log"];
        log["disabled"] = false;
        log["level"] = "warn";
    }

    if (isObjectAt(config, "dns")) {
        Json &dns = config["dns"];
        if (isObjectAt(dns, "fakeip"))
            dns["fakeip"].erase("inet6_range");
        dns["strategy"] = "ipv4_only";
        if (isArrayAt(dns, "servers")) {
            for (Json &server : dns["servers"]) {
                if (!server.is_object())
                    continue;
                server["strategy"] = "ipv4_only";
                server.erase("address_strategy");
            }
        }
    }

    if (isArrayAt(config, "inbounds")) {
        for (Json &inbound : config["inbounds"]) {
            if (inbound.is_object())
                adaptInbound(inbound);
        }
    }

    // Whatever clash_api held is replaced as a whole: only the client's controller address and secret.
    Json clashApi = Json::object();
    clashApi["external_controller"] = controller.address().toStdString();
    clashApi["secret"] = controller.secret.toStdString();
    if (!isObjectAt(config, "experimental"))
        config["experimental"] = Json::object();
    Json &experimental = config["experimental"];
    experimental["clash_api"] = std::move(clashApi);

    if (isObjectAt(config, "route"))
        config["route"].erase("override_android_vpn");

    experimental.erase("cache_file");
}

// The text form of a selector member as the membership test compares it.
std::string memberText(const Json &member)
{
    return member.is_string() ? member.get<std::string>() : member.dump();
}

// False when the first selector's member list has an unexpected form; the document is then left as it was.
bool applyLocation(Json &config, const std::string &tag)
{
    if (!isArrayAt(config, "outbounds"))
        return true;
    for (Json &outbound : config["outbounds"]) {
        if (!outbound.is_object())
            continue;
        const auto type = outbound.find("type");
        if (type == outbound.end() || !type->is_string() || type->get_ref<const std::string &>() != "selector")
            continue;
        // Only the first selector counts.
        const auto members = outbound.find("outbounds");
        if (members == outbound.end())
            return true;
        if (!members->is_array())
            return false;
        for (const Json &member : *members) {
            if (memberText(member) == tag) {
                outbound["default"] = tag;
                break;
            }
        }
        return true;
    }
    return true;
}

std::optional<std::string> encode(const Json &document)
{
    try {
        return document.dump();
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

bool isBlank(std::string_view tag)
{
    return QString::fromUtf8(tag.data(), qsizetype(tag.size())).trimmed().isEmpty();
}

std::string_view utf8View(const QByteArray &bytes)
{
    return { bytes.constData(), size_t(bytes.size()) };
}

} // namespace

std::string prepareCoreConfig(
    std::string_view document, std::optional<std::string_view> location, const CoreController &controller)
{
    try {
        std::optional<Json> parsed = parseObject(document);
        if (!parsed)
            return std::string(document);
        // A selector of an unexpected form leaves the location out, never the rest of the preparation.
        if (location && !isBlank(*location))
            applyLocation(*parsed, std::string(*location));
        adaptForDesktopCore(*parsed, controller);
        if (std::optional<std::string> out = encode(*parsed))
            return std::move(*out);
    } catch (const std::exception &) {
        // Any step that met a form it cannot handle: the configuration goes to the core as received.
    }
    return std::string(document);
}

std::string prepareCoreConfig(
    const QString &document, const std::optional<QString> &location, const CoreController &controller)
{
    const QByteArray utf8 = document.toUtf8();
    if (!location || location->trimmed().isEmpty())
        return prepareCoreConfig(utf8View(utf8), std::nullopt, controller);
    const QByteArray tag = location->toUtf8();
    return prepareCoreConfig(utf8View(utf8), utf8View(tag), controller);
}

QString migrateSingboxConfig(const QString &config)
{
    const QByteArray utf8 = config.toUtf8();
    const std::string out = prepareCoreConfig(utf8View(utf8), std::nullopt, CoreController::forThisRun());
    if (out == utf8View(utf8))
        return config; // unchanged: hand back the very text we were given
    return QString::fromStdString(out);
}

QString applySelectedLocation(const QString &config, const std::optional<QString> &tag)
{
    if (!tag || tag->trimmed().isEmpty())
        return config;
    try {
        const QByteArray utf8 = config.toUtf8();
        std::optional<Json> document = parseObject(utf8View(utf8));
        if (!document || !applyLocation(*document, tag->toStdString()))
            return config;
        if (std::optional<std::string> out = encode(*document))
            return QString::fromStdString(*out);
    } catch (const std::exception &) { }
    return config;
}

} // namespace varazoz
