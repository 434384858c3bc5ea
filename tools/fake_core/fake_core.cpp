#include "fake_core.h"

#include <QFile>
#include <QHostAddress>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <unistd.h>

using json = nlohmann::ordered_json;

namespace fakecore {

namespace {

// ---- environment ---------------------------------------------------------------------------------------

// "\n", "\r", "\t", "\e", "\\" and "\xHH" in a variable's value, so that a test can ask for any bytes
// (CR line ends, escape codes, invalid UTF-8) through the environment.
QByteArray unescapeValue(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\\' || i + 1 >= in.size()) {
            out += c;
            continue;
        }
        const char n = in[++i];
        switch (n) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'e':
            out += '\x1b';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            bool ok = false;
            const int value = in.mid(i + 1, 2).toInt(&ok, 16);
            if (ok && i + 2 < in.size()) {
                out += char(value);
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        }
        default:
            out += '\\';
            out += n;
        }
    }
    return out;
}

bool envFlag(const char *name)
{
    const QByteArray v = qgetenv(name).toLower();
    return v == "1" || v == "true" || v == "yes";
}

bool envInt(const char *name, int *out, QString *error)
{
    if (!qEnvironmentVariableIsSet(name))
        return true;
    bool ok = false;
    const int value = qgetenv(name).toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("%1 must be an integer").arg(QLatin1String(name));
        return false;
    }
    *out = value;
    return true;
}

std::optional<DelayAnswer> delayAnswerFrom(const json &value)
{
    if (value.is_number_integer() && value.get<long long>() >= 0 && value.get<long long>() <= 65535)
        return DelayAnswer { DelayAnswer::Kind::delay, value.get<int>() };
    if (!value.is_string())
        return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text == "503" || text == "unavailable")
        return DelayAnswer { DelayAnswer::Kind::unavailable, 0 };
    if (text == "504" || text == "timeout")
        return DelayAnswer { DelayAnswer::Kind::timeout, 0 };
    bool ok = false;
    const int ms = QString::fromStdString(text).toInt(&ok);
    if (ok && ms >= 0 && ms <= 65535)
        return DelayAnswer { DelayAnswer::Kind::delay, ms };
    return std::nullopt;
}

// ---- Go's text forms -----------------------------------------------------------------------------------

// A JSON string the way Go's encoding/json writes it: HTML characters and U+2028/U+2029 escaped, invalid
// UTF-8 replaced by U+FFFD, everything else raw.
QByteArray goQuote(const QByteArray &utf8)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out = "\"";
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.constData());
    const qsizetype n = utf8.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '<':
            case '>':
            case '&':
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += char(c);
                }
            }
            ++i;
            continue;
        }
        // Decode one UTF-8 sequence; anything malformed becomes U+FFFD for one byte, as Go does.
        int len = 0;
        char32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        }
        bool valid = len > 0 && i + len <= n;
        for (int k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (valid
            && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
                || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            valid = false;
        if (!valid) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (cp == 0x2028 || cp == 0x2029)
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
        else
            out += QByteArray(reinterpret_cast<const char *>(s + i), len);
        i += len;
    }
    out += '"';
    return out;
}

QByteArray goQuote(const QString &text)
{
    return goQuote(text.toUtf8());
}

QByteArray stringList(const QStringList &items)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += goQuote(items[i]);
    }
    return out + ']';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Go's url unescape: "%XX" sequences; in a query "+" is a space. Nothing on a malformed escape.
