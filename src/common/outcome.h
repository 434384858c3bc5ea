#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>

namespace varazoz {

// How an operation failed, as it crosses the layers: a code and the few values its words need, never a
// sentence. The app side turns it into words in the interface language when it shows it; nothing turns
// words back into an outcome. Values are kept as they came (a path, the core's own line, an exit code in
// decimal).
class Outcome
{
    Q_GADGET
    Q_PROPERTY(varazoz::Outcome::Code code READ code CONSTANT)
    Q_PROPERTY(QStringList values READ values CONSTANT)
public:
    enum class Code {
        // The configuration (the backend's answers, the stored token).
        subscriptionExpired,
        sessionInvalid,
        noConnection,
        notAuthorized,
        // Sign-in with a code.
        enterCode,
        noToken,
        invalidCode,
        serverUnreachable,
        // The free hour.
        freeTunnelFailed,
        freeHourOver,
        // The engine and its core.
        coreNotFound, // values: the platform word of the folder under assets/bin
        coreStartFailed, // values: why the process did not start
        coreExited, // values: the exit code
        coreError, // values: the error line the core printed, shown as it is
        tunnelNotCreated,
        noPrivateFolder, // values: why there is none
        fileNotWritten, // values: the file's path, why
        fileNotOpened, // values: the file's path, why
        // A failure that has its own words (a store's, a malformed answer's), shown as they are.
        failure, // values: those words
        unknownFailure,
    };
    Q_ENUM(Code)

    Outcome() = default;
    explicit Outcome(Code code, QStringList values = {})
        : m_code(code)
        , m_values(std::move(values))
    { }
    // A failure described by its own words.
    static Outcome ownWords(const QString &text) { return Outcome(Code::failure, { text }); }

    Code code() const { return m_code; }
    const QStringList &values() const { return m_values; }
    QString value(qsizetype index) const { return m_values.value(index); }

    // For logs and test output, not for the user: "coreExited(1)"; a failure with its own words is those
    // words.
    QString toString() const;

    bool operator==(const Outcome &other) const = default;

private:
    Code m_code = Code::unknownFailure;
    QStringList m_values;
};

// A failure that carries its outcome. what() is the outcome's log form.
class OutcomeException : public std::exception
{
public:
    explicit OutcomeException(Outcome outcome);

    const Outcome &outcome() const { return m_outcome; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    Outcome m_outcome;
    QByteArray m_utf8;
};

// The outcome of a caught failure: the one it carries, the what() text of any other standard exception as
// its own words, `unknownFailure` for anything else.
Outcome outcomeOf(const std::exception_ptr &failure);

// A caught failure in a log line: its outcome's log form.
QString failureText(const std::exception_ptr &failure);

} // namespace varazoz

Q_DECLARE_METATYPE(varazoz::Outcome)
