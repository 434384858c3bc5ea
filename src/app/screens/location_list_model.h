#pragma once

#include "config_provider.h"
#include "node_pings.h"
#include "subscription.h"

#include <QAbstractListModel>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>

namespace varazoz {

// The rows of the location picker: every location of the configuration, those of one country together. The
// groups come in the order their countries first appear, each group in the given order; the country is
// DisplayFormat::countryKey of the location's country text. A row carries the location's texts, the location
// itself (for the pick) and the delay of its node in the current measurement.
//
// Set up from QML, it follows its sources by itself: the locations of `config` while its last evaluation has
// loaded (none otherwise), and the delays `pings` publishes. A new delay map changes the rows whose delay
// differs, and only those.
class LocationListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(varazoz::ConfigProvider *config READ config WRITE setConfig NOTIFY sourcesChanged)
    Q_PROPERTY(varazoz::NodePings *pings READ pings WRITE setPings NOTIFY sourcesChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // The rows' node tags, top to bottom.
    Q_PROPERTY(QStringList tags READ tags NOTIFY locationsChanged)
public:
    enum Role {
        TagRole = Qt::UserRole + 1,
        CountryRole,
        CityRole,
        FlagRole,
        // The ServerLocation value, as the VPN controller takes a pick.
        LocationRole,
        // Milliseconds, -1 for a failed test, undefined while not measured.
        DelayRole,
    };

    explicit LocationListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    ConfigProvider *config() const { return m_config; }
    void setConfig(ConfigProvider *config);
    NodePings *pings() const { return m_pings; }
    void setPings(NodePings *pings);

    // The locations in the order the backend sent them; the rows show them grouped. A list equal to the
    // current one field by field leaves the rows as they are.
    void setLocations(const QList<ServerLocation> &locations);
    // Node tag -> delay, as NodePings publishes it.
    void setDelays(const QMap<QString, int> &delays);
    QStringList tags() const;

    static QList<ServerLocation> groupedByCountry(const QList<ServerLocation> &locations);

Q_SIGNALS:
    void sourcesChanged();
    void countChanged();
    void locationsChanged();

private:
    void takeLocations();
    void takeDelays();

    QPointer<ConfigProvider> m_config;
    QPointer<NodePings> m_pings;
    QList<ServerLocation> m_rows;
    QMap<QString, int> m_delays;
};

} // namespace varazoz
