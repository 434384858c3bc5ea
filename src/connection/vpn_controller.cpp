#include "vpn_controller.h"

#include "api_client.h"
#include "auth_service.h"
#include "clash_api_service.h"
#include "config_provider.h"
#include "core_config.h"
#include "logging.h"
#include "selected_location.h"
#include "settings_service.h"
#include "start_task.h"
#include "vpn_engine.h"

#include <QCoroTimer>

#include <algorithm>
#include <exception>
#include <limits>

namespace varazoz {

VpnController::VpnController(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    QObject::connect(
        m_deps.engine, &VpnEngine::statusReported, this, &VpnController::onEngineReport, Qt::QueuedConnection);
    m_refreshTimer.setSingleShot(false);
    m_onboardTimer.setSingleShot(true);
    QObject::connect(&m_refreshTimer, &QTimer::timeout, this, [this] { startTask(this, autoRefreshTick()); });
    QObject::connect(&m_onboardTimer, &QTimer::timeout, this, &VpnController::onFreeHourTimer);
}

VpnController::~VpnController()
{
    dispose();
}

void VpnController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_generation;
    QObject::disconnect(m_deps.engine, nullptr, this, nullptr);
    m_healthTimer.stop();
    m_refreshTimer.stop();
    m_onboardTimer.stop();
}

void VpnController::publish(VpnStatus status)
{
    if (m_disposed)
        return;
    const bool newStage = status.stage() != m_status.stage();
    m_status = std::move(status);
    if (newStage)
        qCDebug(lcConnection).noquote() << "stage" << stageName(m_status.stage());
    Q_EMIT statusChanged();
}

void VpnController::cancelHealthTimer()
{
    m_healthTimer.stop();
    QObject::disconnect(&m_healthTimer, &QTimer::timeout, this, nullptr);
}

void VpnController::abandonCheck()
{
    ++m_generation;
    m_verifying = false;
}

void VpnController::onEngineReport(const VpnStatus &report)
{
    if (m_disposed)
        return;
    if (report.stage() == VpnStage::connected) {
        // The core survived its start-up; traffic is verified before the user is told so.
        if (!m_verifying && m_status.stage() != VpnStage::connected) {
            publish(report.copyWith(VpnStage::connecting));
            startTask(this, verify());
        }
    } else {
        abandonCheck();
        cancelHealthTimer();
        if (report.stage() == VpnStage::disconnected && m_status.stage() == VpnStage::disconnected
            && m_status.hasError()) {
            // The end of the free hour is published as `disconnected` with its text; the engine's own report
            // of that stop arrives after it and must not wipe the text off the screen.
            publish(report.copyWith(VpnStage::disconnected, { .error = m_status.error() }));
        } else {
            publish(report);
        }
    }
}

QCoro::Task<> VpnController::verify()
{
    QPointer<VpnController> self(this);
    m_verifying = true;
    const int generation = ++m_generation;

    // Precise: a coarse timer may fire up to 5 % (60 ms) late, all of it added to every connect.
    QTimer delay;
    delay.setSingleShot(true);
    delay.setTimerType(Qt::PreciseTimer);
    delay.start(m_deps.timing.verifyDelay);
    co_await delay;
    if (!self || m_generation != generation)
        co_return;

    // Without a core the backend would answer directly and look like a working tunnel: the engine's report
    // of why the core is gone decides the stage.
    if (!m_deps.engine->hasCore()) {
        m_verifying = false;
        co_return;
    }
    const std::optional<QString> address = co_await m_deps.api->fetchExitIp();
    if (!self || m_generation != generation)
        co_return;

    m_verifying = false;
    // The user let go of the tunnel meanwhile, or the core went: the backend answering without it proves
    // nothing.
    if (!m_wantConnected || !m_deps.engine->hasCore())
        co_return;
    if (!address) {
        scheduleReconnect();
    } else {
        m_attempts = 0;
        publish(m_status.copyWith(VpnStage::connected));
        startHealthMonitor();
        Q_EMIT exitAddressConfirmed(*address);
    }
}

