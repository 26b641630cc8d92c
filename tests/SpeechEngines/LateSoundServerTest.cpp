#include "SpeechEngines/QtAudioOutputEngine.h"

#include "Base/Error.h"

#include "LateSoundServer.h"
#include "SignalMeasures.h"
#include "TestAsync.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace kolu;
using namespace kolu::testing;

// Qt's device list looks for the sound server once, when it is first used,
// and never again. The CTest entry "SoundServer.StartedAfterKolu" runs this
// alone in its own process with KOLU_LATE_SOUND_SERVER=1, so that the
// server named here is the first Qt hears of; elsewhere it skips.
TEST(LateSoundServer, AServerStartedAfterTheOutputIsPlayedToWithoutARestart)
{
    if (qEnvironmentVariableIsEmpty("KOLU_LATE_SOUND_SERVER"))
        GTEST_SKIP() << "runs alone through CTest";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    LateSoundServer late(folder.filePath(QStringLiteral("pulse")));
    qputenv("PULSE_SERVER", late.address().toUtf8()); // nobody listens there yet

    ASSERT_TRUE(QMediaDevices::defaultAudioOutput().isNull());
    QtAudioOutputEngine engine;
    EXPECT_THROW(engine.start(), Error);
    EXPECT_FALSE(engine.isRunning());

    ASSERT_TRUE(late.start()) << "the test's own sound server did not start";
    ASSERT_TRUE(QMediaDevices::defaultAudioOutput().isNull()); // Qt still sees none
    ASSERT_NO_THROW(engine.start());
    EXPECT_TRUE(engine.isRunning());
    const double rate = engine.outputSampleRate() > 0.0 ? engine.outputSampleRate() : 48000.0;
    auto played = std::make_shared<std::atomic<bool>>(false);
    engine.scheduleBuffer(sine(440.0, 0.5, rate), [played] { played->store(true); });
    engine.playNode();
    EXPECT_TRUE(spinUntil([&] { return late.heardSomething(); }, 30000)) << "nothing reached the sound server";
    EXPECT_TRUE(spinUntil([&] { return played->load(); }, 30000));
}
