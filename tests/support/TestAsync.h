#pragma once

// Runs coroutines to completion inside a test. Unlike QCoro::waitFor, an
// exception thrown by the task is rethrown here instead of hanging the loop.

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace kolu::testing {

namespace detail {
template<typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, QEventLoop *loop, bool *done, std::exception_ptr *error,
                      std::optional<Stored<T>> *value)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            value->emplace();
        } else {
            value->emplace(co_await task);
        }
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

template<typename A>
auto awaitOnce(A awaitable) -> QCoro::Task<std::remove_cvref_t<decltype(awaitable.await_resume())>>
{
    co_return co_await awaitable;
}
} // namespace detail

template<typename T>
T runSync(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<detail::Stored<T>> value;
    detail::capture(std::move(task), &loop, &done, &error, &value);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// For a bare awaiter such as stream.next() or handle.result().
template<typename A>
    requires requires(A a) { a.await_ready(); }
auto runSync(A awaitable)
{
    return runSync(detail::awaitOnce(std::move(awaitable)));
}

} // namespace kolu::testing

#include "Concurrency/AsyncStream.h"
#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <stop_token>

namespace kolu::testing {

// How long a wait for an event may take before the test counts as hung. It is
// far above what a loaded two-core machine under the sanitizers needs, since it
// only turns a hang into a failure; it never decides a passing result.
inline constexpr int kHangLimitMs = 60'000;

// Runs the event loop until done() holds; false after timeoutMs (a safety
// net for a broken test, not a timing assumption).
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs = kHangLimitMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // guarantees the loop wakes to re-check
    tick.start(2);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop until everything posted to it before this call has run.
inline void drainPosted()
{
    bool done = false;
    postToCurrentThread([&done] { done = true; });
    spinUntil([&done] { return done; });
}

// The stream's next value, or none once `timeout` has passed (or the stream
// has ended); the timeout only turns a missing value into a failure instead
// of a hang.
template<typename T>
std::optional<T> nextWithin(AsyncStream<T> &stream, std::chrono::milliseconds timeout)
{
    std::stop_source giveUp;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&giveUp] { giveUp.request_stop(); });
    timer.start(timeout);
    try {
        return runSync(stream.next(giveUp.get_token()));
    } catch (const CancellationError &) {
        return std::nullopt;
    }
}

} // namespace kolu::testing