std::optional<QByteArray> goUnescape(const QByteArray &in, bool query)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size())
                return std::nullopt;
            const int hi = hexDigit(in[i + 1]);
            const int lo = hexDigit(in[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += char(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && query) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Go's escape of a URL path: what a request path would look like if Go had written it.
QByteArray goEscapePath(const QByteArray &in)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView("-_.~$&+,/:;=@").contains(char(c));
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// The first value of `key` in a query, as Go's url.Values.Get gives it.
QByteArray queryValue(const QByteArray &rawQuery, const QByteArray &key)
{
    for (const QByteArray &pair : rawQuery.split('&')) {
        if (pair.isEmpty() || pair.contains(';'))
            continue;
        const qsizetype eq = pair.indexOf('=');
        const auto k = goUnescape(eq < 0 ? pair : pair.left(eq), true);
        const auto v = goUnescape(eq < 0 ? QByteArray() : pair.mid(eq + 1), true);
        if (k && v && *k == key)
            return *v;
    }
    return {};
}

// strconv.ParseInt(v, 10, 16).
std::optional<int> parseInt16(const QByteArray &text)
{
    QByteArray digits = text;
    bool negative = false;
    if (digits.startsWith('+') || digits.startsWith('-')) {
        negative = digits.startsWith('-');
        digits.remove(0, 1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    long long value = 0;
    for (const char c : std::as_const(digits)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 32768)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < -32768 || value > 32767)
        return std::nullopt;
    return int(value);
}

QString displayType(const QString &type)
{
    static const QHash<QString, QString> names = {
        { "tun", "TUN" },
        { "redirect", "Redirect" },
        { "tproxy", "TProxy" },
        { "direct", "Direct" },
        { "block", "Reject" },
        { "dns", "DNS" },
        { "socks", "SOCKS" },
        { "http", "HTTP" },
        { "shadowsocks", "Shadowsocks" },
        { "vmess", "VMess" },
        { "trojan", "Trojan" },
        { "naive", "Naive" },
        { "wireguard", "WireGuard" },
        { "hysteria", "Hysteria" },
        { "tor", "Tor" },
        { "ssh", "SSH" },
        { "shadowtls", "ShadowTLS" },
        { "shadowsocksr", "ShadowsocksR" },
        { "vless", "VLESS" },
        { "tuic", "TUIC" },
        { "hysteria2", "Hysteria2" },
        { "anytls", "AnyTLS" },
        { "selector", "Selector" },
        { "urltest", "URLTest" },
    };
    return names.value(type, QStringLiteral("Unknown"));
}

int levelRank(const QString &level)
{
    static const QStringList order = { "trace", "debug", "info", "warn", "error", "fatal", "panic" };
    return int(order.indexOf(level == QLatin1String("warning") ? QStringLiteral("warn") : level));
}

HttpResponse jsonMessage(int status, const char *message)
{
    return { status, { { "Content-Type", "application/json" } },
        "{\"message\":" + goQuote(QByteArray(message)) + "}\n" };
}

HttpResponse notFoundPage()
{
    return { 404, { { "Content-Type", "text/plain; charset=utf-8" }, { "X-Content-Type-Options", "nosniff" } },
        "404 page not found\n" };
}

HttpResponse methodNotAllowed()
{
    return { 405, {}, {} };
}

QString goTypeName(const json &value)
{
    if (value.is_array())
        return QStringLiteral("array");
    if (value.is_string())
        return QStringLiteral("string");
    if (value.is_boolean())
        return QStringLiteral("bool");
    return QStringLiteral("number");
}

} // namespace

bool Misbehaviour::fromEnvironment(Misbehaviour *out, QString *error)
{
    Misbehaviour m;
    if (qEnvironmentVariableIsSet("FAKE_CORE_EXIT")) {
        int code = 0;
        if (!envInt("FAKE_CORE_EXIT", &code, error))
            return false;
        m.exitCode = code;
    }
    if (!envInt("FAKE_CORE_EXIT_DELAY_MS", &m.exitDelayMs, error) || !envInt("FAKE_CORE_CLOSE_MS", &m.closeMs, error)
        || !envInt("FAKE_CORE_SLOW_MS", &m.slowMs, error))
        return false;
    m.fatal = unescapeValue(qgetenv("FAKE_CORE_FATAL"));
    m.extraStdout = unescapeValue(qgetenv("FAKE_CORE_STDOUT"));
    m.extraStderr = unescapeValue(qgetenv("FAKE_CORE_STDERR"));
    const QByteArray eol = qgetenv("FAKE_CORE_EOL").toLower();
    if (eol == "crlf")
        m.eol = "\r\n";
    else if (eol == "cr")
        m.eol = "\r";
    else if (!eol.isEmpty() && eol != "lf") {
        *error = QStringLiteral("FAKE_CORE_EOL must be lf, crlf or cr");
        return false;
    }
    m.ignoreTerminate = envFlag("FAKE_CORE_IGNORE_SIGTERM");
    m.outliveClient = envFlag("FAKE_CORE_OUTLIVE_CLIENT");
    m.noController = envFlag("FAKE_CORE_NO_CONTROLLER");
    m.refuseSwitch = envFlag("FAKE_CORE_REFUSE_SWITCH");
    m.listenOverride = qEnvironmentVariable("FAKE_CORE_LISTEN");
    m.portFile = qEnvironmentVariable("FAKE_CORE_PORT_FILE");
    m.requestLog = qEnvironmentVariable("FAKE_CORE_REQUEST_LOG");

    if (qEnvironmentVariableIsSet("FAKE_CORE_DELAYS")) {
        const json delays = json::parse(qgetenv("FAKE_CORE_DELAYS").toStdString(), nullptr, false);
        if (!delays.is_object()) {
            *error = QStringLiteral("FAKE_CORE_DELAYS must be a JSON object");
            return false;
        }
        for (const auto &[name, value] : delays.items()) {
            const auto answer = delayAnswerFrom(value);
            if (!answer) {
                *error = QStringLiteral("FAKE_CORE_DELAYS: bad value for %1").arg(QString::fromStdString(name));
                return false;
            }
            m.delays.insert(QString::fromStdString(name), *answer);
        }
    }
    if (qEnvironmentVariableIsSet("FAKE_CORE_DEFAULT_DELAY")) {
        const auto answer = delayAnswerFrom(json(qgetenv("FAKE_CORE_DEFAULT_DELAY").toStdString()));
        if (!answer) {
            *error = QStringLiteral("FAKE_CORE_DEFAULT_DELAY must be milliseconds, 503 or 504");
            return false;
        }
        m.defaultDelay = *answer;
    }
    if (qEnvironmentVariableIsSet("FAKE_CORE_DELAY_ANSWER_MS")) {
        int ms = 0;
        if (!envInt("FAKE_CORE_DELAY_ANSWER_MS", &ms, error))
            return false;
        m.delayAnswerMs = ms;
    }

    int readyMs = 20;
    if (!envInt("FAKE_CORE_URLTEST_READY_MS", &readyMs, error))
        return false;
    if (qEnvironmentVariableIsSet("FAKE_CORE_URLTEST_SCHEDULE")) {
        const json schedule = json::parse(qgetenv("FAKE_CORE_URLTEST_SCHEDULE").toStdString(), nullptr, false);
        bool ok = schedule.is_array();
        for (const json &step : ok ? schedule : json::array()) {
            if (!step.is_array() || step.size() != 2 || !step[0].is_number_integer() || !step[1].is_string()) {
                ok = false;
                break;
            }
            m.urlTestSchedule.append({ step[0].get<int>(), QString::fromStdString(step[1].get<std::string>()) });
        }
        if (!ok) {
            *error = QStringLiteral("FAKE_CORE_URLTEST_SCHEDULE must be a JSON array of [ms, \"tag\"] pairs");
            return false;
        }
    } else if (readyMs >= 0) {
        // An empty tag means "the group's first member".
        m.urlTestSchedule.append({ readyMs, qEnvironmentVariable("FAKE_CORE_URLTEST_NOW") });
        if (m.urlTestSchedule.last().now.isEmpty())
            m.urlTestSchedule.last().now = QLatin1String(firstMember);
    }
    *out = m;
    return true;
}

FakeCore::FakeCore(Misbehaviour misbehaviour, bool colour, QObject *parent)
    : QObject(parent)
    , m_mis(std::move(misbehaviour))
    , m_colour(colour)
{
    m_clock.start();
}

void FakeCore::writeRaw(int fd, const QByteArray &bytes)
{
    if (fd == STDOUT_FILENO)
        std::fflush(stdout);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

void FakeCore::log(const QString &level, const QString &message)
{
    if (m_logDisabled || levelRank(level) < m_logRank)
        return;
    QByteArray name = level.toUpper().toUtf8();
    if (m_colour) {
        const int rank = levelRank(level);
        const char *code = rank <= 1 ? "37" : rank == 2 ? "36" : rank == 3 ? "33" : "31";
        name = QByteArray("\x1b[") + code + 'm' + name + "\x1b[0m";
    }
    const QByteArray seconds = QByteArray::number(m_clock.elapsed() / 1000).rightJustified(4, '0');
    writeRaw(STDERR_FILENO, name + '[' + seconds + "] " + message.toUtf8() + m_mis.eol);
}

void FakeCore::printFatal(const QString &message)
{
    const QByteArray name = m_colour ? QByteArray("\x1b[31mFATAL\x1b[0m") : QByteArray("FATAL");
    const QByteArray seconds = QByteArray::number(m_clock.elapsed() / 1000).rightJustified(4, '0');
    writeRaw(STDERR_FILENO, name + '[' + seconds + "] " + message.toUtf8() + m_mis.eol);
}

std::optional<QString> FakeCore::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString reason
            = file.exists() ? QStringLiteral("permission denied") : QStringLiteral("no such file or directory");
        return QStringLiteral("read config at %1: open %1: %2").arg(path, reason);
    }
    const QByteArray bytes = file.readAll();
    json config;
    try {
        config = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, true, true);
    } catch (const json::parse_error &e) {
        if (e.byte > std::size_t(bytes.size()))
            return QStringLiteral("decode config at %1: unexpected end of JSON input").arg(path);
        const QByteArray before = bytes.left(qsizetype(e.byte) - 1);
        const int row = int(before.count('\n')) + 1;
        const int column = int(before.size() - before.lastIndexOf('\n'));
        const char c = e.byte >= 1 ? bytes.at(qsizetype(e.byte) - 1) : '?';
        const QString shown
            = (c >= 0x20 && c < 0x7F) ? QString(QChar(c)) : QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QChar('0'));
        return QStringLiteral("decode config at %1: row %2, column %3: invalid character '%4'")
            .arg(path)
            .arg(row)
            .arg(column)
            .arg(shown);
    }
    if (config.is_null())
        config = json::object();
    if (!config.is_object())
        return QStringLiteral("decode config at %1: json: cannot unmarshal %2 into Go value of type option._Options")
            .arg(path, goTypeName(config));

    // log
    if (config.contains("log") && config["log"].is_object()) {
        const json &log = config["log"];
        m_logDisabled = log.value("disabled", false) == true;
        if (log.contains("level") && log["level"].is_string()) {
            const QString level = QString::fromStdString(log["level"].get<std::string>());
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
    for (const char *list : { "outbounds", "endpoints" }) {
        if (!config.contains(list) || !config[list].is_array())
            continue;
        int index = 0;
        for (const json &entry : config[list]) {
            const int i = index++;
            if (!entry.is_object())
                continue;
            Outbound outbound;
            if (entry.contains("tag") && entry["tag"].is_string())
                outbound.tag = QString::fromStdString(entry["tag"].get<std::string>());
            if (entry.contains("type") && entry["type"].is_string())
                outbound.type = QString::fromStdString(entry["type"].get<std::string>());
            if (!haveFirst && QLatin1String(list) == QLatin1String("outbounds")) {
                firstTag = outbound.tag;
                haveFirst = true;
            }
            const QString network = entry.contains("network") && entry["network"].is_string()
                ? QString::fromStdString(entry["network"].get<std::string>())
                : QString();
            static const QStringList tcpOnly = { "http", "ssh", "tor", "shadowtls" };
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
                    outbound.selected = outbound.members.first();
                    if (entry.contains("default") && entry["default"].is_string()
                        && !entry["default"].get<std::string>().empty())
                        outbound.selected = QString::fromStdString(entry["default"].get<std::string>());
                }
            }
            if (!outbound.tag.isEmpty() && find(outbound.tag))
                return QStringLiteral("create service: initialize outbound[%1]: duplicate outbound/endpoint tag: %2")
                    .arg(i)
                    .arg(outbound.tag);
            m_outbounds.append(outbound);
        }
    }
    if (m_outbounds.isEmpty()) {
        Outbound direct;
        direct.tag = QStringLiteral("direct");
        direct.type = QStringLiteral("direct");
        m_outbounds.append(direct);
        firstTag = direct.tag;
    }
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
    if (config.contains("route") && config["route"].is_object() && config["route"].contains("final")
        && config["route"]["final"].is_string() && !config["route"]["final"].get<std::string>().empty())
        m_defaultTag = QString::fromStdString(config["route"]["final"].get<std::string>());
    return std::nullopt;
}

