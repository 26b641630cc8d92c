#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>

class QNetworkReply;

namespace kolu {

// Everything a QNetworkReply reports while it runs (its head, body bytes,
// its end, an error) as one event that a coroutine can await with a time
// limit. The coroutine looks at the reply's state after every wake, so a
// report that came while nobody waited is never lost: the next wait returns
// at once. One waiter at a time; the object must outlive the wait.
class ReplyActivity : public QObject {
public:
    explicit ReplyActivity(QNetworkReply *reply);

    class Wait {
    public:
        explicit Wait(ReplyActivity *activity, std::chrono::milliseconds limit)
            : m_activity(activity), m_limit(limit) {}
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> handle);
        // False when the limit passed before the reply reported anything.
        bool await_resume() const;

    private:
        ReplyActivity *m_activity;
        std::chrono::milliseconds m_limit;
    };

    // Awaitable: true once the reply reported something since the previous
    // wait, false when `limit` passed first.
    [[nodiscard]] Wait next(std::chrono::milliseconds limit) { return Wait(this, limit); }

private:
    void wake(bool activity);

    QTimer m_timer;
    std::coroutine_handle<> m_waiter;
    bool m_pending = false;
    bool m_woken = false;
};

} // namespace kolu
