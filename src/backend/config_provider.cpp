#include "config_provider.h"

#include "logging.h"
#include "signal_wait.h"

#include <QPointer>

namespace varazoz {

ConfigProvider::ConfigProvider(AuthService *auth, ConfigService *config, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_config(config)
{
}

QCoro::Task<ConfigResult> ConfigProvider::evaluate()
{
    QPointer<ConfigProvider> self(this);
    const std::optional<QString> token = co_await m_auth->currentToken();
    // The token read belongs to the storage, not to this provider, which may have gone meanwhile.
    if (!self)
        throw ConfigException(kGone);
    if (!token)
        throw ConfigException(Outcome::Code::notAuthorized);
    co_return co_await m_config->fetchConfig(*token);
}

QCoro::Task<ConfigResult> ConfigProvider::refresh()
{
    QPointer<ConfigProvider> self(this);
    const quint64 generation = ++m_generation;
    m_started = true;
    m_refreshing = true;
    Q_EMIT changed();

    std::optional<ConfigResult> result;
    std::exception_ptr failure;
    try {
        result = co_await evaluate();
    } catch (...) {
        failure = std::current_exception();
    }

    if (self && generation == m_generation) {
        m_refreshing = false;
        if (result) {
            m_state = State::Loaded;
            m_lastResult = result;
            m_error = Outcome();
            m_failure = nullptr;
        } else {
            m_state = State::Failed;
            m_error = outcomeOf(failure);
            m_failure = failure;
        }
        Q_EMIT changed();
        Q_EMIT settled();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

QCoro::Task<ConfigResult> ConfigProvider::value()
{
    QPointer<ConfigProvider> self(this);
    while (m_started && m_refreshing) {
        // Ends as soon as the provider is destroyed, not only when it settles.
        co_await waitForSignal(this, &ConfigProvider::settled);
        if (!self)
            throw ConfigException(kGone);
    }
    // Never evaluated, or reset while this waited: a new evaluation for the session there is now.
    if (!m_started)
        co_return co_await refresh();
    if (m_state == State::Failed && m_failure)
        std::rethrow_exception(m_failure);
    // A copy: QCoro 0.8 moves out of whatever lvalue is co_returned.
    co_return ConfigResult(*m_lastResult);
}

void ConfigProvider::reset()
{
    ++m_generation;
    m_started = false;
    m_refreshing = false;
    m_state = State::Loading;
    m_error = Outcome();
    m_lastResult.reset();
    m_failure = nullptr;
    Q_EMIT changed();
    Q_EMIT settled();
}

void ConfigProvider::ensureLoaded()
{
    if (!m_started)
        refreshIgnoringFailure();
}

void ConfigProvider::reload()
{
    refreshIgnoringFailure();
}

QCoro::Task<> ConfigProvider::refreshIgnoringFailure()
{
    try {
        co_await refresh();
    } catch (...) {
        // Published through `state` and `error`; nothing more to do here.
    }
}

} // namespace varazoz
