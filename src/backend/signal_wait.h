#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

namespace varazoz {

enum class SignalWait { Emitted, TimedOut, SenderGone };

// Waits for `signal` of `sender`, at most `timeout` (none when negative). The outcome says which came first:
// the signal, the time-out, or the sender's destruction (also when it was gone before the wait began).
//
// QCoro's signal wait never resumes a coroutine whose sender dies, not even its form with a time-out (its
// timer is tied to the sender too): the coroutine stays suspended for good, with its frame and all it owns.
// Here the sender's `destroyed` resumes it at once, from the sender's destructor, when QPointers to the sender
// already read null. The signal's arguments are not taken, so a private signal's tag is never touched.
template <typename Sender, typename Signal> class SignalWaiter
{
public:
    SignalWaiter(Sender *sender, Signal signal, std::chrono::milliseconds timeout)
        : m_sender(sender)
        , m_signal(signal)
        , m_timeout(timeout)
    { }
    // Moved only before the wait begins (the compiler may move the awaiter into the coroutine's frame).
    SignalWaiter(SignalWaiter &&other) noexcept
        : m_sender(std::move(other.m_sender))
        , m_signal(other.m_signal)
        , m_timeout(other.m_timeout)
    { }
    SignalWaiter(const SignalWaiter &) = delete;
    SignalWaiter &operator=(const SignalWaiter &) = delete;
    SignalWaiter &operator=(SignalWaiter &&) = delete;
    ~SignalWaiter() { disconnect(); }

    bool await_ready() const noexcept { return !m_sender; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        // Queued like QCoro's own wait: the waiter never runs inside the emitter's call.
        m_connections[0] = QObject::connect(
            m_sender.data(), m_signal, m_sender.data(), [this, waiter] { resume(waiter, SignalWait::Emitted); },
            Qt::QueuedConnection);
        m_connections[1] = QObject::connect(
            m_sender.data(), &QObject::destroyed, [this, waiter] { resume(waiter, SignalWait::SenderGone); });
        if (m_timeout.count() >= 0) {
            m_timer = std::make_unique<QTimer>();
            m_timer->setSingleShot(true);
            m_connections[2] = QObject::connect(
                m_timer.get(), &QTimer::timeout, [this, waiter] { resume(waiter, SignalWait::TimedOut); });
            m_timer->start(m_timeout);
        }
    }

    SignalWait await_resume() const noexcept { return m_outcome; }

private:
    void resume(std::coroutine_handle<> waiter, SignalWait outcome)
    {
        disconnect();
        m_outcome = outcome;
        waiter.resume(); // may end the coroutine and with it this object: nothing after this line
    }

    void disconnect()
    {
        for (QMetaObject::Connection &connection : m_connections)
            QObject::disconnect(connection);
    }

    QPointer<Sender> m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QTimer> m_timer;
    QMetaObject::Connection m_connections[3];
    SignalWait m_outcome = SignalWait::SenderGone;
};

template <typename Sender, typename Signal>
SignalWaiter<Sender, Signal> waitForSignal(
    Sender *sender, Signal signal, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
{
    return SignalWaiter<Sender, Signal>(sender, signal, timeout);
}

} // namespace varazoz
