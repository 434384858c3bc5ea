#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace varazoz {

// Base of every failure the backend services raise. `message` is the failure's text form: what a caller
// shows or logs. It never holds the login token, a sign-in code or a core configuration.
class BackendException : public std::exception
{
public:
    explicit BackendException(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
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
    explicit SecureStoreException(QString message, int code = 0)
        : BackendException(std::move(message))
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

// The text form of any failure caught as std::exception_ptr: the message of the client's own failures, the
// what() text of other standard exceptions.
QString exceptionText(const std::exception_ptr &failure);

} // namespace varazoz
