#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace varazoz {

// The text form of a JSON value: a string as it is, anything else as its compact JSON encoding (a number
// becomes its decimal text: 123456, 59.9).
QString jsonTextForm(const nlohmann::ordered_json &value);

// The member `key` of `object` when it is present and not null.
const nlohmann::ordered_json *presentMember(const nlohmann::ordered_json &object, const char *key);

// A JSON number truncated toward zero and clamped to the range of qint64; nothing for any other value.
std::optional<qint64> truncatedInteger(const nlohmann::ordered_json &value);

// A JSON integer that fits in qint64; nothing for any other value (a float, a string, an integer too large).
std::optional<qint64> strictInteger(const nlohmann::ordered_json &value);

// Compact JSON text, never throwing (invalid UTF-8 in strings is replaced).
QString jsonDump(const nlohmann::ordered_json &value);

// Parses UTF-8 text; a discarded value when it is not JSON or nests deeper than kMaxJsonDepth. Never throws.
nlohmann::ordered_json parseJson(const QString &text);
nlohmann::ordered_json parseJsonBytes(const QByteArray &utf8);

} // namespace varazoz
