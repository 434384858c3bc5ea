#pragma once

// Running the services' coroutines from QtTest: start a task, wait (with a time-out, never forever) until it
// has finished, and look at its value or its failure.

#include <QString>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace varazoz::test {

template<typename T>
struct Outcome
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    bool finished = false;
    std::optional<Stored> value;
    std::exception_ptr failure;

    bool failed() const { return finished && failure != nullptr; }

    // The failure as `E`, or nothing when there is none or it is of another type.
    template<typename E>
    std::optional<E> failureAs() const
    {
        if (!failure)
            return std::nullopt;
        try {
            std::rethrow_exception(failure);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

namespace detail {
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->finished = true;
}
} // namespace detail

// Starts `task` and gives its outcome, filled in when it finishes.
template<typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    detail::capture(std::move(task), outcome);
    return outcome;
}

// Runs `task` to its end (at most `timeoutMs`); `finished` is false when it did not end in time.
template<typename T>
Outcome<T> run(QCoro::Task<T> task, int timeoutMs = 20000)
{
    auto outcome = start(std::move(task));
    if (!QTest::qWaitFor([&outcome] { return outcome->finished; }, timeoutMs))
        QTest::qFail("the task did not finish in time", __FILE__, __LINE__);
    return *outcome;
}

} // namespace varazoz::test
