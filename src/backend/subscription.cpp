/*
 * Turns the backend's subscription and location objects into Subscription and ServerLocation
 * records, and writes a subscription back in a cache form that fromJson reads again. An expiry
 * arrives either as an epoch integer, read as seconds or milliseconds by its size, or as ISO 8601
 * text. Both paths end in the same check that the year lies from 1 to 9999. Traffic values must be
 * integers when present, while an unreadable expiry only becomes no expiry. ConfigResult collects
 * the node addresses of a tunnel configuration and lists its locations for QML.
 */
#include "subscription.h"

#include "backend_exception.h"
#include "json_helpers.h"
#include "qt_compat.h"

#include <QRegularExpression>

namespace varazoz {

using nlohmann::ordered_json;

namespace {

// Integers below this are seconds since the epoch, from it on milliseconds.
constexpr qint64 kMillisecondsThreshold = 2000000001;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the range that ISO 8601 text (and the cache) can hold.
constexpr qint64 kFirstSecond = -62135596800;
constexpr qint64 kLastSecond = 253402300799;
constexpr qint64 kMillisecondsPerDay = 86400000;

bool inWritableRange(const QDateTime &time)
{
    return time.isValid() && time.date().year() >= 1 && time.date().year() <= 9999;
}

std::optional<QDateTime> fromEpochNumber(qint64 value)
{
    qint64 milliseconds = 0;
    // 1700000000 is below the threshold and is read as seconds; 1700000000000 is read as
    // milliseconds. Negative numbers always take the seconds path.
    if (value < kMillisecondsThreshold) {
        // Checking the range before multiplying by 1000 keeps the product well inside qint64.
        if (value < kFirstSecond || value > kLastSecond)
            return std::nullopt;
        milliseconds = value * 1000;
    } else {
        // The largest accepted value is 253402300799999, the last millisecond of year 9999 in UTC.
        if (value > kLastSecond * 1000 + 999)
            return std::nullopt;
        milliseconds = value;
    }
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(milliseconds); // local time
    // The conversion to local time can move an edge value into year 0 or 10000, so the converted
    // value is checked again.
    return inWritableRange(time) ? std::optional(time) : std::nullopt;
}

std::optional<QDateTime> readExpiry(const ordered_json &object)
{
    // The first key present decides: if its value cannot be read, the result is no expiry, and
    // later keys are not tried.
    for (const char *key : { "expires_at", "expire", "expiry" }) {
        const ordered_json *value = presentMember(object, key);
        if (!value)
            continue;
        // An integer is taken as an epoch time; any other value is parsed as ISO 8601 text through
        // its text form.
        if (value->is_number_integer()) {
            if (const std::optional<qint64> number = strictInteger(*value))
                return fromEpochNumber(*number);
            return std::nullopt; // an integer beyond any representable time
        }
        return Subscription::parseIso8601(jsonTextForm(*value));
    }
    return std::nullopt;
}

std::optional<qint64> readTraffic(const ordered_json &object, const char *key)
{
    const ordered_json *value = presentMember(object, key);
    if (!value)
        return std::nullopt;
    if (const std::optional<qint64> number = strictInteger(*value))
        return number;
    // Unlike an unreadable expiry, a present traffic value that is not an integer rejects the
    // whole subscription.
    throw MalformedAnswerException(
        QStringLiteral("subscription: \"%1\" is not an integer").arg(QLatin1String(key)));
}

} // namespace

std::optional<QDateTime> Subscription::parseIso8601(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)"));
    // Surrounding blanks are ignored. Groups 1–3 are the date; 4–7 are the hour, minute, second
    // and fraction; 8 is a "Z"; 9–11 are the sign, hours and minutes of an offset.
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int milliseconds = 0;
    if (match.hasCaptured(7))
        milliseconds = match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time = match.hasCaptured(4)
        ? QTime(match.captured(4).toInt(), match.captured(5).toInt(),
              match.hasCaptured(6) ? match.captured(6).toInt() : 0, milliseconds)
        : QTime(0, 0);
    // Out-of-range fields such as month 13 or hour 24 make the QDate or QTime invalid and give
    // nothing; year 0000 is refused too.
    if (!date.isValid() || !time.isValid() || date.year() < 1)
        return std::nullopt;

    QDateTime result;
    if (match.hasCaptured(8)) {
        result = compat::utcDateTime(date, time);
    } else if (match.hasCaptured(9)) {
        const int hours = match.captured(10).toInt();
        const int minutes = match.hasCaptured(11) ? match.captured(11).toInt() : 0;
        // Offsets are limited to 18 hours; "+0530" becomes 5 × 3600 + 30 × 60 = 19800 seconds
        // east.
        if (hours > 18 || minutes > 59)
            return std::nullopt;
        const int sign = match.captured(9) == QLatin1String("-") ? -1 : 1;
        result = compat::offsetDateTime(date, time, sign * (hours * 3600 + minutes * 60));
    } else {
        result = QDateTime(date, time);
    }
    return inWritableRange(result) ? std::optional(result) : std::nullopt;
}

