#pragma once

#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"

#include <QCoroTask>
#include <QThread>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>
#include <vector>

namespace kolu {

// A task that begins on the next turn of the current thread's event loop (the
// caller's code after start() runs first), owns a stop source, and can be
// awaited by any number of callers, before or after it has finished.
template<typename T = void>
class TaskHandle {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::mutex mutex;
        std::stop_source stop;
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        struct Waiter {
            std::coroutine_handle<> handle;
            QThread *thread;
        };
        std::vector<Waiter> waiters;
    };

public:
    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> state, std::stop_token token)
            : m_state(std::move(state)), m_token(std::move(token)) {}

        bool await_ready()
        {
            if (m_token.stop_requested())
                return true;
            std::lock_guard lock(m_state->mutex);
            return m_state->done;
        }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->done)
                    return false;
                m_state->waiters.push_back({handle, QThread::currentThread()});
            }
            m_onStop = std::make_shared<std::stop_callback<StopWaker>>(m_token, StopWaker{m_state, handle});
            return true;
        }
        T await_resume()
        {
            m_onStop.reset();
            checkCancelled(m_token);
            std::lock_guard lock(m_state->mutex);
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            if constexpr (!std::is_void_v<T>)
                return *m_state->value;
        }

    private:
        struct StopWaker {
            std::shared_ptr<State> state;
            std::coroutine_handle<> handle;
            void operator()() const
            {
                std::lock_guard lock(state->mutex);
                auto &ws = state->waiters;
                for (auto it = ws.begin(); it != ws.end(); ++it) {
                    if (it->handle == handle) {
                        auto h = handle;
                        postToThread(it->thread, [h] { h.resume(); });
                        ws.erase(it);
                        return;
                    }
                }
            }
        };
        std::shared_ptr<State> m_state;
        std::stop_token m_token;
        std::shared_ptr<std::stop_callback<StopWaker>> m_onStop; // heap: keeps the awaiter copyable
    };

    TaskHandle() = default;

    // body: a callable taking std::stop_token and returning QCoro::Task<T>.
    template<typename Body>
    static TaskHandle start(Body body)
    {
        TaskHandle handle;
        handle.m_state = std::make_shared<State>();
        auto state = handle.m_state;
        postToCurrentThread([body = std::move(body), state]() mutable { run(std::move(body), state); });
        return handle;
    }

    [[nodiscard]] bool isValid() const { return m_state != nullptr; }
    // Asks the task to stop; it sees this through its token.
    void cancel() const
    {
        if (m_state)
            m_state->stop.request_stop();
    }
    [[nodiscard]] bool isCancelled() const { return m_state && m_state->stop.stop_requested(); }
    [[nodiscard]] bool isFinished() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->done;
    }
    [[nodiscard]] std::stop_token stopToken() const { return m_state ? m_state->stop.get_token() : std::stop_token{}; }

    // Awaitable: the task's result, or its error rethrown. Stopping `token`
    // abandons only this wait (CancellationError), not the task.
    [[nodiscard]] Awaiter result(std::stop_token token = {}) const
    {
        auto state = m_state;
        if (!state) {
            state = std::make_shared<State>();
            state->done = true;
            state->error = std::make_exception_ptr(CancellationError());
        }
        return Awaiter(std::move(state), std::move(token));
    }

    bool operator==(const TaskHandle &other) const { return m_state == other.m_state; }

private:
    template<typename Body>
    static QCoro::Task<> run(Body body, std::shared_ptr<State> state)
    {
        std::exception_ptr error;
        std::optional<Stored> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body(state->stop.get_token());
                value.emplace();
            } else {
                value.emplace(co_await body(state->stop.get_token()));
            }
        } catch (...) {
            error = std::current_exception();
        }
        std::vector<typename State::Waiter> waiters;
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->value = std::move(value);
            state->error = error;
            waiters.swap(state->waiters);
        }
        for (const auto &w : waiters) {
            auto h = w.handle;
            postToThread(w.thread, [h] { h.resume(); });
        }
    }

    std::shared_ptr<State> m_state;
};

// Lets a task run on its own: what it throws (other than cancellation) is
// logged under `what` instead of vanishing.
void detach(QCoro::Task<> task, const char *what);

// Waits until the task has ended, however it ended: for work that only has
// to come after an earlier task, whose failure is that task's own business.
// Returns at once for an empty handle.
QCoro::Task<> settled(TaskHandle<> task);

} // namespace kolu
