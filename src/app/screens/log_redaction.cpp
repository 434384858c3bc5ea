#include "log_redaction.h"

#include "json_depth.h"

#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>

namespace varazoz {

namespace {

using nlohmann::ordered_json;

// The members of a node (an outbound or an endpoint) that say where the server is or how to get in, and the
// word each is shown as.
QString kindOfMember(const std::string &key)
{
    static const std::pair<const char *, const char *> kinds[] = {
        { "server", "server" },
        { "server_name", "server" },
        { "host", "server" },
        { "uuid", "uuid" },
        { "password", "password" },
        { "username", "password" },
        { "auth", "password" },
        { "auth_str", "password" },
        { "public_key", "key" },
        { "private_key", "key" },
        { "pre_shared_key", "key" },
        { "psk", "key" },
        { "short_id", "key" },
        { "secret", "secret" },
        { "token", "secret" },
    };
    for (const auto &[name, kind] : kinds) {
        if (key == name)
            return QLatin1String(kind);
    }
    return {};
}

// Every text under `value`, also inside arrays (a list of short ids, of hosts).
void collectTexts(const ordered_json &value, QStringList &into)
{
    if (value.is_string())
        into << QString::fromStdString(value.get<std::string>());
    else if (value.is_array())
        for (const ordered_json &item : value)
            collectTexts(item, into);
}

void collectSecrets(const ordered_json &value, bool inNode, LogRedactor &redactor)
{
    if (value.is_array()) {
        for (const ordered_json &item : value)
            collectSecrets(item, inNode, redactor);
        return;
    }
    if (!value.is_object())
        return;
    for (const auto &[key, member] : value.items()) {
        const QString kind = kindOfMember(key);
        // "secret" is the controller's anywhere; the rest only counts inside a node (a DNS server's "server"
        // or a proxy inbound's "host" are not the service's).
        if (!kind.isEmpty() && (inNode || key == "secret")) {
            QStringList texts;
            collectTexts(member, texts);
            for (const QString &text : std::as_const(texts))
                redactor.addSecret(text, kind);
        }
        collectSecrets(member, inNode || key == "outbounds" || key == "endpoints", redactor);
    }
}

// `text` with every match of `re` replaced by what `replacement` gives for it; a match it gives nothing for
// stays as it is.
QString replaceMatches(const QString &text, const QRegularExpression &re,
    const std::function<std::optional<QString>(const QRegularExpressionMatch &)> &replacement)
{
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const std::optional<QString> with = replacement(match);
        if (!with)
            continue;
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += *with;
        last = match.capturedEnd();
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

QRegularExpression pattern(const char *re, bool ignoreCase = false)
{
    QRegularExpression expression(QString::fromLatin1(re),
        ignoreCase ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
    expression.optimize();
    return expression;
}

bool hasDigit(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

struct Patterns
{
    // user:password@ in a URL
    QRegularExpression credentials = pattern(R"((?<=://)[^/\s:@\[]+:[^/\s@]+@)");
    QRegularExpression bearer = pattern(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)", true);
    // secret=..., token=..., code=... in a URL or a key=value line (a value already hidden stays)
    QRegularExpression assignment
        = pattern(R"(\b(secret|token|code|password|passwd|pwd|key|uuid|sid|short_id|auth)=([^&\s"',;\]\)\[]+))", true);
    // "password": "...", in a JSON text
    QRegularExpression jsonMember = pattern(
        R"re("(password|uuid|secret|private_key|public_key|pre_shared_key|short_id|token|code|auth_str)"\s*:\s*"[^"]*")re",
        true);
    QRegularExpression uuid = pattern(
        R"((?<![0-9A-Za-z])[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}(?![0-9A-Za-z]))");
    QRegularExpression ipv4 = pattern(R"((?<![\w.])(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?!\.?\d))");
    // A run of hex groups and colons; QHostAddress decides whether it is an address (a time of day is not).
    QRegularExpression ipv6 = pattern(R"((?<![\w:.])[0-9A-Fa-f]{0,4}(?::[0-9A-Fa-f]{0,4}){2,8}(?![\w:]))");
    QRegularExpression longHex = pattern(R"((?<![0-9A-Za-z])[0-9A-Fa-f]{16,}(?![0-9A-Za-z]))");
    QRegularExpression base64 = pattern(R"((?<![A-Za-z0-9+=_-])[A-Za-z0-9+_-]{20,}={0,2}(?![A-Za-z0-9+=_-]))");
    // The sign-in code: six hex digits standing alone, at least one of them a decimal digit or all of them
    // capitals (so that words like "decade" stay).
    QRegularExpression code = pattern(R"((?<![\w-])[0-9A-Fa-f]{6}(?![\w-]))");
};

const Patterns &patterns()
{
    static const Patterns p;
    return p;
}

} // namespace

LogRedactor::LogRedactor()
    : m_home(QDir::homePath())
{ }

void LogRedactor::addSecret(const QString &value, const QString &kind)
{
    const QString trimmed = value.trimmed();
    if (trimmed.size() < 4)
        return;
    for (const Secret &known : std::as_const(m_secrets)) {
        if (known.value.compare(trimmed, Qt::CaseInsensitive) == 0)
            return;
    }
    Secret secret { trimmed, u'[' + kind + u']' };
    const auto at = std::find_if(m_secrets.begin(), m_secrets.end(),
        [&](const Secret &other) { return other.value.size() < secret.value.size(); });
    m_secrets.insert(at, std::move(secret));
}

void LogRedactor::addConfiguration(const QByteArray &configJson)
{
    if (!jsonDepthWithin(configJson.cbegin(), configJson.cend()))
        return;
    const ordered_json document = ordered_json::parse(configJson.cbegin(), configJson.cend(), nullptr, false, true);
    if (!document.is_discarded())
        collectSecrets(document, false, *this);
}

QString LogRedactor::redact(QString text) const
{
    const Patterns &p = patterns();
    const QString home = QDir::fromNativeSeparators(m_home);
    if (home.size() > 1) {
        text.replace(home, QStringLiteral("~"));
        text.replace(QDir::toNativeSeparators(home), QStringLiteral("~"));
    }

    // The known secrets, longest first.
    for (const Secret &secret : m_secrets)
        text.replace(secret.value, secret.marker, Qt::CaseInsensitive);

    text.replace(p.credentials, QStringLiteral("[credentials]@"));
    text.replace(p.bearer, QStringLiteral("\\1 [token]"));
    text.replace(p.assignment, QStringLiteral("\\1=[hidden]"));
    text.replace(p.jsonMember, QStringLiteral("\"\\1\": \"[hidden]\""));
    text.replace(p.uuid, QStringLiteral("[uuid]"));
    text = replaceMatches(text, p.ipv4, [](const QRegularExpressionMatch &m) -> std::optional<QString> {
        for (int i = 1; i <= 4; ++i) {
            if (m.capturedView(i).toInt() > 255)
                return std::nullopt;
        }
        return QStringLiteral("[address]");
    });
    text = replaceMatches(text, p.ipv6, [](const QRegularExpressionMatch &m) -> std::optional<QString> {
        QHostAddress address;
        if (address.setAddress(m.captured()) && address.protocol() == QAbstractSocket::IPv6Protocol)
            return QStringLiteral("[address]");
        return std::nullopt;
    });
    text.replace(p.longHex, QStringLiteral("[token]"));
    text = replaceMatches(text, p.base64, [](const QRegularExpressionMatch &m) -> std::optional<QString> {
        const QStringView run = m.capturedView();
        const bool upper = std::any_of(run.begin(), run.end(), [](QChar c) { return c.isUpper(); });
        const bool lower = std::any_of(run.begin(), run.end(), [](QChar c) { return c.isLower(); });
        if (upper && lower && hasDigit(run))
            return QStringLiteral("[token]");
        return std::nullopt;
    });
    text = replaceMatches(text, p.code, [](const QRegularExpressionMatch &m) -> std::optional<QString> {
        const QStringView run = m.capturedView();
        if (hasDigit(run) || std::all_of(run.begin(), run.end(), [](QChar c) { return c.isUpper(); }))
            return QStringLiteral("[code]");
        return std::nullopt;
    });
    return text;
}

QStringList LogRedactor::redact(const QStringList &lines) const
{
    QStringList out;
    out.reserve(lines.size());
    for (const QString &line : lines)
        out << redact(line);
    return out;
}

} // namespace varazoz
