#pragma once

#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"

#include <QThread>

#include <coroutine>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kolu {

// "Something changed": any number of coroutines wait for the next fire(),
// which wakes them all in the order they began waiting, each on its own
// thread's event loop (never inside fire(), so state changes are never
// interleaved with waiter code). Waiters recheck their own condition after
// every wake-up. Destroying the signal wakes every waiter.
class ChangeSignal {
    struct Waiter {
        std::coroutine_handle<> handle;
        QThread *thread;
    };
    struct State {
        std::mutex mutex;
        std::vector<Waiter> waiters;

        // Resumes the handle once, unless fire() or a stop already took it.
        void wake(std::coroutine_handle<> handle)
        {
            std::lock_guard lock(mutex);
            for (auto it = waiters.begin(); it != waiters.end(); ++it) {
                if (it->handle == handle) {
                    postToThread(it->thread, [handle] { handle.resume(); });
                    waiters.erase(it);
                    return;
                }
            }
        }
    };

public:
    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> state, std::stop_token token)
            : m_state(std::move(state)), m_token(std::move(token)) {}

        bool await_ready() const { return m_token.stop_requested(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            {
                std::lock_guard lock(m_state->mutex);
                m_state->waiters.push_back({handle, QThread::currentThread()});
            }
            // Outside the lock: the callback runs right here when already stopped.
            m_onStop = std::make_shared<std::stop_callback<StopWaker>>(m_token, StopWaker{m_state, handle});
        }
        // Throws CancellationError when the token stopped.
        void await_resume()
        {
            m_onStop.reset();
            checkCancelled(m_token);
        }

    private:
        struct StopWaker {
            std::shared_ptr<State> state;
            std::coroutine_handle<> handle;
            void operator()() const { state->wake(handle); }
        };
        std::shared_ptr<State> m_state;
        std::stop_token m_token;
        std::shared_ptr<std::stop_callback<StopWaker>> m_onStop; // heap: keeps the awaiter copyable
    };

    ChangeSignal() : m_state(std::make_shared<State>()) {}
    ~ChangeSignal() { fire(); }
    ChangeSignal(const ChangeSignal &) = delete;
    ChangeSignal &operator=(const ChangeSignal &) = delete;

    // Awaitable: returns at the next fire(); CancellationError when the token stops first.
    [[nodiscard]] Awaiter changed(std::stop_token token = {}) const { return Awaiter(m_state, std::move(token)); }

    void fire()
    {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(m_state->mutex);
            waiters.swap(m_state->waiters);
        }
        for (const Waiter &w : waiters) {
            auto handle = w.handle;
            postToThread(w.thread, [handle] { handle.resume(); });
        }
    }

    [[nodiscard]] qsizetype waiting() const
    {
        std::lock_guard lock(m_state->mutex);
        return qsizetype(m_state->waiters.size());
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace kolu
