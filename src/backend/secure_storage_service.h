#pragma once

#include "secure_store.h"

#include <QString>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace varazoz {

// The only code that touches the secure store: the login token, the last good tunnel configuration and
// subscription, and the onboarding flag. Every failure of the store passes to the caller unchanged.
//
// What the store holds is remembered from this run's reads and successful writes, so a key is asked of the
// platform keyring once (a keyring round trip costs tens of milliseconds, and the token is read on every
// connect), and writing the value a key already holds is skipped. Nothing else writes these keys while the
// client runs: one client runs per user.
class SecureStorageService
{
public:
    static constexpr const char *kTokenKey = "varazoz_token";
    static constexpr const char *kConfigKey = "varazoz_singbox_config";
    static constexpr const char *kSubscriptionKey = "varazoz_subscription";
    static constexpr const char *kOnboardingDoneKey = "varazoz_onboarding_done";

    explicit SecureStorageService(std::shared_ptr<SecureStore> store);
    // The platform's secure store: the keyring, with values larger than one of its entries holds (on Windows)
    // kept in pieces.
    static std::shared_ptr<SecureStore> platformStore(QString service = QStringLiteral("VaraZOZ"));
    // The largest entry the platform store writes, in bytes of UTF-8.
    static std::size_t platformEntryBytes();

    QCoro::Task<std::optional<QString>> readToken();
    QCoro::Task<> writeToken(QString token);
    QCoro::Task<std::optional<QString>> readConfig();
    QCoro::Task<> writeConfig(QString config);
    QCoro::Task<std::optional<QString>> readSubscription();
    QCoro::Task<> writeSubscription(QString subscription);
    // True exactly when the flag holds the text "1".
    QCoro::Task<bool> isOnboardingDone();
    QCoro::Task<> setOnboardingDone();
    // Deletes the token, then the configuration, then the subscription, each finished before the next
    // starts. The onboarding flag stays.
    QCoro::Task<> clearAll();

    // Counts the sessions: a new token and a clearing each start a new one (counted when they are asked
    // for). Work begun for one session keeps from storing what it learned once another has started.
    quint64 session() const { return m_session; }

private:
    struct Known;
    QCoro::Task<std::optional<QString>> read(QString key);
    QCoro::Task<> write(QString key, QString value);
    QCoro::Task<> remove(QString key);

    std::shared_ptr<SecureStore> m_store;
    // Shared with the calls in flight, which may outlive the service.
    std::shared_ptr<Known> m_known;
    quint64 m_session = 0;
};

} // namespace varazoz