Subscription Subscription::fromJson(const ordered_json &object)
{
    if (!object.is_object())
        throw MalformedAnswerException(QStringLiteral("the subscription is not a JSON object"));

    bool active = false;
    const auto activeIt = object.find("active");
    // A boolean "active" that is true wins. In every other case, including "active": false, the
    // "status" text decides, so {"active": false, "status": "active"} counts as active.
    if (activeIt != object.end() && activeIt->is_boolean() && activeIt->get<bool>()) {
        active = true;
    } else {
        const auto statusIt = object.find("status");
        active = statusIt != object.end() && statusIt->is_string() && statusIt->get_ref<const std::string &>() == "active";
    }

    QString plan;
    for (const char *key : { "plan", "tariff" }) {
        // The first of "plan" and "tariff" that is present gives the plan; with neither, it stays
        // empty.
        if (const ordered_json *value = presentMember(object, key)) {
            plan = jsonTextForm(*value);
            break;
        }
    }

    return Subscription(active, readExpiry(object), plan, readTraffic(object, "used_traffic"),
        readTraffic(object, "total_traffic"));
}

ordered_json Subscription::toJson() const
{
    ordered_json json = ordered_json::object();
    json["active"] = m_active;
    if (m_expiresAt) {
        const QDateTime &time = *m_expiresAt;
        const QString format = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
        // Local times keep their wall-clock form; any other zone is written as UTC.
        const QString text = time.timeSpec() == Qt::LocalTime ? time.toString(format)
                                                               : time.toUTC().toString(format) + QLatin1Char('Z');
        // An offset time comes back from fromJson as UTC: the same instant, with its offset lost.
        json["expires_at"] = text.toStdString();
    } else {
        // Absent values are written as JSON null, so the cached object always has all five
        // members.
        json["expires_at"] = nullptr;
    }
    json["plan"] = m_plan.toStdString();
    json["used_traffic"] = m_usedTraffic ? ordered_json(*m_usedTraffic) : ordered_json(nullptr);
    json["total_traffic"] = m_totalTraffic ? ordered_json(*m_totalTraffic) : ordered_json(nullptr);
    return json;
}

bool Subscription::isExpired(const QDateTime &now) const
{
    // The comparison is strict: an expiry exactly at `now` has not yet expired.
    return m_expiresAt && *m_expiresAt < now;
}

std::optional<qint64> Subscription::daysLeft(const QDateTime &now) const
{
    if (!m_expiresAt)
        return std::nullopt;
    // Integer division truncates toward zero: 36 hours ahead is 1, 12 hours past is 0, 36 hours past is -1.
    return now.msecsTo(*m_expiresAt) / kMillisecondsPerDay;
}

QVariant Subscription::daysLeftValue() const
{
    const std::optional<qint64> days = daysLeft();
    // A null QVariant stands for "no end" in QML.
    return days ? QVariant(*days) : QVariant();
}

ServerLocation ServerLocation::fromJson(const ordered_json &object)
{
    if (!object.is_object())
        throw MalformedAnswerException(QStringLiteral("a location is not a JSON object"));
    const auto text = [&object](const char *key, const QString &fallback) {
        const ordered_json *value = presentMember(object, key);
        return value ? jsonTextForm(*value) : fallback;
    };
    return ServerLocation(text("tag", QString()), text("country", QString()), text("city", QString()),
        text("flag", kDefaultFlag));
}

QSet<QString> ConfigResult::nodeAddressesOf(const ordered_json &config)
{
    QSet<QString> addresses;
    if (!config.is_object())
        return addresses;
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array())
        return addresses;
    for (const ordered_json &outbound : *outbounds) {
        // Entries that are not objects and outbounds of another type are skipped, not refused;
        // equal addresses collapse in the set.
        if (!outbound.is_object())
            continue;
        const auto type = outbound.find("type");
        if (type == outbound.end() || !type->is_string() || type->get_ref<const std::string &>() != "vless")
            continue;
        const auto server = outbound.find("server");
        if (server == outbound.end() || server->is_null())
            continue;
        addresses.insert(jsonTextForm(*server));
    }
    return addresses;
}

QVariantList ConfigResult::locationList() const
{
    QVariantList list;
    list.reserve(m_locations.size());
    for (const ServerLocation &location : m_locations)
        list.append(QVariant::fromValue(location));
    return list;
}

} // namespace varazoz
