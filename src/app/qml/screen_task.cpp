/*
 * Implements the screen helpers. Each helper finds its service lazily from the engine's AppContext
 * unless a setter supplied one. It starts the operation through `run` and turns the result into
 * its own signal.
 */
#include "screen_task.h"

#include "app_context.h"

#include <QQmlEngine>

namespace varazoz {

ScreenTask::ScreenTask(QQuickItem *parent)
    : QQuickItem(parent)
{
}

AppContext *ScreenTask::appContext() const
{
    QQmlEngine *engine = qmlEngine(this);
    return engine ? AppContext::fromEngine(engine) : nullptr;
}

void ScreenTask::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
}

void ScreenTask::setRunning(int running)
{
    // `running` changes only when the count crosses zero. Going from 1 to 2 emits nothing, while
    // going from 1 to 0 emits, so overlapping starts stay running until the last one ends.
    const bool was = m_running > 0;
    m_running = running;
    if (was != (m_running > 0))
        Q_EMIT runningChanged();
}

void StartupRouteTask::start()
{
    if (!m_router)
        m_router = appContext() ? appContext()->startupRouter() : nullptr;
    if (!m_router)
        return;
    // The router's stop check can outlive the helper, so it holds a QPointer and returns false
    // once the helper is gone or no longer shown.
    const QPointer<StartupRouteTask> self(this);
    run(m_router->decideNext([self] { return self && self->shown(); }),
        [this](const std::optional<QString> &destination) {
            // An empty optional emits no `routed`.
            if (destination)
                Q_EMIT routed(*destination);
        });
}

void OnboardingFlagTask::store()
{
    if (!m_router)
        m_router = appContext() ? appContext()->startupRouter() : nullptr;
    if (m_router)
        run(m_router->storeOnboardingDone(), [this](bool ok) { Q_EMIT stored(ok); });
}

void ConnectionCheckTask::start()
{
    if (!m_check)
        m_check = appContext() ? appContext()->connectionCheck() : nullptr;
    if (!m_check)
        return;
    run(m_check->check(), [this](const std::optional<ConnectionCheck::Outcome> &outcome) {
        if (outcome)
            Q_EMIT finished(outcome->verdict, outcome->exitIp, outcome->pingMs);
    });
}

void UpdateCheckTask::start(const QString &checkingText, const QString &failedText)
{
    if (!m_actions)
        m_actions = appContext() ? appContext()->settingsActions() : nullptr;
    if (!m_actions)
        return;
    run(m_actions->checkForUpdates(checkingText, failedText),
        [this](const std::optional<SettingsActions::UpdateOffer> &offer) {
            if (offer)
                Q_EMIT answered(offer->newer, offer->latest, offer->installed, offer->link);
        });
}

} // namespace varazoz
