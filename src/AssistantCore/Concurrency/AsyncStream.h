#pragma once

#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"

#include <QCoroTask>
#include <QThread>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kolu {

// A stream of values over time with one consumer.
//
// The producer side (Continuation) may push from any thread; the buffer has no
// bound. The consumer awaits next(), which yields the next value, std::nullopt
// at the normal end, or rethrows the error the producer ended with. The
// consumer resumes on its own thread's event loop, never inside the producer's
// call. When the consumer cancels or drops the stream, the producer's stop
// token is triggered.
template<typename T>
class AsyncStream {
    struct State {
        std::mutex mutex;
        std::deque<T> items;
        bool finished = false;
        bool consumerGone = false;
        std::exception_ptr error;
        std::stop_source producerStop;
        // The suspended consumer, if any, with the thread it resumes on.
        std::coroutine_handle<> waiter;
        QThread *waiterThread = nullptr;

        // Caller holds the mutex. Hands the waiter to its thread's loop.
        void wakeLocked()
        {
            if (!waiter)
                return;
            auto handle = std::exchange(waiter, {});
            postToThread(waiterThread, [handle] { handle.resume(); });
        }
    };

public:
    // The producer's handle. Copyable; every copy feeds the same stream.
    class Continuation {
    public:
        // Appends a value; false when the stream has ended or the consumer left.
        bool yield(T value) const
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished || m_state->consumerGone)
                return false;
            m_state->items.push_back(std::move(value));
            m_state->wakeLocked();
            return true;
        }
        // Ends the stream normally. Later calls are ignored.
        void finish() const { end(nullptr); }
        // Ends the stream with an error. A CancellationError ends it normally.
        void fail(std::exception_ptr error) const
        {
            end(isCancellation(error) ? nullptr : std::move(error));
        }
        template<typename E>
        void fail(E error) const { fail(std::make_exception_ptr(std::move(error))); }

        // Triggered when the consumer cancels or drops the stream.
        [[nodiscard]] std::stop_token stopToken() const { return m_state->producerStop.get_token(); }
        [[nodiscard]] bool isCancelled() const { return m_state->producerStop.stop_requested(); }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        void end(std::exception_ptr error) const
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished)
                return;
            m_state->finished = true;
            m_state->error = std::move(error);
            m_state->wakeLocked();
        }
        std::shared_ptr<State> m_state;
    };

    // The awaitable returned by next().
    class NextAwaiter {
    public:
        NextAwaiter(std::shared_ptr<State> state, std::stop_token token)
            : m_state(std::move(state)), m_token(std::move(token)) {}

        bool await_ready()
        {
            if (m_token.stop_requested())
                return true;
            std::lock_guard lock(m_state->mutex);
            return !m_state->items.empty() || m_state->finished || m_state->consumerGone;
        }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            {
                std::lock_guard lock(m_state->mutex);
                if (!m_state->items.empty() || m_state->finished || m_state->consumerGone)
                    return false;
                m_state->waiter = handle;
                m_state->waiterThread = QThread::currentThread();
            }
            // Registered outside the lock: the callback may run right here.
            m_onStop = std::make_shared<std::stop_callback<StopWaker>>(m_token, StopWaker{m_state, handle});
            return true;
        }
        std::optional<T> await_resume()
        {
            m_onStop.reset();
            checkCancelled(m_token);
            std::lock_guard lock(m_state->mutex);
            if (m_state->consumerGone)
                throw CancellationError();
            if (!m_state->items.empty()) {
                std::optional<T> value(std::in_place, std::move(m_state->items.front()));
                m_state->items.pop_front();
                return value;
            }
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            return std::nullopt;
        }

    private:
        struct StopWaker {
            std::shared_ptr<State> state;
            std::coroutine_handle<> handle;
            void operator()() const
            {
                std::lock_guard lock(state->mutex);
                if (state->waiter == handle)
                    state->wakeLocked();
            }
        };
        std::shared_ptr<State> m_state;
        std::stop_token m_token;
        std::shared_ptr<std::stop_callback<StopWaker>> m_onStop; // heap: keeps the awaiter copyable
    };

    AsyncStream() = default; // an empty stream that has already ended
    AsyncStream(AsyncStream &&) noexcept = default;
    AsyncStream &operator=(AsyncStream &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    AsyncStream(const AsyncStream &) = delete;
    AsyncStream &operator=(const AsyncStream &) = delete;
    ~AsyncStream() { cancel(); }

    // A stream and the handle that feeds it.
    static std::pair<AsyncStream, Continuation> create()
    {
        auto state = std::make_shared<State>();
        return {AsyncStream(state), Continuation(state)};
    }

    // A stream fed by one producer task, started on the next turn of the
    // current thread's event loop. The producer receives the continuation and
    // finishes the stream when it returns; what it throws ends the stream with
    // that error (a CancellationError ends it normally).
    template<typename Producer>
    static AsyncStream fromProducer(Producer producer)
    {
        auto [stream, continuation] = create();
        postToCurrentThread([producer = std::move(producer), continuation = continuation]() mutable {
            runProducer(std::move(producer), continuation);
        });
        return std::move(stream);
    }

    // Awaitable: the next value, std::nullopt at the end; rethrows the
    // producer's error. Throws CancellationError when the token stops.
    [[nodiscard]] NextAwaiter next(std::stop_token token = {})
    {
        if (!m_state)
            m_state = endedState();
        return NextAwaiter(m_state, std::move(token));
    }

    // The consumer is done: drops buffered values, stops the producer and
    // wakes a pending next() with CancellationError.
    void cancel()
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->consumerGone = true;
            m_state->items.clear();
            m_state->wakeLocked();
        }
        m_state->producerStop.request_stop();
    }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    static std::shared_ptr<State> endedState()
    {
        auto state = std::make_shared<State>();
        state->finished = true;
        return state;
    }

    template<typename Producer>
    static QCoro::Task<> runProducer(Producer producer, Continuation continuation)
    {
        try {
            co_await producer(continuation);
            continuation.finish();
        } catch (...) {
            continuation.fail(std::current_exception());
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace kolu
