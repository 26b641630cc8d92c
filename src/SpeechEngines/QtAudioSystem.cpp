/*
 * Hands each caller a newly made Qt Multimedia engine that it alone owns; nothing is kept or
 * shared between calls.
 */
#include "SpeechEngines/QtAudioSystem.h"

#include "SpeechEngines/QtAudioInputEngine.h"
#include "SpeechEngines/QtAudioOutputEngine.h"

namespace kolu {

std::unique_ptr<AudioInputEngine> QtAudioSystem::makeInputEngine()
{
    return std::make_unique<QtAudioInputEngine>();
}

std::unique_ptr<AudioOutputEngine> QtAudioSystem::makeOutputEngine()
{
    return std::make_unique<QtAudioOutputEngine>();
}

} // namespace kolu
