#pragma once

// Text the way the real core's Go code writes and reads it: encoding/json's string quoting, net/url's
// escapes, strconv's integers and the names of Go's types in decoding errors.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace fakecore {

// A JSON string the way Go's encoding/json writes it: HTML characters and U+2028/U+2029 escaped, invalid
// UTF-8 replaced by U+FFFD, everything else raw.
QByteArray goQuote(const QByteArray &utf8);
QByteArray goQuote(const QString &text);
// A JSON array of strings, compact, each quoted as goQuote does.
QByteArray goStringList(const QStringList &items);

// Go's url unescape: "%XX" sequences; in a query "+" is a space. Nothing on a malformed escape.
std::optional<QByteArray> goUnescape(const QByteArray &in, bool query);
// Go's escape of a URL path: what a request path would look like if Go had written it.
QByteArray goEscapePath(const QByteArray &in);
// The first value of `key` in a raw query, as Go's url.Values.Get gives it.
QByteArray queryValue(const QByteArray &rawQuery, const QByteArray &key);
// strconv.ParseInt(v, 10, 16).
std::optional<int> parseInt16(const QByteArray &text);

// The Go type a JSON value decodes into when it is not an object: "array", "string", "bool", "number".
QString goTypeName(const nlohmann::ordered_json &value);

} // namespace fakecore
