#pragma once

#include "outcome.h"

#include <QString>

namespace varazoz {

// Base of every failure the backend services raise. `outcome` is what the screens show (the failures of
// the sign-in and the configuration carry a code; the others their own words); `message` is its text form
// for logs. Neither ever holds the login token, a sign-in code or a core configuration.
class BackendException : public OutcomeException
{
public:
    // A failure described by its own words.
    explicit BackendException(const QString &message)
        : OutcomeException(Outcome::ownWords(message))
    {
    }
    explicit BackendException(Outcome outcome)
        : OutcomeException(std::move(outcome))
    {
    }
    explicit BackendException(Outcome::Code code)
        : OutcomeException(Outcome(code))
    {
    }

    QString message() const { return outcome().toString(); }
};

// An answer of the backend that does not have the form the client relies on (not a JSON object, a missing
// or malformed member). It passes to the caller unchanged; nothing is cached from such an answer.
class MalformedAnswerException : public BackendException
{
public:
    using BackendException::BackendException;
};

// A failure of the secure store (the platform keyring), passed to the caller unchanged.
class SecureStoreException : public BackendException
{
public:
    explicit SecureStoreException(const QString &message, int code = 0)
        : BackendException(message)
        , m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};

// A failure of the preferences store: a write that did not reach the disk, or a value of the wrong type
// under a key.
class SettingsException : public BackendException
{
public:
    using BackendException::BackendException;
};

} // namespace varazoz
