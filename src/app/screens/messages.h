#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>

namespace varazoz {

// The client-wide area for transient messages at the bottom of the window. Messages queue up and are shown one
// after the other, each for its own duration. The queue belongs to the window, not to a screen, so a result
// posted after the user has left the screen that asked for it still appears.
class Messages : public QObject
{
    Q_OBJECT
    // The message on screen; empty while none is.
    Q_PROPERTY(QString current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
public:
    explicit Messages(std::chrono::milliseconds defaultDuration, QObject *parent = nullptr);

    QString current() const { return m_current; }
    bool showing() const { return m_showing; }
    // Messages waiting behind the current one, oldest first.
    QStringList queued() const;

    // Appends a message that stays on screen for `duration` once its turn has come.
    void show(const QString &text, std::chrono::milliseconds duration);
    // The same for the default duration.
    Q_INVOKABLE void show(const QString &text);
    // Ends the current message now; the next one follows.
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void currentChanged();

private:
    struct Entry
    {
        QString text;
        std::chrono::milliseconds duration;
    };
    void next();

    std::chrono::milliseconds m_defaultDuration;
    std::deque<Entry> m_queue;
    QString m_current;
    bool m_showing = false;
    QTimer m_timer;
};

} // namespace varazoz
