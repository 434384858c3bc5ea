#pragma once

#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace varazoz {

// The user's settings. An immutable record; the default is everything off and no excluded applications, but
// the tray's notifications, which are on.
class AppSettings
{
    Q_GADGET
    Q_PROPERTY(bool autoConnect READ autoConnect CONSTANT)
    Q_PROPERTY(bool killSwitch READ killSwitch CONSTANT)
    Q_PROPERTY(QStringList excludedApps READ excludedAppList CONSTANT)
    Q_PROPERTY(bool notifications READ notifications CONSTANT)
public:
    AppSettings() = default;
    AppSettings(bool autoConnect, bool killSwitch, QSet<QString> excludedApps, bool notifications = true)
        : m_autoConnect(autoConnect)
        , m_killSwitch(killSwitch)
        , m_excludedApps(std::move(excludedApps))
        , m_notifications(notifications)
    {
    }

    bool autoConnect() const { return m_autoConnect; }
    bool killSwitch() const { return m_killSwitch; }
    const QSet<QString> &excludedApps() const { return m_excludedApps; }
    // Whether the tray tells about the connection and the free hour with the system's notifications.
    bool notifications() const { return m_notifications; }
    // The set in a stable (sorted) order, for display.
    QStringList excludedAppList() const
    {
        QStringList list(m_excludedApps.cbegin(), m_excludedApps.cend());
        std::sort(list.begin(), list.end());
        return list;
    }

    struct Changes
    {
        std::optional<bool> autoConnect;
        std::optional<bool> killSwitch;
        std::optional<QSet<QString>> excludedApps;
        std::optional<bool> notifications;
    };
    // Each field not given keeps its value.
    [[nodiscard]] AppSettings copyWith(Changes changes) const
    {
        return AppSettings(changes.autoConnect.value_or(m_autoConnect), changes.killSwitch.value_or(m_killSwitch),
            changes.excludedApps ? std::move(*changes.excludedApps) : m_excludedApps,
            changes.notifications.value_or(m_notifications));
    }

    bool operator==(const AppSettings &) const = default;

private:
    bool m_autoConnect = false;
    bool m_killSwitch = false;
    QSet<QString> m_excludedApps;
    bool m_notifications = true;
};

} // namespace varazoz

Q_DECLARE_METATYPE(varazoz::AppSettings)
