#include "messages.h"

#include <QStringList>

namespace varazoz {

Messages::Messages(std::chrono::milliseconds defaultDuration, QObject *parent)
    : QObject(parent)
    , m_defaultDuration(defaultDuration)
{
    m_timer.setSingleShot(true);
    // A message's time on screen is a minimum the user is promised (the update check's "Checking…" stays a
    // whole second); a coarse timer may end it up to 5 % early.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Messages::next);
}

QStringList Messages::queued() const
{
    QStringList texts;
    for (const Entry &entry : m_queue)
        texts << entry.text;
    return texts;
}

void Messages::show(const QString &text, std::chrono::milliseconds duration)
{
    m_queue.push_back({ text, duration });
    if (!m_showing)
        next();
}

void Messages::show(const QString &text)
{
    show(text, m_defaultDuration);
}

void Messages::dismiss()
{
    if (m_showing)
        next();
}

void Messages::next()
{
    m_timer.stop();
    if (m_queue.empty()) {
        m_showing = false;
        m_current.clear();
    } else {
        const Entry entry = m_queue.front();
        m_queue.pop_front();
        m_showing = true;
        m_current = entry.text;
        m_timer.start(entry.duration);
    }
    Q_EMIT currentChanged();
}

} // namespace varazoz