void VpnController::scheduleReconnect()
{
    m_verifying = false;
    cancelHealthTimer();
    if (!m_wantConnected)
        return;
    ++m_attempts;
    publish(m_status.copyWith(VpnStage::reconnecting));

    // 2 x attempt seconds, from 2 up to 15.
    const auto delay
        = std::clamp(m_deps.timing.repairStep * m_attempts, m_deps.timing.repairStep, m_deps.timing.repairMax);
    m_healthTimer.setSingleShot(true);
    QObject::connect(&m_healthTimer, &QTimer::timeout, this, [this] { startTask(this, repair()); });
    m_healthTimer.start(delay);
}

QCoro::Task<> VpnController::repair()
{
    QPointer<VpnController> self(this);
    cancelHealthTimer();
    if (!m_wantConnected)
        co_return;
    if (m_attempts % 5 == 0) {
        co_await fullReconnect();
        co_return;
    }
    const int generation = m_generation;
    co_await forceRepick();
    // A disconnect, an engine report or a location change while the core was asked overtakes this attempt.
    if (!self || m_disposed || !m_wantConnected || m_generation != generation)
        co_return;
    checkRestartedCore(std::nullopt);
}

QCoro::Task<> VpnController::forceRepick()
{
    QPointer<VpnController> self(this);
    const std::optional<QString> selector = co_await m_deps.clashApi->selectorTag();
    if (!self || !selector)
        co_return;
    const std::optional<QString> autoGroup = co_await m_deps.clashApi->autoGroupTag();
    if (!self || !autoGroup)
        co_return;
    co_await m_deps.clashApi->selectOutbound(*selector, *autoGroup);
}