std::optional<QString> FakeCore::start()
{
    if (m_hasTun)
        log(QStringLiteral("info"),
            QStringLiteral("inbound/tun[%1]: started at tun0")
                .arg(m_tunTag.isEmpty() ? QStringLiteral("0") : m_tunTag));

    const QString address = m_mis.listenOverride.isEmpty() ? m_controller : m_mis.listenOverride;
    if (!m_mis.noController && !address.isEmpty()) {
        const qsizetype colon = address.lastIndexOf(':');
        QString host = colon < 0 ? QString() : address.left(colon);
        bool portOk = false;
        const uint port = colon < 0 ? 0 : address.mid(colon + 1).toUInt(&portOk);
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        QHostAddress ip(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host);
        const QString prefix = QStringLiteral("start service: finish-start clash server: external controller listen "
                                              "error: listen tcp %1: ")
                                   .arg(address);
        if (!portOk || port > 65535)
            return prefix + QStringLiteral("address %1: invalid port").arg(address);
        // A stand-in for tests: it never listens anywhere but on the loopback interface.
        if (ip.isNull() || !ip.isLoopback())
            return prefix + QStringLiteral("the stand-in core listens on loopback addresses only");
        m_server = new HttpServer(
            [this](const HttpRequest &request, HttpServer::Reply reply) { handle(request, std::move(reply)); }, this);
        QString error;
        if (!m_server->listen(ip, quint16(port), &error))
            return prefix + QStringLiteral("bind: ") + error;
        const QString shown = ip.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]:%2").arg(ip.toString()).arg(m_server->serverPort())
            : QStringLiteral("%1:%2").arg(ip.toString()).arg(m_server->serverPort());
        log(QStringLiteral("info"), QStringLiteral("clash-api: restful api listening at ") + shown);
        if (!m_mis.portFile.isEmpty()) {
            QSaveFile portFile(m_mis.portFile);
            if (portFile.open(QIODevice::WriteOnly)) {
                portFile.write(QByteArray::number(m_server->serverPort()) + '\n');
                portFile.commit();
            }
        }
    }
    log(QStringLiteral("info"),
        QStringLiteral("sing-box started (%1s)").arg(double(m_clock.elapsed()) / 1000.0, 0, 'f', 2));

    for (const UrlTestStep &step : std::as_const(m_mis.urlTestSchedule)) {
        if (step.afterMs <= 0)
            applyUrlTestStep(step);
        else
            QTimer::singleShot(step.afterMs, Qt::PreciseTimer, this, [this, step] { applyUrlTestStep(step); });
    }
    writeRaw(STDOUT_FILENO, m_mis.extraStdout);
    writeRaw(STDERR_FILENO, m_mis.extraStderr);
    return std::nullopt;
}

