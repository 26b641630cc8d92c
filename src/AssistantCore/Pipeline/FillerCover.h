#pragma once

#include "Concurrency/TaskHandle.h"

#include <QCoroTask>

namespace kolu {

class ThinkingFiller;

// The handle of one pending filler of an answer. Main thread only; held by
// std::shared_ptr because its filler task writes the phase too.
class FillerCover {
public:
    enum class Phase {
        Waiting,  // the skip window runs; the filler may still start
        Saying,   // a line was chosen and is being said
        Finished, // no filler will start any more: said, skipped or cancelled
    };

    FillerCover() = default;
    FillerCover(const FillerCover &) = delete;
    FillerCover &operator=(const FillerCover &) = delete;

    [[nodiscard]] Phase phase() const { return m_phase; }

    // Finished whatever the phase was; the filler task is cancelled.
    void cancel();
    // The first text of the answer arrived. Only a filler still waiting is
    // called off: one that has started is not cut short.
    void arrived();
    // arrived(), then waits until the filler task has ended.
    [[nodiscard]] QCoro::Task<> settle();
    // Waits until the filler task has ended, leaving the phase alone.
    [[nodiscard]] QCoro::Task<> done() const;

private:
    friend class ThinkingFiller;

    Phase m_phase = Phase::Waiting;
    TaskHandle<> m_task; // invalid until the filler starts its task
};

} // namespace kolu
