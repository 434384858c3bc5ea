/*
 * Decides where the splash leads by awaiting four steps in order: the onboarding flag, a minimum
 * pause, the sign-in check and the auto-connect setting. A QPointer to the router is checked after
 * each await, and from the pause on so is `splashShown`; either one failing ends the decision with
 * nothing. Each of the three reading helpers catches exceptions, logs them and returns false, so a
 * failing read still leads somewhere. storeOnboardingDone is separate and writes the flag once the
 * introduction is finished.
 */
#include "startup_router.h"

#include "auth_notifier.h"
#include "auth_service.h"
#include "backend_exception.h"
#include "logging.h"
#include "secure_storage_service.h"
#include "settings_service.h"
#include "signal_wait.h"
#include "vpn_controller.h"

#include <QPointer>
#include <QTimer>

namespace varazoz {

StartupRouter::StartupRouter(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
}

QCoro::Task<std::optional<QString>> StartupRouter::decideNext(std::function<bool()> splashShown)
{
    // The router can be destroyed while the coroutine is suspended, so `this` is touched only
    // after this pointer confirms it still exists.
    QPointer<StartupRouter> self(this);
    const bool onboarded = co_await safeOnboard();
    if (!self)
        co_return std::nullopt;
    // The pause belongs to the router, so that the router's destruction ends the decision too (a plain
    // sleep would keep it suspended, at the client's exit for good).
    auto *pause = new QTimer(this);
    pause->setSingleShot(true);
    pause->start(m_deps.timing.splashMinimum);
    // The timer is the router's child, so destroying the router destroys the timer and yields
    // SenderGone; the coroutine then returns without using `this`.
    if (co_await waitForSignal(pause, &QTimer::timeout) == SignalWait::SenderGone)
        co_return std::nullopt;
    // Removes the timer from the router's children, so repeated decisions do not pile up timers.
    delete pause;
    if (!self || !splashShown())
        co_return std::nullopt;
    if (!onboarded)
        co_return kOnboarding;

    const bool loggedIn = co_await signedIn();
    if (!self || !splashShown())
        co_return std::nullopt;
    if (!loggedIn)
        co_return kLogin;

    const bool wantsAutoConnect = co_await autoConnect();
    if (!self)
        co_return std::nullopt;
    // Started even when the splash has gone meanwhile; only the navigation depends on it.
    if (wantsAutoConnect && m_deps.vpn)
        m_deps.vpn->requestConnect();
    if (!splashShown())
        co_return std::nullopt;
    co_return kHome;
}

QCoro::Task<bool> StartupRouter::storeOnboardingDone()
{
    try {
        co_await m_deps.storage->setOnboardingDone();
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "onboarding flag not stored:" << e.what();
    }
    co_return false;
}

QCoro::Task<bool> StartupRouter::safeOnboard()
{
    try {
        // Any exception, such as an unreadable store, falls through to false, so decideNext
        // returns kOnboarding.
        co_return co_await m_deps.storage->isOnboardingDone();
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "onboarding flag unreadable, showing the introduction:" << e.what();
    }
    co_return false;
}

QCoro::Task<bool> StartupRouter::signedIn()
{
    // A session the notifier already reports as signed in skips the stored-token read.
    if (m_deps.auth && m_deps.auth->phase() == AuthPhase::loggedIn)
        co_return true;
    try {
        co_return co_await m_deps.authService->hasToken();
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "stored token unreadable, treating the user as signed out:" << e.what();
    }
    co_return false;
}

QCoro::Task<bool> StartupRouter::autoConnect()
{
    try {
        const AppSettings settings = co_await m_deps.settings->load();
        // Any exception from loading the settings is caught below and reads as false.
        co_return settings.autoConnect();
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "settings unreadable, not connecting automatically:" << e.what();
    }
    co_return false;
}

} // namespace varazoz
