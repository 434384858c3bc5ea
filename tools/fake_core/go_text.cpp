/*
 * Reproduces how Go's standard library writes and reads text, so the controller's answers and
 * routing match the real core byte for byte: JSON string quoting, URL path escaping and
 * unescaping, query lookup and 16-bit integer parsing. route() compares goUnescape with
 * goEscapePath to choose between a raw and a decoded path. handleDelay reads its parameters with
 * queryValue and parseInt16.
 */
#include "go_text.h"

#include <QByteArrayView>

#include <nlohmann/json.hpp>

namespace fakecore {

namespace {

// Accepts upper and lower case; -1 marks a non-hex character.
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

} // namespace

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
        // Lead bytes 0xC0, 0xC1, 0xF5 and above, and stray continuation bytes leave len at 0 and
        // so count as invalid. The 0xC2 bound also rules out overlong two-byte forms.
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
        // Rejects overlong three- and four-byte forms, UTF-16 surrogates and code points past
        // U+10FFFF.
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

// A compact JSON array of quoted strings; an empty list gives "[]".
QByteArray goStringList(const QStringList &items)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += goQuote(items[i]);
    }
    return out + ']';
}

// Go's url unescape: "%XX" sequences; in a query "+" is a space. Nothing on a malformed escape.
std::optional<QByteArray> goUnescape(const QByteArray &in, bool query)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            // A '%' needs two more bytes, so "%4" at the end fails while "%41" gives "A". The
            // decoded bytes may include '/' or NUL.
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
    // Uppercase hex. Bytes outside the kept set are escaped one by one, so a space becomes %20 and
    // "é" (C3 A9) becomes %C3%A9.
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
    // Pairs containing ';' are skipped whole, as are pairs whose key or value fails to unescape.
    // The first match wins, so "timeout=5&timeout=7" gives "5", and "url=a+b" gives "a b". A
    // missing key gives the same empty result as an empty value.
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
        // Stopping just past 32768 keeps long digit strings from overflowing, while still letting
        // "-32768" through. The range check below then rejects "+32768".
        if (value > 32768)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < -32768 || value > 32767)
        return std::nullopt;
    return int(value);
}

// Go's name for a JSON value's kind: arrays, strings and booleans by name, and anything else as
// "number".
QString goTypeName(const nlohmann::ordered_json &value)
{
    if (value.is_array())
        return QStringLiteral("array");
    if (value.is_string())
        return QStringLiteral("string");
    if (value.is_boolean())
        return QStringLiteral("bool");
    return QStringLiteral("number");
}

} // namespace fakecore
