#pragma once

#include "logging.h"
#include "outcome.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace varazoz {

// The one way a caller that cannot wait (a QML handler, a timer, a signal) starts one of the client's
// coroutines: the task starts at once and runs to its end by itself; when it ends, `done` gets its result
// (no argument for a Task<>) or `failed` the exception it ended with. Neither is called once `context` has
// been destroyed: the object that would hear the outcome has gone. A failure is never dropped silently: the
// forms without `failed` log it.
//
//     startTask(this, login(code), [this](bool ok) { Q_EMIT loginFinished(ok); });
//
// `done` and `failed` are plain callables, not coroutines; they run on the context's thread, after the task.
template <typename T, typename Done, typename Failed>
void startTask(QObject *context, QCoro::Task<T> task, Done done, Failed failed);

template <typename T, typename Done>
void startTask(QObject *context, QCoro::Task<T> task, Done done);

template <typename T>
void startTask(QObject *context, QCoro::Task<T> task);

namespace detail {

inline void logTaskFailure(const std::exception_ptr &failure)
{
    qCWarning(lcApp).noquote() << "a started task failed:" << failureText(failure);
}

template <typename T, typename Done, typename Failed>
QCoro::Task<> awaitTask(QPointer<QObject> context, QCoro::Task<T> task, Done done, Failed failed)
{
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!context)
            co_return;
        if (failure)
            failed(failure);
        else
            done();
    } else {
        std::optional<T> result;
        try {
            result.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!context)
            co_return;
        if (failure)
            failed(failure);
        else
            done(std::move(*result));
    }
}

} // namespace detail

template <typename T, typename Done, typename Failed>
void startTask(QObject *context, QCoro::Task<T> task, Done done, Failed failed)
{
    // QCoro's tasks start eagerly: the awaiting task runs on by itself once its handle is dropped here.
    [[maybe_unused]] auto running
        = detail::awaitTask<T, Done, Failed>(QPointer<QObject>(context), std::move(task), std::move(done), std::move(failed));
}

template <typename T, typename Done>
void startTask(QObject *context, QCoro::Task<T> task, Done done)
{
    startTask(context, std::move(task), std::move(done), &detail::logTaskFailure);
}

template <typename T>
void startTask(QObject *context, QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>)
        startTask(context, std::move(task), [] { }, &detail::logTaskFailure);
    else
        startTask(context, std::move(task), [](T &&) { }, &detail::logTaskFailure);
}

} // namespace varazoz
