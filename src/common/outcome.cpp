/*
 * Gives an outcome its log form and maps a caught exception back to an outcome, so an
 * OutcomeException keeps its code and values across a rethrow.
 */
#include "outcome.h"

#include <QMetaEnum>

namespace varazoz {

QString Outcome::toString() const
{
    if (m_code == Code::failure)
        return value(0);
    // The enumerator's name comes from Q_ENUM: coreExited with values {"1"} gives "coreExited(1)".
    QString text = QLatin1String(QMetaEnum::fromType<Code>().valueToKey(int(m_code)));
    if (!m_values.isEmpty())
        text += u'(' + m_values.join(QStringLiteral(", ")) + u')';
    return text;
}

OutcomeException::OutcomeException(Outcome outcome)
    : m_outcome(std::move(outcome))
    , m_utf8(m_outcome.toString().toUtf8())
{ }

Outcome outcomeOf(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const OutcomeException &e) {
        return e.outcome();
    } catch (const std::exception &e) {
        return Outcome::ownWords(QString::fromUtf8(e.what()));
    } catch (...) { }
    return Outcome(Outcome::Code::unknownFailure);
}

QString failureText(const std::exception_ptr &failure)
{
    return outcomeOf(failure).toString();
}

} // namespace varazoz
