#pragma once

#include "outcome.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

namespace varazoz {

// Whether a token is held. `unknown` until the stored token has been looked at. Compared for identity only.
class AuthPhaseNs
{
    Q_GADGET
public:
    enum class AuthPhase { unknown, loggedIn, loggedOut };
    Q_ENUM(AuthPhase)
};
using AuthPhase = AuthPhaseNs::AuthPhase;

// The sign-in state. An immutable record without value equality: holders publish every assignment.
class AuthState
{
    Q_GADGET
    Q_PROPERTY(varazoz::AuthPhaseNs::AuthPhase phase READ phase CONSTANT)
    Q_PROPERTY(bool loading READ loading CONSTANT)
    Q_PROPERTY(varazoz::Outcome error READ errorOutcome CONSTANT)
    Q_PROPERTY(bool hasError READ hasError CONSTANT)
public:
    AuthState() = default;
    AuthState(AuthPhase phase, bool loading, std::optional<Outcome> error = std::nullopt)
        : m_phase(phase)
        , m_loading(loading)
        , m_error(std::move(error))
    {
    }

    AuthPhase phase() const { return m_phase; }
    bool loading() const { return m_loading; }
    const std::optional<Outcome> &error() const { return m_error; }
    // The error; without one, a default outcome nobody shows.
    Outcome errorOutcome() const { return m_error.value_or(Outcome()); }
    bool hasError() const { return m_error.has_value(); }

    struct Changes
    {
        std::optional<AuthPhase> phase;
        std::optional<bool> loading;
        std::optional<Outcome> error;
    };
    // Phase and loading keep their values when not given; the error is cleared unless a new one is given.
    [[nodiscard]] AuthState copyWith(Changes changes = {}) const
    {
        return AuthState(changes.phase.value_or(m_phase), changes.loading.value_or(m_loading), std::move(changes.error));
    }

    bool operator==(const AuthState &) const = delete;

private:
    AuthPhase m_phase = AuthPhase::unknown;
    bool m_loading = false;
    std::optional<Outcome> m_error;
};

} // namespace varazoz

Q_DECLARE_METATYPE(varazoz::AuthState)
