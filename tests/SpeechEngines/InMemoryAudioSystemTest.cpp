/*
 * An audio system with empty factories throws when asked for an engine, while its host clock still
 * works: 2.0 advanced by 0.5 gives 2.5.
 */
#include "SpeechEngines/InMemoryAudioSystem.h"

#include "Base/Error.h"

#include <gtest/gtest.h>

using namespace kolu;

TEST(InMemoryAudioSystem, WithoutFactoriesMakingAnEngineIsAnError)
{
    InMemoryAudioSystem system({}, {});
    EXPECT_THROW((void)system.makeInputEngine(), Error);
    EXPECT_THROW((void)system.makeOutputEngine(), Error);
    system.setHostTime(2.0);
    system.advance(0.5);
    EXPECT_DOUBLE_EQ(system.hostTime(), 2.5);
}
