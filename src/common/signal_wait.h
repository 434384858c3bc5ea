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

namespace detail {

// What one wait listens through: the receiver of every call that may resume it, and the owner of its timer.
// Destroying it drops the calls already queued to it (a queued call survives disconnect(), not its
// receiver's end), so a wait that is over can never be resumed again.
class SignalWaitContext : public QObject
{
public:
    QTimer timer { this };
    bool done = false;
};

} // namespace detail

// Waits for `signal` of `sender`, at most `timeout` (none when negative). The outcome says which came first:
// the signal, the time-out, or the sender's destruction (also when it was gone before the wait began).
// The coroutine is resumed exactly once, by whichever comes first; whatever else was already on its way
// (a second emission, the time-out in the same pass of the event loop) is dropped with the wait.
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
    // Ends the context, and with it every connection and every call still queued for this wait.
    ~SignalWaiter() = default;

    bool await_ready() const noexcept { return !m_sender; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_context = std::make_unique<detail::SignalWaitContext>();
        detail::SignalWaitContext *context = m_context.get();
        // Queued like QCoro's own wait: the waiter never runs inside the emitter's call.
        QObject::connect(
            m_sender.data(), m_signal, context, [this, waiter] { resume(waiter, SignalWait::Emitted); },
            Qt::QueuedConnection);
        QObject::connect(
            m_sender.data(), &QObject::destroyed, context, [this, waiter] { resume(waiter, SignalWait::SenderGone); });
        if (m_timeout.count() >= 0) {
            context->timer.setSingleShot(true);
            QObject::connect(
                &context->timer, &QTimer::timeout, context, [this, waiter] { resume(waiter, SignalWait::TimedOut); });
            context->timer.start(m_timeout);
        }
    }

    SignalWait await_resume() const noexcept { return m_outcome; }

private:
    // Called only while the context lives, so `this` lives too: the context is this object's.
    void resume(std::coroutine_handle<> waiter, SignalWait outcome)
    {
        if (m_context->done)
            return;
        m_context->done = true;
        m_context->timer.stop();
        if (m_sender)
            QObject::disconnect(m_sender.data(), nullptr, m_context.get(), nullptr);
        m_outcome = outcome;
        waiter.resume(); // may end the coroutine and with it this object: nothing after this line
    }

    QPointer<Sender> m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<detail::SignalWaitContext> m_context;
    SignalWait m_outcome = SignalWait::SenderGone;
};

template <typename Sender, typename Signal>
SignalWaiter<Sender, Signal> waitForSignal(
    Sender *sender, Signal signal, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
{
    return SignalWaiter<Sender, Signal>(sender, signal, timeout);
}

} // namespace varazoz
