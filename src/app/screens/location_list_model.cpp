/*
 * Lists server locations for QML, grouped by country, with each location's ping delay as its own
 * role. setConfig and setPings subscribe to a ConfigProvider and a NodePings, whose change signals
 * pull data in through takeLocations and takeDelays. New locations reset the model only when the
 * grouped list differs from the rows shown. New delays emit dataChanged only for rows whose delay
 * appeared, vanished or changed.
 */
#include "location_list_model.h"

#include "config_provider.h"
#include "display_format.h"
#include "node_pings.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace varazoz {

namespace {

bool sameLocations(const QList<ServerLocation> &a, const QList<ServerLocation> &b)
{
    // Equal only with the same length and sameValues holding pairwise in order, so a mere
    // reordering counts as a change.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), sameValues);
}

} // namespace

LocationListModel::LocationListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int LocationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LocationListModel::data(const QModelIndex &index, int role) const
{
    // Rejects an index from another model, a row out of range or a child index, which keeps
    // m_rows.at below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ServerLocation &location = m_rows.at(index.row());
    switch (role) {
    case TagRole:
        return location.tag();
    case Qt::DisplayRole:
    case CountryRole:
        return location.country();
    case CityRole:
        return location.city();
    case FlagRole:
        return location.flag();
    case LocationRole:
        return QVariant::fromValue(location);
    case DelayRole: {
        const auto delay = m_delays.constFind(location.tag());
        // A location with no measured delay yields an invalid QVariant, which QML sees as
        // undefined.
        return delay == m_delays.cend() ? QVariant() : QVariant(*delay);
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> LocationListModel::roleNames() const
{
    return {
        { TagRole, "tag" },
        { CountryRole, "country" },
        { CityRole, "city" },
        { FlagRole, "flag" },
        { LocationRole, "location" },
        { DelayRole, "delay" },
    };
}

QList<ServerLocation> LocationListModel::groupedByCountry(const QList<ServerLocation> &locations)
{
    QStringList keys; // in the order they first appear
    QHash<QString, QList<ServerLocation>> groups;
    for (const ServerLocation &location : locations) {
        const QString key = DisplayFormat::countryKey(location.country());
        // Keys come from countryKey, so "Germany (Frankfurt)" and "Germany (Berlin)" share the
        // group "Germany" in their input order, and groups follow the order of their first
        // members.
        auto group = groups.find(key);
        if (group == groups.end()) {
            keys << key;
            group = groups.insert(key, {});
        }
        group->append(location);
    }
    QList<ServerLocation> grouped;
    grouped.reserve(locations.size());
    for (const QString &key : std::as_const(keys))
        grouped += groups.value(key);
    return grouped;
}

void LocationListModel::setLocations(const QList<ServerLocation> &locations)
{
    QList<ServerLocation> rows = groupedByCountry(locations);
    // Unchanged rows cause no reset, so views keep their scroll position and selection.
    if (sameLocations(rows, m_rows))
        return;
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
    Q_EMIT locationsChanged();
}

void LocationListModel::setDelays(const QMap<QString, int> &delays)
{
    // The previous map is kept for comparison. For example, a row whose tag goes from 120 to 130
    // ms, or drops out of the map, gets dataChanged; tags without a row are ignored.
    const QMap<QString, int> before = std::exchange(m_delays, delays);
    for (int row = 0; row < m_rows.size(); ++row) {
        const QString &tag = m_rows.at(row).tag();
        const auto was = before.constFind(tag);
        const auto now = m_delays.constFind(tag);
        const bool wasSet = was != before.cend();
        const bool isSet = now != m_delays.cend();
        if (wasSet != isSet || (isSet && *was != *now))
            Q_EMIT dataChanged(index(row), index(row), { DelayRole });
    }
}

QStringList LocationListModel::tags() const
{
    QStringList tags;
    tags.reserve(m_rows.size());
    for (const ServerLocation &location : m_rows)
        tags << location.tag();
    return tags;
}

void LocationListModel::setConfig(ConfigProvider *config)
{
    if (config == m_config)
        return;
    // Removes every connection from the old provider, so its changes no longer replace the rows.
    if (m_config)
        disconnect(m_config, nullptr, this, nullptr);
    m_config = config;
    if (config)
        connect(config, &ConfigProvider::changed, this, &LocationListModel::takeLocations);
    // Takes the new provider's locations at once (none for a null provider) rather than waiting
    // for its next change.
    takeLocations();
    Q_EMIT sourcesChanged();
}

void LocationListModel::setPings(NodePings *pings)
{
    if (pings == m_pings)
        return;
    if (m_pings)
        disconnect(m_pings, nullptr, this, nullptr);
    m_pings = pings;
    if (pings)
        connect(pings, &NodePings::delaysChanged, this, &LocationListModel::takeDelays);
    takeDelays();
    Q_EMIT sourcesChanged();
}

void LocationListModel::takeLocations()
{
    // A refresh under way keeps the rows of the last evaluation that finished; a failed one shows none.
    const bool loaded = m_config && m_config->state() == ConfigProvider::State::Loaded && m_config->hasResult();
    setLocations(loaded ? m_config->lastResult()->locations() : QList<ServerLocation>());
}

void LocationListModel::takeDelays()
{
    // With no NodePings every delay is cleared, which notifies each row that had one.
    setDelays(m_pings ? m_pings->delayMap() : QMap<QString, int>());
}

} // namespace varazoz
