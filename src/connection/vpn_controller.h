#pragma once

#include "core_config.h"
#include "timing.h"
#include "vpn_status.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <optional>

namespace varazoz {

class ApiClient;
class AppSettings;
class AuthService;
class ClashApiService;
class ConfigProvider;
class ConfigResult;
class SelectedLocation;
class ServerLocation;
class SettingsService;
class VpnEngine;

// The one place that decides about the tunnel. It publishes the connection status every screen and the
// tray show, and does not trust the engine's word that the tunnel is up: it asks the backend for the exit
// address through the tunnel before it shows `connected`, re-checks every 20 s and repairs a broken tunnel
// by itself (re-picking the automatic node group, every fifth attempt restarting the core with a fresh
// configuration), for as long as the user wants the tunnel up.
//
// Every operation runs on the UI thread and interleaves with the others only at its waiting points; after
// each wait it looks again at `wantConnected` and at the generation counter, which makes an overtaken
// check end silently.
class VpnController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(varazoz::VpnStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(varazoz::VpnStageNs::VpnStage stage READ stage NOTIFY statusChanged)
    // Why the stage is `error`, or why the tunnel went down, while `hasError`.
    Q_PROPERTY(varazoz::Outcome error READ error NOTIFY statusChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY statusChanged)
public:
    struct Dependencies
    {
        VpnEngine *engine = nullptr;
        AuthService *auth = nullptr;
        SettingsService *settings = nullptr;
        ConfigProvider *config = nullptr;
        ApiClient *api = nullptr;
        ClashApiService *clashApi = nullptr;
        SelectedLocation *selectedLocation = nullptr;
        Timing timing;
    };

    explicit VpnController(Dependencies deps, QObject *parent = nullptr);
    ~VpnController() override;

    const VpnStatus &status() const { return m_status; }
    VpnStage stage() const { return m_status.stage(); }
    Outcome error() const { return m_status.errorOutcome(); }
    bool hasError() const { return m_status.hasError(); }
    int attempts() const { return m_attempts; }
    bool wantConnected() const { return m_wantConnected; }
    // While the free hour runs: how long it has left, and the interval its timer is armed with (a timer
    // holds at most about 24.8 days, so a longer hour is waited for in steps).
    std::optional<milliseconds> freeHourLeft() const;
    milliseconds freeHourTimerInterval() const { return milliseconds(m_onboardTimer.interval()); }

    // Never fail: every failure becomes an `error` status.
    QCoro::Task<> connect();
    // The free hour without an account: `freeTunnelFailed` when no free configuration comes, `freeHourOver`
    // (with `disconnected`) when the hour has run out.
    QCoro::Task<> connectOnboard();
    // Returns when the engine has stopped.
    QCoro::Task<> disconnect();
    QCoro::Task<> toggle();
    // An empty location is the automatic choice.
    QCoro::Task<> selectLocation(std::optional<ServerLocation> location);
    // Fetches a fresh configuration and, when connected, restarts the core with it. Failures reach the
    // caller (as ConfigException or std::exception).
    QCoro::Task<> refreshProfile();
    // The set of applications outside the tunnel changed: when connected, the core is restarted as by
    // refreshProfile, so that the new list takes effect, from the configuration the client already has (one is
    // fetched only when it has none). Failures reach the caller.
    QCoro::Task<> applyExcludedApps();

    // Runs the exit-address check at once when the tunnel is wanted and up or being repaired (the network
    // came back or changed, the machine woke up), instead of waiting for the next health tick.
    void checkNow();

    void dispose();

    // For the screens: start an operation without waiting for it.
    Q_INVOKABLE void requestConnect();
    Q_INVOKABLE void requestDisconnect();
    Q_INVOKABLE void requestToggle();
    Q_INVOKABLE void requestConnectOnboard();
    // `location` is a ServerLocation, or undefined/null for the automatic choice.
    Q_INVOKABLE void requestSelectLocation(const QVariant &location);
    // As applyExcludedApps; a failure is logged.
    Q_INVOKABLE void requestApplyExcludedApps();

Q_SIGNALS:
    void statusChanged();
    // The backend answered through the tunnel with this exit address: at the connect's check (after
    // `connected` is published) and at every health check that passes.
    void exitAddressConfirmed(const QString &address);
    // The free hour ends in Timing::freeHourWarning. Once per free hour, and only for an hour that had more
    // than that left when it began.
    void freeHourEndsSoon();

private:
    void publish(VpnStatus status);
    void onEngineReport(const VpnStatus &report);
    QCoro::Task<> verify();
    void scheduleReconnect();
    QCoro::Task<> repair();
    QCoro::Task<> forceRepick();
    QCoro::Task<> fullReconnect();
    // After a restart or a repair step: checks the tunnel while a core runs; without one the stage is
    // `error` (`failure`, else the engine's own outcome) and nothing is checked.
    void checkRestartedCore(const std::optional<Outcome> &failure);
    QCoro::Task<ConfigResult> freshConfig();
    // Restarts the core with `config`, the location chosen now and the stored settings, unless the tunnel is
    // no longer wanted by then. Failures reach the caller.
    QCoro::Task<> restartCoreWith(QString config);
    // The configuration with the location chosen now (none: the automatic choice), for the engine to prepare.
    // With it, the applications the user keeps outside the tunnel.
    TunnelConfig withLocation(const QString &config, const AppSettings &settings) const;
    void startHealthMonitor();
    QCoro::Task<> healthTick();
    void startAutoRefresh();
    QCoro::Task<> autoRefreshTick();
    QCoro::Task<> expireOnboard();
    QCoro::Task<bool> switchRunningCore(std::optional<ServerLocation> location);
    QCoro::Task<> reloadForLocation(int pick);
    // The engine's reload; a disconnect made meanwhile leaves no core behind.
    QCoro::Task<> reloadEngine(TunnelConfig config, bool killSwitch);
    void armFreeHour(qint64 secondsLeft);
    void onFreeHourTimer();
    QCoro::Task<QString> onboardHwid();
    void cancelHealthTimer();
    // Makes a running check end silently: it no longer counts as under way.
    void abandonCheck();

    Dependencies m_deps;
    VpnStatus m_status;
    bool m_wantConnected = false;
    int m_attempts = 0;
    int m_generation = 0;
    bool m_verifying = false;
    bool m_disposed = false;
    QTimer m_healthTimer; // the periodic health check or the one-shot repair timer, never both
    QTimer m_refreshTimer;
    QTimer m_onboardTimer;
    QElapsedTimer m_onboardClock; // since the free hour was armed
    qint64 m_onboardLengthMs = 0;
    bool m_freeHourWarningDue = false;
    // Bumped by every location change, connect and disconnect: a location change that finds it changed
    // after a wait has been overtaken and leaves the core to the newer operation.
    int m_locationPick = 0;
};

} // namespace varazoz
