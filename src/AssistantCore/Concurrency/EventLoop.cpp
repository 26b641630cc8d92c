/*
 * Queues functions onto a thread's event loop through an object living there.
 */
#include "Concurrency/EventLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace kolu {

void postToThread(QThread *thread, std::function<void()> fn)
{
    QObject *target = thread ? QAbstractEventDispatcher::instance(thread) : nullptr;
    // A thread without an event dispatcher falls back to the application object's thread.
    if (!target)
        target = QCoreApplication::instance();
    QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

void postToCurrentThread(std::function<void()> fn)
{
    postToThread(QThread::currentThread(), std::move(fn));
}

} // namespace kolu
