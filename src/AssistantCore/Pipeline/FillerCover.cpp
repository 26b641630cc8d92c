#include "Pipeline/FillerCover.h"

namespace kolu {
namespace {

// Takes the handle by value so the wait does not depend on the cover's lifetime.
QCoro::Task<> waitForEnd(TaskHandle<> task)
{
    if (task.isValid())
        co_await task.result();
}

} // namespace

void FillerCover::cancel()
{
    m_phase = Phase::Finished;
    m_task.cancel();
}

void FillerCover::arrived()
{
    if (m_phase != Phase::Waiting)
        return;
    m_phase = Phase::Finished;
    m_task.cancel();
}

QCoro::Task<> FillerCover::settle()
{
    arrived();
    return waitForEnd(m_task);
}

QCoro::Task<> FillerCover::done() const
{
    return waitForEnd(m_task);
}

} // namespace kolu
