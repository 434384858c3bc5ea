#pragma once

#include "connection_check.h"
#include "settings_actions.h"
#include "start_task.h"
#include "startup_router.h"

#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace varazoz {

class AppContext;

// The base of the helpers a screen places on itself to run one of the client's operations, the way the
// announcement watcher works: QML creates the helper, starts it, and hears the outcome through the helper's
// own signal. Nothing that asked is handed to the operation and back: the outcome simply goes to the helper
// that started it, and only while that helper is still shown, that is, it exists, sits in a window and is
// active. A screen that the navigation has begun to take away binds `active` to say so. (Not `enabled`: a
// control that disables itself while its operation runs would disable its helper with it.)
//
// `running` is true from a start until its operation has ended, shown or not.
class ScreenTask : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
public:
    explicit ScreenTask(QQuickItem *parent = nullptr);

    bool running() const { return m_running > 0; }
    bool active() const { return m_active; }
    void setActive(bool active);
    bool shown() const { return window() && m_active; }

Q_SIGNALS:
    void runningChanged();
    void activeChanged();

protected:
    // The composition root of the helper's QML engine: where a helper finds its service when none was set.
    AppContext *appContext() const;

    // Starts `task`; `deliver` gets its result when it ends, if this helper is still shown then. The task
    // must not fail (a failure is logged and delivers nothing).
    template <typename T, typename Deliver>
    void run(QCoro::Task<T> task, Deliver deliver)
    {
        setRunning(m_running + 1);
        startTask(
            this, std::move(task),
            [this, deliver = std::move(deliver)](T result) mutable {
                setRunning(m_running - 1);
                if (shown())
                    deliver(std::move(result));
            },
            [this](const std::exception_ptr &failure) {
                setRunning(m_running - 1);
                detail::logTaskFailure(failure);
            });
    }

private:
    void setRunning(int running);

    int m_running = 0;
    bool m_active = true;
};

// The splash's helper: `start()` asks the router where the user belongs; the destination arrives as `routed`.
// The router stops early once the helper is no longer shown.
class StartupRouteTask : public ScreenTask
{
    Q_OBJECT
public:
    using ScreenTask::ScreenTask;
    void setRouter(StartupRouter *router) { m_router = router; }
    Q_INVOKABLE void start();

Q_SIGNALS:
    void routed(const QString &destination);

private:
    QPointer<StartupRouter> m_router;
};

// The introduction's helper: `store()` stores the onboarding flag; `stored(ok)` tells whether it was.
class OnboardingFlagTask : public ScreenTask
{
    Q_OBJECT
public:
    using ScreenTask::ScreenTask;
    void setRouter(StartupRouter *router) { m_router = router; }
    Q_INVOKABLE void store();

Q_SIGNALS:
    void stored(bool ok);

private:
    QPointer<StartupRouter> m_router;
};

// The "Check connection" control's helper: `start()` runs one connection check; its verdict arrives as
// `finished` (`exitIp` empty for NoResponse, `pingMs` the request's duration).
class ConnectionCheckTask : public ScreenTask
{
    Q_OBJECT
public:
    using ScreenTask::ScreenTask;
    void setCheck(ConnectionCheck *check) { m_check = check; }
    Q_INVOKABLE void start();

Q_SIGNALS:
    void finished(varazoz::ConnectionCheck::Verdict verdict, const QString &exitIp, int pingMs);

private:
    QPointer<ConnectionCheck> m_check;
};

// The settings screen's helper for the update check: `start(checkingText, failedText)` shows the progress and
// failure messages in the window's message area; an answer arrives as `answered`.
class UpdateCheckTask : public ScreenTask
{
    Q_OBJECT
public:
    using ScreenTask::ScreenTask;
    void setActions(SettingsActions *actions) { m_actions = actions; }
    Q_INVOKABLE void start(const QString &checkingText, const QString &failedText);

Q_SIGNALS:
    // `newer`: whether `latest` is newer than `installed`; `link`: the download link, possibly empty.
    void answered(bool newer, const QString &latest, const QString &installed, const QString &link);

private:
    QPointer<SettingsActions> m_actions;
};

} // namespace varazoz
