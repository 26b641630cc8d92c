/*
 * Runs tasks whose failure must not reach the caller: one path logs it, the other only waits for
 * the end.
 */
#include "Concurrency/TaskHandle.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTasks, "kolu.tasks")

namespace kolu {
namespace {

QCoro::Task<> guard(QCoro::Task<> task, const char *what)
{
    try {
        co_await std::move(task);
    } catch (const CancellationError &) {
    } catch (...) {
        qCWarning(lcTasks).noquote() << what << "failed:" << describe(std::current_exception());
    }
}

} // namespace

void detach(QCoro::Task<> task, const char *what)
{
    // QCoro tasks start eagerly and outlive their dropped Task object.
    guard(std::move(task), what);
}

QCoro::Task<> settled(TaskHandle<> task)
{
    // An empty handle's result() would throw CancellationError.
    if (!task.isValid())
        co_return;
    try {
        co_await task.result();
    } catch (...) {
    }
}

} // namespace kolu
