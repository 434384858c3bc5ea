#pragma once

#include "timing.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace varazoz {

class AuthNotifier;
class AuthService;
class SecureStorageService;
class SettingsService;
class VpnController;

// The start-up route and the onboarding flag.
//
// The splash's decision, made once per splash (the splash's helper StartupRouteTask asks for it): the
// introduction on a device that has not finished it, the sign-in screen without a stored token, else the home
// screen, after starting the automatic connection when the user has switched it on. The splash stays up for
// at least the flag read plus `splashMinimum`.
//
// Failures never keep the user on the splash: a failing flag read counts as "introduction not seen", a
// failing token read as "signed out", a failing settings read as "auto-connect off".
class StartupRouter : public QObject
{
    Q_OBJECT
public:
    struct Dependencies
    {
        SecureStorageService *storage = nullptr;
        AuthNotifier *auth = nullptr;
        AuthService *authService = nullptr;
        SettingsService *settings = nullptr;
        VpnController *vpn = nullptr;
        Timing timing;
    };

    static inline const QString kOnboarding = QStringLiteral("OnboardingScreen");
    static inline const QString kLogin = QStringLiteral("LoginScreen");
    static inline const QString kHome = QStringLiteral("HomeScreen");

    explicit StartupRouter(Dependencies deps, QObject *parent = nullptr);

    // The whole decision: the destination, or nothing when `splashShown` says no at one of its steps (the
    // automatic connection may still have been started then) or the router was destroyed meanwhile.
    QCoro::Task<std::optional<QString>> decideNext(std::function<bool()> splashShown);

    // Stores the onboarding flag: true when it was stored. A failure is logged, not shown to the user: the
    // introduction stays up.
    QCoro::Task<bool> storeOnboardingDone();

private:
    QCoro::Task<bool> safeOnboard();
    QCoro::Task<bool> signedIn();
    QCoro::Task<bool> autoConnect();

    Dependencies m_deps;
};

} // namespace varazoz
