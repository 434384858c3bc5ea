#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <nlohmann/json.hpp>

#include <optional>

namespace varazoz {

// The user's subscription as the backend describes it. An immutable record.
class Subscription
{
    Q_GADGET
    Q_PROPERTY(bool active READ active CONSTANT)
    Q_PROPERTY(bool hasExpiry READ hasExpiry CONSTANT)
    Q_PROPERTY(QDateTime expiresAt READ expiresAtOrInvalid CONSTANT)
    Q_PROPERTY(QString plan READ plan CONSTANT)
    Q_PROPERTY(QVariant usedTraffic READ usedTrafficValue CONSTANT)
    Q_PROPERTY(QVariant totalTraffic READ totalTrafficValue CONSTANT)
    Q_PROPERTY(bool isExpired READ isExpiredNow CONSTANT)
    Q_PROPERTY(QVariant daysLeft READ daysLeftValue CONSTANT)
public:
    Subscription() = default;
    Subscription(bool active, std::optional<QDateTime> expiresAt, QString plan, std::optional<qint64> usedTraffic,
        std::optional<qint64> totalTraffic)
        : m_active(active)
        , m_expiresAt(std::move(expiresAt))
        , m_plan(std::move(plan))
        , m_usedTraffic(usedTraffic)
        , m_totalTraffic(totalTraffic)
    {
    }

    // Reads the backend's form and the cached form (toJson). Fails with MalformedAnswerException when
    // `object` is not an object or a traffic value is present but not an integer.
    static Subscription fromJson(const nlohmann::ordered_json &object);
    // {"active", "expires_at" (ISO 8601 with milliseconds, "Z" for UTC, no zone for local time; or null),
    // "plan", "used_traffic", "total_traffic"}.
    nlohmann::ordered_json toJson() const;

    // An ISO 8601 extended date ("2025-01-31") or date-time ("2025-01-31T10:00", seconds and fractions
    // optional, "T" or a blank) with an optional zone ("Z", "+03:00", "+0300", "+03"). Without a zone the
    // time is local. Nothing for any other text or a date outside the years 1 to 9999.
    static std::optional<QDateTime> parseIso8601(const QString &text);

    bool active() const { return m_active; }
    const std::optional<QDateTime> &expiresAt() const { return m_expiresAt; }
    const QString &plan() const { return m_plan; }
    std::optional<qint64> usedTraffic() const { return m_usedTraffic; }
    std::optional<qint64> totalTraffic() const { return m_totalTraffic; }

    // A subscription without an end never expires.
    bool isExpired(const QDateTime &now = QDateTime::currentDateTime()) const;
    // Whole days from now to the end, truncated toward zero; nothing without an end.
    std::optional<qint64> daysLeft(const QDateTime &now = QDateTime::currentDateTime()) const;

    bool hasExpiry() const { return m_expiresAt.has_value(); }
    QDateTime expiresAtOrInvalid() const { return m_expiresAt.value_or(QDateTime()); }
    QVariant usedTrafficValue() const { return m_usedTraffic ? QVariant(*m_usedTraffic) : QVariant(); }
    QVariant totalTrafficValue() const { return m_totalTraffic ? QVariant(*m_totalTraffic) : QVariant(); }
    bool isExpiredNow() const { return isExpired(); }
    QVariant daysLeftValue() const;

private:
    bool m_active = false;
    std::optional<QDateTime> m_expiresAt;
    QString m_plan;
    std::optional<qint64> m_usedTraffic;
    std::optional<qint64> m_totalTraffic;
};

// One location offered for selection. Locations are compared by `tag` wherever they are compared; the
// record has no equality of its own.
class ServerLocation
{
    Q_GADGET
    Q_PROPERTY(QString tag READ tag CONSTANT)
    Q_PROPERTY(QString country READ country CONSTANT)
    Q_PROPERTY(QString city READ city CONSTANT)
    Q_PROPERTY(QString flag READ flag CONSTANT)
public:
    static inline const QString kDefaultFlag = QStringLiteral("🌐");

    ServerLocation() = default;
    ServerLocation(QString tag, QString country, QString city, QString flag = kDefaultFlag)
        : m_tag(std::move(tag))
        , m_country(std::move(country))
        , m_city(std::move(city))
        , m_flag(std::move(flag))
    {
    }

    // Each present value in its text form; absent or null: empty texts and the "🌐" flag. Fails with
    // MalformedAnswerException when `object` is not an object.
    static ServerLocation fromJson(const nlohmann::ordered_json &object);
    // The stand-in for a tag that no list holds: tag and country set to it, no city, the "🌐" flag.
    static ServerLocation placeholder(const QString &tag) { return ServerLocation(tag, tag, QString()); }

    const QString &tag() const { return m_tag; }
    const QString &country() const { return m_country; }
    const QString &city() const { return m_city; }
    const QString &flag() const { return m_flag; }

    bool operator==(const ServerLocation &) const = delete;

private:
    QString m_tag;
    QString m_country;
    QString m_city;
    QString m_flag = kDefaultFlag;
};

// Whether two locations hold the same tag, country, city and flag (the type has no ==: its values compare by
// identity).
inline bool sameValues(const ServerLocation &a, const ServerLocation &b)
{
    return a.tag() == b.tag() && a.country() == b.country() && a.city() == b.city() && a.flag() == b.flag();
}

// One configuration fetch: the tunnel configuration (JSON text), the subscription, the locations in the
// order of the answer (empty for a result served from the cache), and the addresses of the configuration's
// nodes, read once when the result is made.
class ConfigResult
{
    Q_GADGET
    Q_PROPERTY(varazoz::Subscription subscription READ subscription CONSTANT)
    Q_PROPERTY(QVariantList locations READ locationList CONSTANT)
public:
    ConfigResult() = default;
    ConfigResult(
        QString config, Subscription subscription, QList<ServerLocation> locations, QSet<QString> nodeAddresses)
        : m_config(std::move(config))
        , m_subscription(std::move(subscription))
        , m_locations(std::move(locations))
        , m_nodeAddresses(std::move(nodeAddresses))
    {
    }

    // The "server" of every top-level "outbounds" entry that is an object of "type" exactly "vless": a text
    // as it is, another value (not null) as its JSON text. Empty for a value that is not an object or has no
    // list of outbounds.
    static QSet<QString> nodeAddressesOf(const nlohmann::ordered_json &config);

    const QString &config() const { return m_config; }
    const Subscription &subscription() const { return m_subscription; }
    const QList<ServerLocation> &locations() const { return m_locations; }
    // nodeAddressesOf(the configuration): what the connection check compares the exit address with.
    const QSet<QString> &nodeAddresses() const { return m_nodeAddresses; }
    // The locations as a list of ServerLocation values, for QML.
    QVariantList locationList() const;

private:
    QString m_config;
    Subscription m_subscription;
    QList<ServerLocation> m_locations;
    QSet<QString> m_nodeAddresses;
};

} // namespace varazoz

Q_DECLARE_METATYPE(varazoz::Subscription)
Q_DECLARE_METATYPE(varazoz::ServerLocation)
Q_DECLARE_METATYPE(varazoz::ConfigResult)
