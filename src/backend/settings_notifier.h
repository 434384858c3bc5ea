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
public:
    explicit SettingsNotifier(SettingsService *service, QObject *parent = nullptr);

    const AppSettings &settings() const { return m_settings; }
    bool autoConnect() const { return m_settings.autoConnect(); }
    bool killSwitch() const { return m_settings.killSwitch(); }
    // The first load has finished, successfully or not.
    bool isLoaded() const { return m_loaded; }

    // Writes the value, then publishes it. A failed write changes nothing and reaches the caller.
    QCoro::Task<> setAutoConnect(bool value);
    // For QML: as setAutoConnect; a failure is reported through writeFailed.
    Q_INVOKABLE void requestAutoConnect(bool value);

Q_SIGNALS:
    void settingsChanged();
    void loadFinished(bool ok);
    void writeFailed(const QString &message);

private:
    QCoro::Task<> load();
    void publish(AppSettings settings);

    SettingsService *m_service;
    AppSettings m_settings;
    bool m_loaded = false;
};

} // namespace varazoz
