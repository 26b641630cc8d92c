/*
 * Reads the steady clock as fractional seconds, unaffected by wall-clock changes.
 */
#include "SpeechEngines/AudioDevice.h"

#include <chrono>

namespace kolu {

double steadyHostTime()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace kolu