void FakeCore::applyUrlTestStep(const UrlTestStep &step)
{
    for (Outbound &outbound : m_outbounds) {
        if (outbound.type != QLatin1String("urltest"))
            continue;
        if (step.now.isEmpty())
            outbound.now.clear();
        else
            outbound.now = outbound.members.contains(step.now) ? step.now : outbound.members.first();
        if (outbound.now.isEmpty())
            continue;
        // A finished group test leaves a history entry for every member that answered.
        for (const QString &member : std::as_const(outbound.members)) {
            const DelayAnswer answer = m_mis.delays.value(resolveNode(member), m_mis.defaultDelay);
            if (answer.kind == DelayAnswer::Kind::delay && answer.ms > 0)
                m_history.insert(member, { QDateTime::currentDateTimeUtc(), answer.ms });
        }
    }
}

Outbound *FakeCore::find(const QString &tag)
{
    for (Outbound &outbound : m_outbounds) {
        if (!outbound.tag.isEmpty() && outbound.tag == tag)
            return &outbound;
    }
    return nullptr;
}

QString FakeCore::entryNow(const Outbound &outbound) const
{
    return outbound.type == QLatin1String("selector") ? outbound.selected : outbound.now;
}

// The member a group hands its traffic to right now (one level); a plain outbound's own tag.
QString FakeCore::realTag(const Outbound &outbound) const
{
    return outbound.isGroup() ? entryNow(outbound) : outbound.tag;
}

