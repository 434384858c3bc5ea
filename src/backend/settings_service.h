#pragma once

#include "app_settings.h"

#include <qcoro/qcorotask.h>

namespace varazoz {

// The user's settings in the preferences store (QSettings). It holds nothing: every operation opens the
// process-wide store anew. Values are read strictly: a value of the wrong type under a setting key makes
// `load()` fail with SettingsException. Failures of the store pass to the caller unchanged.
class SettingsService
{
public:
    static constexpr const char *kAutoConnectKey = "setting_auto_connect";
    static constexpr const char *kKillSwitchKey = "setting_kill_switch";
    static constexpr const char *kExcludedAppsKey = "setting_excluded_apps";
    static constexpr const char *kNotificationsKey = "setting_notifications";

    // Absent keys give their defaults; the excluded-apps list becomes a set.
    QCoro::Task<AppSettings> load();
    // Completes once the value is written to disk.
    QCoro::Task<> setAutoConnect(bool value);
    // The applications kept outside the tunnel, as a list in sorted order (none: the key goes). Completes
    // once the value is written to disk.
    QCoro::Task<> setExcludedApps(QSet<QString> apps);
    QCoro::Task<> setNotifications(bool value);

private:
    static void writeBool(const char *key, bool value);
};

} // namespace varazoz
