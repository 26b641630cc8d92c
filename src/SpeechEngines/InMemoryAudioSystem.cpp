/*
 * Makes engines by calling the factories given at construction, where an empty factory stands for
 * a missing device.
 */
#include "SpeechEngines/InMemoryAudioSystem.h"

#include "Base/Error.h"

namespace kolu {

InMemoryAudioSystem::InMemoryAudioSystem(InputFactory makeInput, OutputFactory makeOutput)
    : m_makeInput(std::move(makeInput))
    , m_makeOutput(std::move(makeOutput))
{
}

std::unique_ptr<AudioInputEngine> InMemoryAudioSystem::makeInputEngine()
{
    // Calling an empty std::function would throw std::bad_function_call, which code catching Error
    // would miss.
    if (!m_makeInput)
        throw Error(QStringLiteral("No microphone is connected."));
    return m_makeInput();
}

std::unique_ptr<AudioOutputEngine> InMemoryAudioSystem::makeOutputEngine()
{
    if (!m_makeOutput)
        throw Error(QStringLiteral("No sound output is connected."));
    return m_makeOutput();
}

} // namespace kolu
