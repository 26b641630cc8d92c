#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace kolu {

namespace detail {
template<typename R>
using WorkerValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// What a worker call produced: a value or the exception it threw. QFuture
// would wrap a thrown non-QException in QUnhandledException; this keeps the
// caller's error type intact.
template<typename R>
struct WorkerOutcome {
    std::optional<WorkerValue<R>> value;
    std::exception_ptr error;
};
} // namespace detail

// Runs f on a worker of `pool` and awaits it on the calling thread; what f
// throws is rethrown to the awaiting coroutine unchanged. f is taken by
// value and must own everything it touches: the awaiting object may be gone
// by the time it runs. A pool of one thread runs its calls in order.
template<typename F>
QCoro::Task<std::invoke_result_t<F>> onWorker(QThreadPool *pool, F f)
{
    using R = std::invoke_result_t<F>;
    // Named locals, not temporaries inside the co_await: GCC 12 destroys a
    // lambda built inside a co_await expression twice.
    auto work = [f = std::move(f)]() mutable {
        detail::WorkerOutcome<R> outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(f());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    QFuture<detail::WorkerOutcome<R>> future = QtConcurrent::run(pool, std::move(work));
    detail::WorkerOutcome<R> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

// The same on the global thread pool.
template<typename F>
QCoro::Task<std::invoke_result_t<F>> onWorker(F f)
{
    return onWorker(QThreadPool::globalInstance(), std::move(f));
}

} // namespace kolu
