#include "Engines/AudioOutput.h"

namespace kolu {

QCoro::Task<> AudioOutput::play(AudioClip clip, std::function<void()> onStart)
{
    co_await play(std::move(clip));
    if (onStart)
        onStart();
}

} // namespace kolu