QCoro::Task<> VpnController::fullReconnect()
{
    QPointer<VpnController> self(this);
    std::exception_ptr failure;
    try {
        const ConfigResult fresh = co_await freshConfig();
        if (!self)
            co_return;
        co_await restartCoreWith(fresh.config());
        // A disconnect before or during the restart has left no core: nothing to check.
        if (!self || m_disposed || !m_wantConnected)
            co_return;
        checkRestartedCore(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || m_disposed || !m_wantConnected)
        co_return;
    // No fresh configuration, and the old core still runs: the repair goes on with it. A restart that
    // failed on the way has left no core: that failure is the stage.
    if (m_deps.engine->hasCore())
        scheduleReconnect();
    else
        checkRestartedCore(outcomeOf(failure));
}

void VpnController::checkRestartedCore(const std::optional<Outcome> &failure)
{
    if (m_deps.engine->hasCore()) {
        startTask(this, verify());
        return;
    }
    // The backend would answer a check directly and call the connection protected with no tunnel at all.
    // The engine has reported why its core is gone (the core's own line), or its report is on the way;
    // until a core runs again nothing is checked.
    abandonCheck();
    cancelHealthTimer();
    if (m_status.stage() == VpnStage::error)
        return;
    const VpnStatus &engine = m_deps.engine->delegate()->status();
    std::optional<Outcome> outcome = failure;
    if (!outcome && engine.stage() == VpnStage::error)
        outcome = engine.error();
    if (!outcome)
        return; // the engine's own report follows
    publish(m_status.copyWith(VpnStage::error, { .error = outcome }));
}

QCoro::Task<ConfigResult> VpnController::freshConfig()
{
    co_return co_await m_deps.config->refresh();
}

TunnelConfig VpnController::withLocation(const QString &config, const AppSettings &settings) const
{
    const std::optional<ServerLocation> location = m_deps.selectedLocation->location();
    return TunnelConfig(
        config, location ? std::optional<QString>(location->tag()) : std::nullopt, settings.excludedAppList());
}

void VpnController::startHealthMonitor()
{
    cancelHealthTimer();
    m_healthTimer.setSingleShot(false);
    QObject::connect(&m_healthTimer, &QTimer::timeout, this, [this] { startTask(this, healthTick()); });
    m_healthTimer.start(m_deps.timing.healthInterval);
}

QCoro::Task<> VpnController::healthTick()
{
    QPointer<VpnController> self(this);
    if (!m_wantConnected || m_status.stage() != VpnStage::connected || m_verifying)
        co_return;
    if (!m_deps.engine->hasCore())
        co_return; // the engine's report of the core's end decides
    const std::optional<QString> address = co_await m_deps.api->fetchExitIp();
    if (!self || m_disposed)
        co_return;
    if (m_wantConnected && m_status.stage() == VpnStage::connected && m_deps.engine->hasCore()) {
        if (!address)
            scheduleReconnect();
        else
            Q_EMIT exitAddressConfirmed(*address);
    }
}

void VpnController::checkNow()
{
    if (m_disposed || !m_wantConnected || m_verifying)
        return;
    switch (m_status.stage()) {
    case VpnStage::connected:
        startTask(this, healthTick());
        break;
    case VpnStage::reconnecting:
        // Skip the rest of the repair delay: the network is back, try the next repair step now.
        if (m_healthTimer.isActive() && m_healthTimer.isSingleShot())
            m_healthTimer.start(0);
        break;
    default:
        break;
    }
}

void VpnController::startAutoRefresh()
{
    m_refreshTimer.stop();
    m_refreshTimer.start(m_deps.timing.configRefreshInterval);
}

QCoro::Task<> VpnController::autoRefreshTick()
{
    QPointer<VpnController> self(this);
    std::exception_ptr failure;
    try {
        const ConfigResult fresh = co_await freshConfig();
        if (!self)
            co_return;
        co_await restartCoreWith(fresh.config());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        qCDebug(lcConnection).noquote() << "Auto-refresh failed: " + failureText(failure);
}

QCoro::Task<> VpnController::connect()
{
    QPointer<VpnController> self(this);
    m_wantConnected = true;
    m_attempts = 0;
    ++m_locationPick;
    // The user's own account takes over from the free hour: its end no longer ends this tunnel.
    m_onboardTimer.stop();
    publish(m_status.copyWith(VpnStage::connecting));

    std::exception_ptr failure;
    try {
        const std::optional<QString> token = co_await m_deps.auth->currentToken();
        if (!self)
            co_return;
        if (!token || token->isEmpty()) {
            publish(m_status.copyWith(VpnStage::error, { .error = Outcome(Outcome::Code::notAuthorized) }));
            co_return;
        }
        const ConfigResult fresh = co_await freshConfig();
        if (!self)
            co_return;
        // The backend refuses an expired subscription itself, but the stored copy served when it cannot be
        // reached is not checked on the way: a subscription that is not active or has run out never starts
        // the engine.
        if (!fresh.subscription().active() || fresh.subscription().isExpired()) {
            publish(m_status.copyWith(VpnStage::error, { .error = Outcome(Outcome::Code::subscriptionExpired) }));
            co_return;
        }
        const AppSettings settings = co_await m_deps.settings->load();
        if (!self || !m_wantConnected)
            co_return;
        const TunnelConfig located = withLocation(fresh.config(), settings);
        co_await m_deps.engine->start(located, settings.killSwitch());
        if (!self)
            co_return;
        if (m_wantConnected)
            startAutoRefresh();
        else
            co_await m_deps.engine->stop();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        publish(m_status.copyWith(VpnStage::error, { .error = outcomeOf(failure) }));
}

QCoro::Task<> VpnController::disconnect()
{
    m_wantConnected = false;
    ++m_locationPick;
    m_refreshTimer.stop();
    m_onboardTimer.stop();
    cancelHealthTimer();
    abandonCheck();
    co_await m_deps.engine->stop();
}

QCoro::Task<> VpnController::toggle()
{
    switch (m_status.stage()) {
    case VpnStage::connected:
    case VpnStage::connecting:
    case VpnStage::reconnecting:
        co_await disconnect();
        break;
    case VpnStage::disconnected:
    case VpnStage::error:
        co_await connect();
        break;
    }
}

QCoro::Task<> VpnController::selectLocation(std::optional<ServerLocation> location)
{
    QPointer<VpnController> self(this);
    m_deps.selectedLocation->setLocation(location);
    if (!m_wantConnected)
        co_return;

    // A check under way belongs to the old selection.
    abandonCheck();
    cancelHealthTimer();
    m_attempts = 0;
    publish(m_status.copyWith(VpnStage::connecting));
    const int generation = m_generation;
    const int pick = ++m_locationPick;

    const bool switched = co_await switchRunningCore(location);
    // Overtaken while the core was asked by a disconnect, a connect or a newer choice: that one decides.
    if (!self || m_disposed || !m_wantConnected || m_locationPick != pick)
        co_return;
    if (switched) {
        // An engine report meanwhile leads to its own check.
        if (m_generation == generation)
            startTask(this, verify());
        co_return;
    }
    // Not switched, also when an engine report came meanwhile (the core ended or restarted): the choice
    // still has to reach the core.
    co_await reloadForLocation(pick);
}

QCoro::Task<bool> VpnController::switchRunningCore(std::optional<ServerLocation> location)
{
    QPointer<VpnController> self(this);
    const std::optional<QString> selector = co_await m_deps.clashApi->selectorTag();
    if (!self || !selector)
        co_return false;
    std::optional<QString> target;
    if (location)
        target = location->tag();
    else
        target = co_await m_deps.clashApi->autoGroupTag();
    if (!self || !target)
        co_return false;
    co_return co_await m_deps.clashApi->selectOutbound(*selector, *target);
}

QCoro::Task<> VpnController::reloadForLocation(int pick)
{
    QPointer<VpnController> self(this);
    std::exception_ptr failure;
    try {
        const ConfigResult fresh = co_await freshConfig();
        if (!self)
            co_return;
        const AppSettings settings = co_await m_deps.settings->load();
        // A disconnect or a newer choice while the configuration was fetched: that one decides.
        if (!self || m_disposed || !m_wantConnected || m_locationPick != pick)
            co_return;
        const TunnelConfig located = withLocation(fresh.config(), settings);
        co_await reloadEngine(located, settings.killSwitch());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || m_disposed)
        co_return;
    qCDebug(lcConnection).noquote() << "selectLocation reload failed: " + failureText(failure);
    if (!m_wantConnected || m_locationPick != pick || m_verifying || m_status.stage() != VpnStage::connecting)
        co_return;
    if (m_deps.engine->hasCore()) {
        // The old core still runs with its previous selection: check it rather than leave the status in
        // `connecting`. The user ends in `connected` or in the repair cycle.
        startTask(this, verify());
    } else {
        // No core: the backend would answer the check directly and look like a working tunnel.
        publish(m_status.copyWith(VpnStage::error, { .error = outcomeOf(failure) }));
    }
}

QCoro::Task<> VpnController::reloadEngine(TunnelConfig config, bool killSwitch)
{
    QPointer<VpnController> self(this);
    std::exception_ptr failure;
    try {
        co_await m_deps.engine->reloadConfig(std::move(config), killSwitch);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The old core is stopped and the new one's files could not be written: the failure is the stage
        // (the engine's last report was the stop's `disconnected`). The caller hears of it too.
        if (self && !m_disposed && m_wantConnected && !m_deps.engine->hasCore())
            checkRestartedCore(outcomeOf(failure));
        std::rethrow_exception(failure);
    }
    // The engine starts nothing after a stop issued during its reload; this catches a disconnect that came
    // in any other way while it ran.
    if (self && !m_disposed && !m_wantConnected && m_deps.engine->hasCore())
        co_await m_deps.engine->stop();
}

QCoro::Task<QString> VpnController::onboardHwid()
{
    co_return co_await m_deps.api->deviceId();
}

QCoro::Task<> VpnController::connectOnboard()
{
    QPointer<VpnController> self(this);
    m_wantConnected = true;
    ++m_locationPick;
    m_deps.selectedLocation->setLocation(std::nullopt);
    publish(m_status.copyWith(VpnStage::connecting));

    std::exception_ptr failure;
    try {
        const QString hwid = co_await onboardHwid();
        if (!self)
            co_return;
        const std::optional<OnboardConfig> onboard = co_await m_deps.api->fetchOnboardConfig(hwid);
        if (!self)
            co_return;
        if (!onboard) {
            publish(m_status.copyWith(VpnStage::error, { .error = Outcome(Outcome::Code::freeTunnelFailed) }));
            co_return;
        }
        const AppSettings settings = co_await m_deps.settings->load();
        if (!self || !m_wantConnected)
            co_return;
        const TunnelConfig freeHour(onboard->config, std::nullopt, settings.excludedAppList());
        co_await m_deps.engine->start(freeHour, false);
        if (!self)
            co_return;
        if (!m_wantConnected) {
            co_await m_deps.engine->stop();
            co_return;
        }
        armFreeHour(onboard->secondsLeft);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        publish(m_status.copyWith(VpnStage::error, { .error = outcomeOf(failure) }));
}

void VpnController::armFreeHour(qint64 secondsLeft)
{
    // Any number of seconds has an end this side of overflow: a count in milliseconds that does not fit in
    // 64 bits is as good as never ending.
    constexpr qint64 kMaxSeconds = std::numeric_limits<qint64>::max() / 1000;
    m_onboardLengthMs
        = secondsLeft <= 0 ? m_deps.timing.freeHourMinimum.count() : std::min(secondsLeft, kMaxSeconds) * 1000;
    m_freeHourWarningDue = m_onboardLengthMs > m_deps.timing.freeHourWarning.count();
    m_onboardClock.start();
    onFreeHourTimer();
}

std::optional<milliseconds> VpnController::freeHourLeft() const
{
    if (!m_onboardTimer.isActive())
        return std::nullopt;
    return milliseconds(std::max<qint64>(0, m_onboardLengthMs - m_onboardClock.elapsed()));
}

void VpnController::onFreeHourTimer()
{
    // A timer holds an int of milliseconds (about 24.8 days): a longer hour is waited for in steps (a day),
    // each measured against the clock, so an early or late step does not move the end.
    const qint64 step = std::clamp<qint64>(m_deps.timing.freeHourStep.count(), 1, std::numeric_limits<int>::max());
    const qint64 left = m_onboardLengthMs - m_onboardClock.elapsed();
    if (left > 0) {
        qint64 wait = std::min(left, step);
        // The warning is one more stop on the way to the end.
        if (m_freeHourWarningDue) {
            const qint64 untilWarning = left - m_deps.timing.freeHourWarning.count();
            if (untilWarning <= 0) {
                m_freeHourWarningDue = false;
                Q_EMIT freeHourEndsSoon();
            } else {
                wait = std::min(wait, untilWarning);
            }
        }
        m_onboardTimer.start(milliseconds(wait));
        return;
    }
    m_onboardTimer.stop();
    startTask(this, expireOnboard());
}

QCoro::Task<> VpnController::expireOnboard()
{
    QPointer<VpnController> self(this);
    co_await disconnect();
    if (!self || m_disposed)
        co_return;
    publish(m_status.copyWith(VpnStage::disconnected, { .error = Outcome(Outcome::Code::freeHourOver) }));
}

QCoro::Task<> VpnController::restartCoreWith(QString config)
{
    QPointer<VpnController> self(this);
    const AppSettings settings = co_await m_deps.settings->load();
    // A disconnect meanwhile: restarting now would bring back a tunnel the user has just taken down.
    if (!self || !m_wantConnected)
        co_return;
    co_await reloadEngine(withLocation(config, settings), settings.killSwitch());
}

QCoro::Task<> VpnController::refreshProfile()
{
    QPointer<VpnController> self(this);
    const ConfigResult fresh = co_await freshConfig();
    if (!self || m_status.stage() != VpnStage::connected)
        co_return;
    co_await restartCoreWith(fresh.config());
}

QCoro::Task<> VpnController::applyExcludedApps()
{
    // Without a running tunnel there is nothing to restart: the next start reads the list anew. The free
    // hour's core keeps its list until its next start (its configuration is not the account's).
    if (m_status.stage() != VpnStage::connected || !m_wantConnected || freeHourLeft())
        co_return;
    // Every start and restart of the account's core takes its configuration from the provider, so its last
    // result is what the core runs (or a newer one a refresh brought since): the backend need not be asked
    // again. Without one (the session changed under the running tunnel) a fresh one is fetched.
    const std::optional<ConfigResult> &last = m_deps.config->lastResult();
    if (!last) {
        co_await refreshProfile();
        co_return;
    }
    co_await restartCoreWith(last->config());
}

void VpnController::requestApplyExcludedApps()
{
    startTask(this, applyExcludedApps());
}

void VpnController::requestConnect()
{
    startTask(this, connect());
}

void VpnController::requestDisconnect()
{
    startTask(this, disconnect());
}

void VpnController::requestToggle()
{
    startTask(this, toggle());
}

void VpnController::requestConnectOnboard()
{
    startTask(this, connectOnboard());
}

void VpnController::requestSelectLocation(const QVariant &location)
{
    std::optional<ServerLocation> chosen;
    if (location.canConvert<ServerLocation>() && location.metaType() == QMetaType::fromType<ServerLocation>())
        chosen = location.value<ServerLocation>();
    startTask(this, selectLocation(chosen));
}

} // namespace varazoz
