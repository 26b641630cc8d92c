#include "SpeechEngines/QtAudioOutputEngine.h"

#include "Base/Error.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <gtest/gtest.h>

using namespace kolu;

// Without a sound server there is no output: the engine still constructs,
// and starting it is an error, not a crash or a hang.
TEST(QtAudioOutputEngine, WithoutASoundOutputStartingFailsCleanly)
{
    if (!QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "a sound output is present";

    QtAudioOutputEngine engine;
    const double rate = engine.outputSampleRate();
    EXPECT_TRUE(rate <= 0.0 || (rate >= 8000.0 && rate <= 384000.0)) << rate;
    engine.prepare();
    EXPECT_THROW(engine.start(), Error);
    EXPECT_FALSE(engine.isRunning());

    // The node still takes and drops buffers; nothing is played.
    bool abandoned = false;
    engine.scheduleBuffer(std::vector<float>(480, 0.1f), [&] { abandoned = true; });
    engine.playNode();
    engine.stopNode();
    EXPECT_TRUE(abandoned);
    EXPECT_THROW(engine.start(), Error); // and again, after a failure
}
