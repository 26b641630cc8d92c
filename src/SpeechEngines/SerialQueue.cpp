/*
 * Work reaches the queue as queued calls to a context object that lives on the queue's thread,
 * whose event loop then runs them. Delayed work is first posted the same way and then waits on a
 * timer there, while sync() blocks its caller until its own item has run. Exceptions are logged
 * for posted work but carried back to the caller by sync().
 */
#include "SpeechEngines/SerialQueue.h"

#include "Base/Error.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcSpeech, "kolu.speech")

// An exception must not unwind through the event loop: it is logged.
void runGuarded(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (...) {
        qCCritical(lcSpeech).noquote() << "Work on the speech queue failed:" << describe(std::current_exception());
    }
}

} // namespace

SerialQueue::SerialQueue(const QString &label)
    : m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(label);
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

SerialQueue::~SerialQueue()
{
    // An item already running is finished first; the wait must precede the reset, or the context
    // could be destroyed while its thread still uses it.
    m_thread.quit();
    m_thread.wait();
    m_context.reset(); // drops work that never ran
}

void SerialQueue::async(std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        m_context.get(), [fn = std::move(fn)] { runGuarded(fn); }, Qt::QueuedConnection);
}

void SerialQueue::after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    if (delay.count() <= 0) {
        async(std::move(fn));
        return;
    }
    // Qt keeps timer intervals in an int of milliseconds.
    delay = std::min(delay, std::chrono::milliseconds(std::numeric_limits<int>::max()));
    // The timer must be started on the queue's own thread.
    QObject *context = m_context.get();
    async([context, delay, fn = std::move(fn)] {
        // The delay counts from here, not from the call to after(): 100 ms requested behind 300 ms
        // of queued work fires after about 400 ms.
        QTimer::singleShot(delay, Qt::PreciseTimer, context, [fn] { runGuarded(fn); });
    });
}

void SerialQueue::sync(const std::function<void()> &fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            // Notifying under the lock keeps the waiter from returning and destroying these locals
            // while notify_one() still uses them.
            std::lock_guard lock(mutex);
            finished = true;
            done.notify_one();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
}

bool SerialQueue::isCurrent() const
{
    return QThread::currentThread() == &m_thread;
}

} // namespace kolu

