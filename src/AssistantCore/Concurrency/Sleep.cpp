/*
 * Suspends a coroutine until a timer fires or a stop token triggers. Both paths race for one
 * shared flag, and the winner resumes the coroutine; await_resume() then cleans up and reports a
 * stop as an exception.
 */
#include "Concurrency/Sleep.h"

#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"

#include <QThread>
#include <QTimer>

#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>

namespace kolu {
namespace {

// Resumed exactly once: by the timer or by the stop token, whichever is first.
class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::milliseconds duration, std::stop_token token)
        : m_duration(duration), m_token(std::move(token)) {}

    // An already stopped token skips await_suspend(), so await_resume() then finds no timer.
    bool await_ready() const { return m_token.stop_requested(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // Held by shared pointer, so both callbacks can still test it after the awaiter is gone.
        auto fired = m_fired;
        m_timer = new QTimer();
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, [fired, handle] {
            // exchange() returns the old value: the first caller sees false and resumes, a later
            // one sees true and does nothing.
            if (!fired->exchange(true))
                handle.resume();
        });
        m_timer->start(std::max<std::chrono::milliseconds>(m_duration, std::chrono::milliseconds(0)));
        // May invoke the waker right here if the token has just stopped, hence after the timer is
        // set up.
        m_onStop = std::make_shared<std::stop_callback<Waker>>(m_token, Waker{fired, handle, QThread::currentThread()});
    }

    void await_resume()
    {
        m_onStop.reset();
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater(); // may be inside its own timeout signal
            m_timer = nullptr;
        }
        // Comes last because it may throw; a stop arriving after the timeout but before this point
        // still cancels.
        checkCancelled(m_token);
    }

private:
    struct Waker {
        std::shared_ptr<std::atomic<bool>> fired;
        std::coroutine_handle<> handle;
        QThread *thread;
        void operator()() const
        {
            if (!fired->exchange(true)) {
                auto h = handle;
                // The stop may come from another thread, so the resume is posted to the sleeper's
                // own.
                postToThread(thread, [h] { h.resume(); });
            }
        }
    };

    std::chrono::milliseconds m_duration;
    std::stop_token m_token;
    std::shared_ptr<std::atomic<bool>> m_fired = std::make_shared<std::atomic<bool>>(false);
    QTimer *m_timer = nullptr;
    std::shared_ptr<std::stop_callback<Waker>> m_onStop; // heap: keeps the awaiter copyable
};

} // namespace

QCoro::Task<> sleepFor(std::chrono::milliseconds duration, std::stop_token token)
{
    co_await SleepAwaiter(duration, token);
}

} // namespace kolu
