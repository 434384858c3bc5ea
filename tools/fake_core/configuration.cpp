// The stand-in core's reading of its configuration: what it keeps of it (log settings, controller,
// outbounds and groups) and the FATAL messages the real core gives for what it refuses.

#include "fake_core.h"
#include "go_text.h"

#include <QFile>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace fakecore {

// Returns an error message, or none on success, and fills the members as it goes; an error partway
// leaves whatever was already read in place.
std::optional<QString> FakeCore::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Any open failure on a file that exists is reported as permission denied, whatever its
        // real cause.
        const QString reason
            = file.exists() ? QStringLiteral("permission denied") : QStringLiteral("no such file or directory");
        return QStringLiteral("read config at %1: open %1: %2").arg(path, reason);
    }
    const QByteArray bytes = file.readAll();
    json config;
    try {
        config = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, true, true);
    } catch (const json::parse_error &e) {
        // A position past the last byte means the input ended in the middle of a value.
        if (e.byte > std::size_t(bytes.size()))
            return QStringLiteral("decode config at %1: unexpected end of JSON input").arg(path);
        // e.byte is the 1-based position of the bad character: for "{\n x" failing at byte 4,
        // before is "{\n ", giving row 2, column 3 - 1 = 2; with no newline, lastIndexOf gives -1
        // and the column is size + 1.
        const QByteArray before = bytes.left(qsizetype(e.byte) - 1);
        const int row = int(before.count('\n')) + 1;
        const int column = int(before.size() - before.lastIndexOf('\n'));
        const char c = e.byte >= 1 ? bytes.at(qsizetype(e.byte) - 1) : '?';
        // Non-printable bytes are shown as two hex digits, e.g. a tab as \x09; the uchar cast
        // keeps bytes above 0x7F from turning negative.
        const QString shown
            = (c >= 0x20 && c < 0x7F) ? QString(QChar(c)) : QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QChar('0'));
        return QStringLiteral("decode config at %1: row %2, column %3: invalid character '%4'")
            .arg(path)
            .arg(row)
            .arg(column)
            .arg(shown);
    }
    // A file holding just null is read like an empty object.
    if (config.is_null())
        config = json::object();
    if (!config.is_object())
        return QStringLiteral("decode config at %1: json: cannot unmarshal %2 into Go value of type option._Options")
            .arg(path, goTypeName(config));

    // log
    if (config.contains("log") && config["log"].is_object()) {
        const json &log = config["log"];
        // Only a JSON true disables logging; "true" as a string or 1 does not.
        m_logDisabled = log.value("disabled", false) == true;
        if (log.contains("level") && log["level"].is_string()) {
            const QString level = QString::fromStdString(log["level"].get<std::string>());
            // An empty level keeps the rank already set; levelRank gives a negative value for
            // names it does not know.
            if (!level.isEmpty()) {
                m_logRank = levelRank(level);
                if (m_logRank < 0)
                    return QStringLiteral("create service: create log factory: parse log level: unknown log level: %1")
                        .arg(level);
            }
        }
    }

    // controller
    if (config.contains("experimental") && config["experimental"].is_object()
        && config["experimental"].contains("clash_api") && config["experimental"]["clash_api"].is_object()) {
        const json &api = config["experimental"]["clash_api"];
        for (const char *legacy : { "store_selected", "store_mode", "store_fakeip", "cache_file", "cache_id" }) {
            // false, "" and null pass; any other value on one of these keys refuses the whole
            // config.
            if (api.contains(legacy) && !api[legacy].is_null() && api[legacy] != false && api[legacy] != "")
                return QStringLiteral("create service: cache_file and related fields in Clash API is deprecated in "
                                      "sing-box 1.8.0, use experimental.cache_file instead.");
        }
        if (api.contains("external_controller") && api["external_controller"].is_string())
            m_controller = QString::fromStdString(api["external_controller"].get<std::string>());
        if (api.contains("secret") && api["secret"].is_string())
            m_secret = QString::fromStdString(api["secret"].get<std::string>());
    }

    // the TUN inbound, for the start line
    if (config.contains("inbounds") && config["inbounds"].is_array()) {
        for (const json &inbound : config["inbounds"]) {
            // Only the first inbound of type "tun" is kept.
            if (inbound.is_object() && inbound.value("type", json()) == "tun") {
                m_hasTun = true;
                m_tunTag = inbound.contains("tag") && inbound["tag"].is_string()
                    ? QString::fromStdString(inbound["tag"].get<std::string>())
                    : QString();
                break;
            }
        }
    }

    // outbounds, then endpoints
    QString firstTag;
    bool haveFirst = false;
    // Outbounds come before endpoints and share one list, so a tag used in both is a duplicate;
    // the index in messages restarts at 0 for each list.
    for (const char *list : { "outbounds", "endpoints" }) {
        if (!config.contains(list) || !config[list].is_array())
            continue;
        int index = 0;
        for (const json &entry : config[list]) {
            // Counted before the object check, so the index in messages matches the position in
            // the array even when earlier entries are skipped.
            const int i = index++;
            if (!entry.is_object())
                continue;
            Outbound outbound;
            if (entry.contains("tag") && entry["tag"].is_string())
                outbound.tag = QString::fromStdString(entry["tag"].get<std::string>());
            if (entry.contains("type") && entry["type"].is_string())
                outbound.type = QString::fromStdString(entry["type"].get<std::string>());
            // The first object under "outbounds" becomes the fallback default even when it has no
            // tag; endpoints never do.
            if (!haveFirst && QLatin1String(list) == QLatin1String("outbounds")) {
                firstTag = outbound.tag;
                haveFirst = true;
            }
            const QString network = entry.contains("network") && entry["network"].is_string()
                ? QString::fromStdString(entry["network"].get<std::string>())
                : QString();
            static const QStringList tcpOnly = { "http", "ssh", "tor", "shadowtls" };
            // UDP is off when network is "tcp" or the type is in the TCP-only list.
            outbound.udp = network != QLatin1String("tcp") && !tcpOnly.contains(outbound.type);
            if (outbound.isGroup()) {
                if (entry.contains("outbounds") && entry["outbounds"].is_array()) {
                    for (const json &member : entry["outbounds"]) {
                        if (member.is_string())
                            outbound.members.append(QString::fromStdString(member.get<std::string>()));
                    }
                }
                if (outbound.members.isEmpty())
                    return QStringLiteral("create service: initialize outbound[%1]: missing tags").arg(i);
                if (outbound.type == QLatin1String("selector")) {
                    // The first member is the default unless a non-empty "default" is given;
                    // whether that default is a member is checked after all entries are read.
                    outbound.selected = outbound.members.first();
                    if (entry.contains("default") && entry["default"].is_string()
                        && !entry["default"].get<std::string>().empty())
                        outbound.selected = QString::fromStdString(entry["default"].get<std::string>());
                }
            }
            // Checked only against entries already appended; untagged entries never clash.
            if (!outbound.tag.isEmpty() && find(outbound.tag))
                return QStringLiteral("create service: initialize outbound[%1]: duplicate outbound/endpoint tag: %2")
                    .arg(i)
                    .arg(outbound.tag);
            m_outbounds.append(outbound);
        }
    }
    // With no outbounds or endpoints at all, a "direct" outbound is added and becomes the default.
    if (m_outbounds.isEmpty()) {
        Outbound direct;
        direct.tag = QStringLiteral("direct");
        direct.type = QStringLiteral("direct");
        m_outbounds.append(direct);
        firstTag = direct.tag;
    }
    // Members are checked only after every entry is loaded, so a group may name an outbound that
    // appears later in the list.
    for (const Outbound &outbound : std::as_const(m_outbounds)) {
        if (!outbound.isGroup())
            continue;
        for (qsizetype j = 0; j < outbound.members.size(); ++j) {
            if (!find(outbound.members[j]))
                return QStringLiteral("start service: start outbound/%1[%2]: outbound %3 not found: %4")
                    .arg(outbound.type, outbound.tag)
                    .arg(j)
                    .arg(outbound.members[j]);
        }
        if (outbound.type == QLatin1String("selector") && !outbound.members.contains(outbound.selected))
            return QStringLiteral("start service: start outbound/selector[%1]: default outbound not found: %2")
                .arg(outbound.tag, outbound.selected);
    }
    m_defaultTag = firstTag;
    // A non-empty route.final replaces the first outbound as default; it is not checked against
    // the outbounds here.
    if (config.contains("route") && config["route"].is_object() && config["route"].contains("final")
        && config["route"]["final"].is_string() && !config["route"]["final"].get<std::string>().empty())
        m_defaultTag = QString::fromStdString(config["route"]["final"].get<std::string>());
    return std::nullopt;
}

} // namespace fakecore
