/*
 * Adds start notification and fire-and-forget stopping on top of the play(clip) and stop() that a
 * concrete output supplies.
 */
#include "Engines/AudioOutput.h"

#include "Concurrency/TaskHandle.h"

namespace kolu {

QCoro::Task<> AudioOutput::play(AudioClip clip, std::function<void()> onStart)
{
    co_await play(std::move(clip));
    // Not reached when play(clip) throws.
    if (onStart)
        onStart();
}

namespace {

QCoro::Task<> stopOutput(std::shared_ptr<AudioOutput> output)
{
    co_await output->stop();
}

} // namespace

void stopInBackground(std::shared_ptr<AudioOutput> output, const char *what)
{
    detach(stopOutput(std::move(output)), what);
}

} // namespace kolu
