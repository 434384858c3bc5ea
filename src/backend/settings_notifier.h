#pragma once

#include "app_settings.h"
#include "settings_service.h"

#include <QObject>

#include <qcoro/qcorotask.h>

namespace varazoz {

// The state holder of the user's settings. It starts with the default record and loads the stored one
// without being waited for; a failing load keeps the default. Every assignment notifies, even of an equal
// record.
class SettingsNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(varazoz::AppSettings settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(bool autoConnect READ autoConnect NOTIFY settingsChanged)
    Q_PROPERTY(bool killSwitch READ killSwitch NOTIFY settingsChanged)
    // Absolute paths in native separators, sorted.
    Q_PROPERTY(QStringList excludedApps READ excludedApps NOTIFY settingsChanged)
    Q_PROPERTY(bool notifications READ notifications NOTIFY settingsChanged)
public:
    explicit SettingsNotifier(SettingsService *service, QObject *parent = nullptr);

    const AppSettings &settings() const { return m_settings; }
    bool autoConnect() const { return m_settings.autoConnect(); }
    bool killSwitch() const { return m_settings.killSwitch(); }
    QStringList excludedApps() const { return m_settings.excludedAppList(); }
    bool notifications() const { return m_settings.notifications(); }
    // The first load has finished, successfully or not.
    bool isLoaded() const { return m_loaded; }

    // Writes the value, then publishes it. A failed write changes nothing and reaches the caller.
    QCoro::Task<> setAutoConnect(bool value);
    // For QML: as setAutoConnect; a failure is reported through writeFailed.
    Q_INVOKABLE void requestAutoConnect(bool value);
    // The same for the tray's notifications.
    QCoro::Task<> setNotifications(bool value);
    Q_INVOKABLE void requestNotifications(bool value);

    // Writes the set of applications kept outside the tunnel, then publishes it and emits
    // excludedAppsChanged. A failed write changes nothing and reaches the caller.
    QCoro::Task<> setExcludedApps(QSet<QString> apps);
    // Puts `path` on the list as it is given; false, and nothing changes, when it is listed already. A failed
    // write is reported through writeFailed.
    bool addExcludedApp(const QString &path);
    // For QML: takes `path` off the list (as listed in excludedApps); a path not listed changes nothing.
    Q_INVOKABLE void removeExcludedApp(const QString &path);

Q_SIGNALS:
    void settingsChanged();
    void loadFinished(bool ok);
    void writeFailed(const QString &message);
    // The stored set of applications outside the tunnel changed (after settingsChanged).
    void excludedAppsChanged();

private:
    QCoro::Task<> load();
    void publish(AppSettings settings);
    void requestExcludedApps(QSet<QString> apps);
    // Starts `write` without waiting for it; a failure is reported through writeFailed.
    void startWrite(QCoro::Task<> write);

    SettingsService *m_service;
    AppSettings m_settings;
    bool m_loaded = false;
};

} // namespace varazoz