// The plain outbound a request through `tag` ends up at; an automatic group without a choice yet uses
// its first member.
QString FakeCore::resolveNode(const QString &tag, int depth) const
{
    for (const Outbound &outbound : m_outbounds) {
        if (outbound.tag != tag)
            continue;
        if (!outbound.isGroup() || depth > 16)
            return tag;
        const QString next = entryNow(outbound).isEmpty() ? outbound.members.first() : entryNow(outbound);
        return resolveNode(next, depth + 1);
    }
    return tag;
}

bool FakeCore::udpOf(const Outbound &outbound, int depth) const
{
    if (outbound.type == QLatin1String("urltest"))
        return true;
    if (outbound.type == QLatin1String("selector")) {
        for (const Outbound &member : m_outbounds) {
            if (member.tag == outbound.selected && depth < 16)
                return udpOf(member, depth + 1);
        }
        return true;
    }
    return outbound.udp;
}

QByteArray FakeCore::historyJson(const QString &tag) const
{
    const auto it = m_history.constFind(tag);
    if (it == m_history.constEnd())
        return "[]";
    QString time = it->time.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
    while (time.endsWith('0'))
        time.chop(1);
    if (time.endsWith('.'))
        time.chop(1);
    return "[{\"time\":" + goQuote(time + 'Z') + ",\"delay\":" + QByteArray::number(it->delay) + "}]";
}

