/*
 * Small JSON helpers over ordered_json: dumps that never throw, member lookup that treats null as
 * absent, a truncating and an exact integer conversion, and parsing that rejects over-deep nesting
 * first.
 */
#include "json_helpers.h"

#include "json_depth.h"

#include <cmath>
#include <limits>

namespace varazoz {

using nlohmann::ordered_json;

QString jsonDump(const ordered_json &value)
{
    // The replace handler substitutes invalid UTF-8 in strings instead of throwing, and an indent
    // of -1 gives compact output.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString jsonTextForm(const ordered_json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    return jsonDump(value);
}

const ordered_json *presentMember(const ordered_json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    // A member set to null is treated as absent, so callers see null and missing alike.
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<qint64> truncatedInteger(const ordered_json &value)
{
    constexpr qint64 maxValue = std::numeric_limits<qint64>::max();
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Values above qint64's maximum clamp to it: 18446744073709551615 becomes
        // 9223372036854775807.
        return number > std::uint64_t(maxValue) ? maxValue : qint64(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // Truncation comes first, so 59.9 gives 59 and -2.7 gives -2; the bounds are 2^63 as a
        // double, and infinities clamp the same way.
        const double number = std::trunc(value.get<double>());
        if (std::isnan(number))
            return std::nullopt;
        if (number >= 9.2233720368547758e18)
            return maxValue;
        if (number <= -9.2233720368547758e18)
            return minValue;
        return qint64(number);
    }
    return std::nullopt;
}

std::optional<qint64> strictInteger(const ordered_json &value)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

ordered_json parseJsonBytes(const QByteArray &utf8)
{
    // Depth is checked on the raw bytes before the recursive parser runs; passing false makes
    // parse return a discarded value instead of throwing.
    if (!jsonDepthWithin(utf8.constBegin(), utf8.constEnd()))
        return ordered_json(ordered_json::value_t::discarded);
    return ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
}

ordered_json parseJson(const QString &text)
{
    return parseJsonBytes(text.toUtf8());
}

} // namespace varazoz
