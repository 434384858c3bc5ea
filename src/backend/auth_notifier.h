#pragma once

#include "auth_service.h"
#include "auth_state.h"

#include <QObject>

#include <qcoro/qcorotask.h>

namespace varazoz {

// The sign-in state holder the screens watch. It starts at phase `unknown`, then looks at the stored token
// without being waited for. Two sign-ins may overlap: each shows progress from its start to its end, and
// the one that finishes last decides the final state. Every assignment notifies, even of an equal state.
class AuthNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(varazoz::AuthState state READ state NOTIFY stateChanged)
    Q_PROPERTY(varazoz::AuthPhaseNs::AuthPhase phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    // Why the last sign-in failed, while `hasError`.
    Q_PROPERTY(varazoz::Outcome error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
public:
    explicit AuthNotifier(AuthService *service, QObject *parent = nullptr);

    const AuthState &state() const { return m_state; }
    AuthPhase phase() const { return m_state.phase(); }
    bool loading() const { return m_state.loading(); }
    Outcome error() const { return m_state.errorOutcome(); }
    bool hasError() const { return m_state.hasError(); }

    // True when the sign-in succeeded; a failure ends in `error` and is not raised.
    QCoro::Task<bool> login(QString code);
    // Removes the stored token and caches, then sets the phase `loggedOut`. Store failures reach the caller.
    QCoro::Task<> logout();

    // For QML: start a sign-in or a logout; the outcome arrives as loginFinished / logoutFinished (false for a
    // logout whose store failed).
    Q_INVOKABLE void requestLogin(const QString &code);
    Q_INVOKABLE void requestLogout();

Q_SIGNALS:
    void stateChanged();
    void loginFinished(bool ok);
    // A sign-in succeeded (`signedIn`) or a logout removed the token: everything derived from the earlier
    // session is stale. Emitted before the phase changes.
    void sessionChanged(bool signedIn);
    void logoutFinished(bool ok);

private:
    QCoro::Task<> bootstrap();
    void setState(AuthState state);

    AuthService *m_service;
    AuthState m_state;
};

} // namespace varazoz
