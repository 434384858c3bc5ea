#pragma once

#include "timing.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace varazoz {

class AuthNotifier;
class AuthService;
class SecureStorageService;
class SettingsService;
class VpnController;

// The start-up route and the onboarding flag.
//
// The splash's decision, made once per splash: the introduction on a device that has not finished it, the
// sign-in screen without a stored token, else the home screen, after starting the automatic connection when
// the user has switched it on. The splash stays up for at least the flag read plus `splashMinimum`.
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

    // Starts the decision for `splash`; the outcome arrives as `routed` while the splash is still in a window.
    Q_INVOKABLE void decide(QObject *splash);

    // The whole decision: the destination, or nothing when the splash left its window first (the automatic
    // connection may still have been started then).
    QCoro::Task<std::optional<QString>> decideNext(QPointer<QObject> splash);

    // Stores the onboarding flag for the introduction `screen`; the outcome arrives as `onboardingDone` while
    // the screen is still in a window. A failure is not shown to the user: the introduction stays up.
    Q_INVOKABLE void markOnboardingDone(QObject *screen);

Q_SIGNALS:
    void routed(QObject *splash, const QString &destination);
    void onboardingDone(QObject *screen, bool ok);

private:
    QCoro::Task<> run(QPointer<QObject> splash);
    QCoro::Task<> storeOnboardingDone(QPointer<QObject> screen);
    QCoro::Task<bool> safeOnboard();
    QCoro::Task<bool> signedIn();
    QCoro::Task<bool> autoConnect();

    Dependencies m_deps;
};

} // namespace varazoz