// One entry of the controller's listing. The listing's own objects write ": " and ", " between members;
// when an entry is nested inside the listing, Go's encoder compacts it again.
QByteArray FakeCore::entryJson(const Outbound &outbound, bool spaced) const
{
    const QByteArray colon = spaced ? ": " : ":";
    const QByteArray comma = spaced ? ", " : ",";
    const QString historyTag = outbound.isGroup() ? entryNow(outbound) : outbound.tag;
    QByteArray out = "{\"type\"" + colon + goQuote(displayType(outbound.type));
    out += comma + "\"name\"" + colon + goQuote(outbound.tag);
    out += comma + "\"udp\"" + colon + (udpOf(outbound) ? "true" : "false");
    out += comma + "\"history\"" + colon + historyJson(historyTag);
    if (outbound.isGroup()) {
        out += comma + "\"now\"" + colon + goQuote(entryNow(outbound));
        out += comma + "\"all\"" + colon + stringList(outbound.members);
    }
    return out + '}';
}

QByteArray FakeCore::proxiesJson() const
{
    QStringList all;
    for (const Outbound &outbound : m_outbounds) {
        if (outbound.tag.isEmpty())
            continue;
        if (outbound.type == QLatin1String("direct") || outbound.type == QLatin1String("block")
            || outbound.type == QLatin1String("dns"))
            continue;
        all.append(outbound.tag);
    }
    const qsizetype defaultAt = all.indexOf(m_defaultTag);
    if (defaultAt > 0)
        all.move(defaultAt, 0);
    // GLOBAL is a Go map: its keys come out sorted.
    QByteArray proxies = "{\"GLOBAL\":{\"all\":" + stringList(all) + ",\"history\":[],\"name\":\"GLOBAL\",\"now\":"
        + goQuote(m_defaultTag) + ",\"type\":\"Fallback\",\"udp\":true}";
    for (const Outbound &outbound : m_outbounds) {
        if (outbound.tag.isEmpty())
            continue;
        proxies += ',' + goQuote(outbound.tag) + ':' + entryJson(outbound, false);
    }
    proxies += '}';
    return "{\"proxies\": " + proxies + '}';
}

const char *FakeCore::authOutcome(const HttpRequest &request) const
{
    if (!request.hasHeader("Authorization"))
        return "none";
    const QByteArray header = request.header("Authorization");
    const qsizetype space = header.indexOf(' ');
    if (space < 0 || header.left(space) != "Bearer" || header.mid(space + 1) != m_secret.toUtf8())
        return "wrong";
    return "ok";
}

