#pragma once

#include "auth_service.h"
#include "config_service.h"
#include "subscription.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace varazoz {

// The configuration as an asynchronous value: every evaluation reads the stored token and fetches afresh
// ("Не авторизован" without a token). `state` is the outcome of the last evaluation that finished (loading
// until the first one has); while a refresh runs, `refreshing` is true and the earlier outcome stays
// readable. When refreshes overlap, the newest decides what is published; an older one that finishes later
// is dropped.
class ConfigProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    // Why the last evaluation failed, while the state is `Failed`.
    Q_PROPERTY(varazoz::Outcome error READ error NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(varazoz::ConfigResult result READ resultOrEmpty NOTIFY changed)
public:
    enum class State { Loading, Loaded, Failed };
    Q_ENUM(State)

    ConfigProvider(AuthService *auth, ConfigService *config, QObject *parent = nullptr);

    State state() const { return m_state; }
    bool refreshing() const { return m_refreshing; }
    Outcome error() const { return m_error; }
    // The last result that loaded, kept through later refreshes and failures.
    const std::optional<ConfigResult> &lastResult() const { return m_lastResult; }
    bool hasResult() const { return m_lastResult.has_value(); }
    ConfigResult resultOrEmpty() const { return m_lastResult.value_or(ConfigResult()); }

    // The words of what an evaluation or a wait for one raises when the provider is destroyed before it
    // ends. Nobody sees them: the one who would show them has gone with the provider.
    static inline const QString kGone = QStringLiteral("the configuration provider has gone");

    // Starts a new evaluation and gives its outcome: the result, or its failure (ConfigException,
    // MalformedAnswerException, SecureStoreException...) raised.
    QCoro::Task<ConfigResult> refresh();
    // The current value: waits for an evaluation in flight (the first one is started if none ran yet), then
    // gives the published result or raises the published failure.
    QCoro::Task<ConfigResult> value();

    // Forgets the signed-in session's value: the published result or failure goes, an evaluation under way
    // publishes nothing when it ends, and the state is `Loading` until the next evaluation, which the next
    // ensureLoaded/refresh/value starts.
    void reset();

    // For QML: start the first evaluation if none ran yet / start a new one.
    Q_INVOKABLE void ensureLoaded();
    Q_INVOKABLE void reload();

Q_SIGNALS:
    void changed();
    // An evaluation was published.
    void settled();

private:
    QCoro::Task<ConfigResult> evaluate();
    QCoro::Task<> refreshIgnoringFailure();

    AuthService *m_auth;
    ConfigService *m_config;
    State m_state = State::Loading;
    bool m_refreshing = false;
    bool m_started = false;
    quint64 m_generation = 0;
    Outcome m_error;
    std::optional<ConfigResult> m_lastResult;
    std::exception_ptr m_failure;
};

} // namespace varazoz
