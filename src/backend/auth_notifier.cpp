/*
 * Drives the sign-in state from the AuthService. Construction starts a token check, and login and
 * logout await the service and then publish a new AuthState through setState, which emits
 * stateChanged on every call. Each coroutine keeps a QPointer to itself and touches state only if
 * the notifier still exists after the await. The request methods wrap these coroutines for QML and
 * turn their outcomes into signals.
 */
#include "auth_notifier.h"

#include "logging.h"
#include "start_task.h"

#include <QPointer>

namespace varazoz {

AuthNotifier::AuthNotifier(AuthService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    // The returned task is not awaited, so construction does not wait for the token check.
    bootstrap();
}

void AuthNotifier::setState(AuthState state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

QCoro::Task<> AuthNotifier::bootstrap()
{
    QPointer<AuthNotifier> self(this);
    std::optional<bool> hasToken;
    QString failure;
    try {
        hasToken = co_await m_service->hasToken();
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    if (!hasToken) {
        // The phase stays `unknown`; the splash asks the token store itself.
        qCWarning(lcBackend).noquote() << "the stored token could not be read:" << failure;
        co_return;
    }
    // No error is given, so copyWith also clears any earlier error.
    setState(m_state.copyWith({ .phase = *hasToken ? AuthPhase::loggedIn : AuthPhase::loggedOut }));
}

QCoro::Task<bool> AuthNotifier::login(QString code)
{
    QPointer<AuthNotifier> self(this);
    setState(m_state.copyWith({ .loading = true }));
    Outcome failure;
    try {
        co_await m_service->loginWithCode(std::move(code));
        if (self) {
            Q_EMIT sessionChanged(true);
            // The error is cleared because none is given to copyWith.
            setState(m_state.copyWith({ .phase = AuthPhase::loggedIn, .loading = false }));
        }
        co_return true;
    } catch (...) {
        failure = outcomeOf(std::current_exception());
    }
    // The phase stays as it was: only loading ends, and the failure's outcome becomes the error.
    if (self)
        setState(m_state.copyWith({ .loading = false, .error = failure }));
    co_return false;
}

QCoro::Task<> AuthNotifier::logout()
{
    QPointer<AuthNotifier> self(this);
    // Not caught here: a store failure leaves the state untouched and reaches the caller, such as
    // requestLogout's failure handler.
    co_await m_service->logout();
    if (self) {
        Q_EMIT sessionChanged(false);
        setState(m_state.copyWith({ .phase = AuthPhase::loggedOut }));
    }
}

void AuthNotifier::requestLogin(const QString &code)
{
    startTask(this, login(code), [this](bool ok) { Q_EMIT loginFinished(ok); });
}

void AuthNotifier::requestLogout()
{
    startTask(
        this, logout(), [this] { Q_EMIT logoutFinished(true); },
        [this](const std::exception_ptr &failure) {
            qCWarning(lcBackend).noquote() << "logout failed:" << failureText(failure);
            Q_EMIT logoutFinished(false);
        });
}

} // namespace varazoz