void FakeCore::recordRequest(const HttpRequest &request, const char *auth)
{
    if (m_mis.requestLog.isEmpty())
        return;
    QFile file(m_mis.requestLog);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray line = request.method + ' ' + request.target + ' ' + auth;
    if (!request.body.isEmpty()) {
        QByteArray body = request.body;
        body.replace('\\', "\\\\").replace('\n', "\\n").replace('\r', "\\r");
        line += ' ' + body;
    }
    file.write(line + '\n');
}

void FakeCore::handle(const HttpRequest &request, HttpServer::Reply reply)
{
    recordRequest(request, authOutcome(request));
    if (m_mis.slowMs > 0) {
        const int slow = m_mis.slowMs;
        reply = [this, slow, reply](HttpResponse response) {
            QTimer::singleShot(slow, Qt::PreciseTimer, this, [reply, response] { reply(response); });
        };
    }
    route(request, std::move(reply));
}

void FakeCore::route(const HttpRequest &request, HttpServer::Reply reply)
{
    if (!request.rawPath.startsWith('/')) {
        reply({ 400, { { "Content-Type", "text/plain; charset=utf-8" } }, "400 Bad Request" });
        return;
    }
    const auto decoded = goUnescape(request.rawPath, false);
    if (!decoded) {
        reply({ 400, { { "Content-Type", "text/plain; charset=utf-8" } }, "400 Bad Request" });
        return;
    }
    // The router works on the raw path when Go kept one (the path had escapes Go would not write itself,
    // such as %2F), otherwise on the decoded path.
    const QByteArray path = request.rawPath != goEscapePath(*decoded) ? request.rawPath : *decoded;

    static const QList<QByteArray> exact = { "/", "/logs", "/traffic", "/version" };
    static const QList<QByteArray> mounts = { "/configs", "/proxies", "/rules", "/connections", "/providers/proxies",
        "/providers/rules", "/script", "/profile", "/cache", "/dns" };
    QByteArray mount;
    for (const QByteArray &m : mounts) {
        if (path == m || path.startsWith(m + '/'))
            mount = m;
    }
    if (!exact.contains(path) && mount.isEmpty()) {
        reply(notFoundPage());
        return;
    }

    if (!m_secret.isEmpty()) {
        bool allowed = false;
        const QByteArray token = queryValue(request.rawQuery, "token");
        if (request.header("Upgrade") == "websocket" && !token.isEmpty())
            allowed = token == m_secret.toUtf8();
        else
            allowed = qstrcmp(authOutcome(request), "ok") == 0;
        if (!allowed) {
            reply(jsonMessage(401, "Unauthorized"));
            return;
        }
    }

    const bool get = request.method == "GET";
    if (path == "/") {
        reply(get ? HttpResponse { 200, { { "Content-Type", "application/json" } }, "{\"hello\":\"clash\"}\n" }
                  : methodNotAllowed());
        return;
    }
    if (path == "/version") {
        reply(get ? HttpResponse { 200, { { "Content-Type", "application/json" } },
                  "{\"meta\":true,\"premium\":true,\"version\":\"sing-box 1.11.4\"}\n" }
                  : methodNotAllowed());
        return;
    }
    if (mount != "/proxies") {
        reply(notFoundPage());
        return;
    }

    const QByteArray rest = path.mid(mount.size());
    if (rest.isEmpty() || rest == "/") {
        reply(get ? HttpResponse { 200, {}, proxiesJson() } : methodNotAllowed());
        return;
    }
    const QList<QByteArray> segments = rest.mid(1).split('/');
    if (segments[0].isEmpty()) {
        reply(notFoundPage());
        return;
    }
    // The name is unescaped once more; a name that does not unescape is taken as it is.
    const QByteArray nameBytes = goUnescape(segments[0], false).value_or(segments[0]);
    Outbound *outbound = find(QString::fromUtf8(nameBytes));
    if (!outbound) {
        reply(jsonMessage(404, "Resource not found"));
        return;
    }
    if (segments.size() == 1 || (segments.size() == 2 && segments[1].isEmpty())) {
        if (get)
            reply({ 200, {}, entryJson(*outbound, true) });
        else if (request.method == "PUT")
            handleSwitch(request, outbound, std::move(reply));
        else
            reply(methodNotAllowed());
        return;
    }
    if (segments.size() == 2 && segments[1] == "delay") {
        if (get)
            handleDelay(request, outbound, std::move(reply));
        else
            reply(methodNotAllowed());
        return;
    }
    reply(notFoundPage());
}

