/*
 * Turns a JSON script into per-path queues of rules and hands out one rule per incoming request.
 * parse checks the whole document before returning, so a single bad field rejects the whole script
 * and no part of it is kept. parseRule checks each field of one rule, and readInt enforces the
 * numeric ranges. take consumes a path's queue, merge overlays one book onto another path by path,
 * and applyTo folds the taken rule into the demo answer that the caller passes in.
 */
#include "script_book.h"

namespace varazoz::fake {

using nlohmann::ordered_json;

namespace {

// The range is compared on long long before converting, so 5000000000 is out of range rather than
// wrapped; a float such as 200.0 is not an integer and fails.
std::optional<int> readInt(const ordered_json &rule, const char *key, int min, int max, QString *error)
{
    const auto &value = rule.at(key);
    if (!value.is_number_integer() || value.get<long long>() < min || value.get<long long>() > max) {
        *error = QStringLiteral("\"%1\" must be an integer from %2 to %3").arg(QLatin1String(key)).arg(min).arg(max);
        return std::nullopt;
    }
    return value.get<int>();
}

std::optional<ScriptRule> parseRule(const ordered_json &rule, QString *error)
{
    if (!rule.is_object()) {
        *error = QStringLiteral("a rule must be a JSON object");
        return std::nullopt;
    }
    ScriptRule parsed;
    // Keys are visited in document order, which ordered_json keeps, so with both "body" and
    // "body_base64" given the error is raised on whichever comes second.
    for (const auto &[key, value] : rule.items()) {
        if (key == "status") {
            parsed.status = readInt(rule, "status", 100, 599, error);
            if (!parsed.status)
                return std::nullopt;
        } else if (key == "body") {
            if (parsed.body) {
                *error = QStringLiteral("give either \"body\" or \"body_base64\"");
                return std::nullopt;
            }
            // A string body is sent as its raw characters; any other JSON value, e.g. {"ok":true},
            // is stored as the text that dumpJson produces.
            parsed.body = value.is_string() ? QByteArray::fromStdString(value.get<std::string>()) : dumpJson(value);
        } else if (key == "body_base64") {
            // A non-string value is turned into a failed decode so it gets the base64 error;
            // AbortOnBase64DecodingErrors makes any stray character fail instead of being skipped.
            const auto decoded = value.is_string()
                ? QByteArray::fromBase64Encoding(
                    QByteArray::fromStdString(value.get<std::string>()), QByteArray::AbortOnBase64DecodingErrors)
                : QByteArray::FromBase64Result { {}, QByteArray::Base64DecodingStatus::IllegalCharacter };
            if (!decoded || parsed.body) {
                *error = parsed.body ? QStringLiteral("give either \"body\" or \"body_base64\"")
                                     : QStringLiteral("\"body_base64\" must be base64 text");
                return std::nullopt;
            }
            parsed.body = *decoded;
        } else if (key == "content_type") {
            if (!value.is_string() && !value.is_null()) {
                *error = QStringLiteral("\"content_type\" must be a text or null");
                return std::nullopt;
            }
            // null leaves contentType set but empty, which means no Content-Type is sent.
            parsed.contentType = value.is_string() ? QByteArray::fromStdString(value.get<std::string>()) : QByteArray();
        } else if (key == "headers") {
            if (!value.is_object()) {
                *error = QStringLiteral("\"headers\" must be an object of texts");
                return std::nullopt;
            }
            for (const auto &[name, text] : value.items()) {
                const QByteArray headerName = QByteArray::fromStdString(name);
                // A colon or newline in a name, or a newline in a value, is refused because it
                // would break the header line.
                if (!text.is_string() || headerName.isEmpty() || headerName.contains(':') || headerName.contains('\n')
                    || QByteArray::fromStdString(text.get<std::string>()).contains('\n')) {
                    *error = QStringLiteral("\"headers\" must be an object of texts");
                    return std::nullopt;
                }
                parsed.headers.append({ headerName, QByteArray::fromStdString(text.get<std::string>()) });
            }
        } else if (key == "delay_ms") {
            const auto delay = readInt(rule, "delay_ms", 0, 3'600'000, error);
            if (!delay)
                return std::nullopt;
            parsed.delayMs = *delay;
        } else if (key == "trickle_ms") {
            const auto trickle = readInt(rule, "trickle_ms", 1, 60'000, error);
            if (!trickle)
                return std::nullopt;
            parsed.trickleMs = *trickle;
        } else if (key == "no_answer" || key == "drop") {
            if (!value.is_boolean()) {
                *error = QStringLiteral("\"%1\" must be true or false").arg(QString::fromStdString(key));
                return std::nullopt;
            }
            (key == "drop" ? parsed.drop : parsed.noAnswer) = value.get<bool>();
        } else if (key == "times") {
            parsed.times = readInt(rule, "times", 1, 1'000'000, error);
            if (!parsed.times)
                return std::nullopt;
        } else {
            *error = QStringLiteral("unknown rule field \"%1\"").arg(QString::fromStdString(key));
            return std::nullopt;
        }
    }
    // Checked only after the loop, since the two keys may appear in either order.
    if (parsed.drop && parsed.noAnswer) {
        *error = QStringLiteral("\"drop\" and \"no_answer\" exclude each other");
        return std::nullopt;
    }
    return parsed;
}

} // namespace

// {"status":503} on a demo answer gives 503, an empty body, no content type and no demo headers;
// {"delay_ms":500} keeps the demo status, body and headers. delayMs and trickleMs are always
// copied, so a rule without them sets both to zero.
Answer ScriptRule::applyTo(Answer demo) const
{
    if (status || body) {
        demo.status = status.value_or(200);
        demo.body = body.value_or(QByteArray());
        // A status without a body clears the content type, so a plain {"status":204} sends none.
        demo.contentType = body ? QByteArray("application/json") : QByteArray();
        demo.headers.clear();
    }
    if (contentType)
        demo.contentType = *contentType;
    demo.headers += headers;
    demo.delayMs = delayMs;
    demo.trickleMs = trickleMs;
    if (drop)
        demo.action = Answer::Action::Drop;
    else if (noAnswer)
        demo.action = Answer::Action::NoAnswer;
    return demo;
}

std::optional<ScriptBook> ScriptBook::parse(const ordered_json &document, QString *error)
{
    if (!document.is_object()) {
        *error = QStringLiteral("a script is a JSON object keyed by path");
        return std::nullopt;
    }
    ScriptBook book;
    for (const auto &[key, value] : document.items()) {
        const QString path = QString::fromStdString(key);
        // Paths under /__control are refused, so a script cannot take them over.
        if (!path.startsWith(u'/') || path.startsWith(u"/__control")) {
            *error = QStringLiteral("\"%1\" is not a scriptable path").arg(path);
            return std::nullopt;
        }
        std::deque<ScriptRule> queue;
        // A single rule object is wrapped in a one-element array, so "/x": {...} and "/x": [{...}]
        // read the same.
        const ordered_json rules = value.is_array() ? value : ordered_json::array({ value });
        for (std::size_t i = 0; i < rules.size(); ++i) {
            QString ruleError;
            auto rule = parseRule(rules[i], &ruleError);
            if (!rule) {
                *error = QStringLiteral("%1: %2").arg(path, ruleError);
                return std::nullopt;
            }
            // A rule without "times" is never popped by take, so one placed earlier in the list
            // would hide every rule after it.
            if (!rule->times && i + 1 < rules.size()) {
                *error = QStringLiteral("%1: only the last rule may leave out \"times\"").arg(path);
                return std::nullopt;
            }
            queue.push_back(std::move(*rule));
        }
        book.m_rules[path] = std::move(queue);
    }
    return book;
}

void ScriptBook::merge(const ScriptBook &other)
{
    // Whole queues are replaced, not appended, so the counts already used on such a path in this
    // book are lost.
    for (const auto &[path, queue] : other.m_rules)
        m_rules[path] = queue;
}

std::optional<ScriptRule> ScriptBook::take(const QString &path)
{
    const auto found = m_rules.find(path);
    if (found == m_rules.end() || found->second.empty())
        return std::nullopt;
    auto &queue = found->second;
    // A copy is taken before the count drops: with "times": 2 the first take returns times 2 and
    // leaves 1, and the second returns 1 and pops the rule; a rule without a count is returned on
    // every call.
    ScriptRule rule = queue.front();
    if (rule.times) {
        if (--*queue.front().times == 0)
            queue.pop_front();
    }
    return rule;
}

} // namespace varazoz::fake