void FakeCore::handleSwitch(const HttpRequest &request, Outbound *outbound, HttpServer::Reply reply)
{
    // Like Go's json.Decoder: the first JSON value of the body counts, field names match in any case.
    std::optional<QString> name = QString();
    try {
        std::istringstream in(request.body.toStdString());
        json body;
        in >> body;
        if (body.is_object()) {
            for (const auto &[key, value] : body.items()) {
                if (QString::fromStdString(key).compare(QLatin1String("name"), Qt::CaseInsensitive) != 0)
                    continue;
                if (value.is_string())
                    name = QString::fromStdString(value.get<std::string>());
                else if (!value.is_null())
                    name.reset();
            }
        } else if (!body.is_null()) {
            name.reset();
        }
    } catch (const json::exception &) {
        name.reset();
    }
    if (!name) {
        reply(jsonMessage(400, "Body invalid"));
        return;
    }
    if (outbound->type != QLatin1String("selector")) {
        reply(jsonMessage(400, "Must be a Selector"));
        return;
    }
    if (m_mis.refuseSwitch || !outbound->members.contains(*name)) {
        reply(jsonMessage(400, "Selector update error: not found"));
        return;
    }
    outbound->selected = *name;
    reply({ 204, {}, {} });
}

void FakeCore::handleDelay(const HttpRequest &request, Outbound *outbound, HttpServer::Reply reply)
{
    const auto timeout = parseInt16(queryValue(request.rawQuery, "timeout"));
    if (!timeout) {
        reply(jsonMessage(400, "Body invalid"));
        return;
    }
    const QString historyTag = realTag(*outbound);
    DelayAnswer answer = m_mis.delays.contains(outbound->tag)
        ? m_mis.delays.value(outbound->tag)
        : m_mis.delays.value(resolveNode(outbound->tag), m_mis.defaultDelay);

    // An empty or plain-http address means the core's default test address; anything but a usable https
    // address makes the test itself fail.
    const QByteArray url = queryValue(request.rawQuery, "url");
    if (!url.isEmpty() && !url.startsWith("http://")) {
        const QUrl parsed(QString::fromUtf8(url), QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
            answer = DelayAnswer { DelayAnswer::Kind::unavailable, 0 };
    }

    int answerAfter = 0;
    HttpResponse response;
    bool success = false;
    if (*timeout <= 0) {
        response = jsonMessage(504, "Timeout");
    } else if (answer.kind == DelayAnswer::Kind::timeout) {
        response = jsonMessage(504, "Timeout");
        answerAfter = qMin(m_mis.delayAnswerMs.value_or(0), *timeout);
    } else {
        answerAfter = m_mis.delayAnswerMs.value_or(answer.kind == DelayAnswer::Kind::delay ? answer.ms : 0);
        if (answerAfter >= *timeout || (answer.kind == DelayAnswer::Kind::delay && answer.ms >= *timeout)) {
            // The test's deadline passes first.
            answerAfter = qMin(answerAfter, *timeout);
            response = jsonMessage(504, "Timeout");
        } else if (answer.kind == DelayAnswer::Kind::unavailable || answer.ms == 0) {
            // A measured delay of 0 counts as a failure too.
            response = jsonMessage(503, "An error occurred in the delay test");
        } else {
            response = { 200, { { "Content-Type", "application/json" } },
                "{\"delay\":" + QByteArray::number(answer.ms) + "}\n" };
            success = true;
        }
    }
    const int delay = answer.ms;
    auto finish = [this, reply, response, success, historyTag, delay] {
        if (success)
            m_history.insert(historyTag, { QDateTime::currentDateTimeUtc(), delay });
        else
            m_history.remove(historyTag);
        reply(response);
    };
    if (answerAfter <= 0)
        finish();
    else
        QTimer::singleShot(answerAfter, Qt::PreciseTimer, this, finish);
}

} // namespace fakecore
