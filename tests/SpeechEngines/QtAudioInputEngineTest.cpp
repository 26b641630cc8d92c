/*
 * Checks that QtAudioInputEngine, alone and behind MicrophoneVoiceInput, reports an error when the
 * machine has no input device.
 */
#include "SpeechEngines/QtAudioInputEngine.h"

#include "Base/Error.h"
#include "SpeechEngines/MicrophoneVoiceInput.h"

#include "TestAsync.h"

#include <QMediaDevices>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;

namespace {

// The real engine behind the microphone, without the rest of a sound system.
class QtInputOnlySystem : public AudioSystem {
public:
    std::unique_ptr<AudioInputEngine> makeInputEngine() override { return std::make_unique<QtAudioInputEngine>(); }
    // The test only captures, so no output engine is supplied.
    std::unique_ptr<AudioOutputEngine> makeOutputEngine() override { return nullptr; }
    double hostTime() const override { return steadyHostTime(); }
};

} // namespace

TEST(QtAudioInputEngine, WithoutAnInputDeviceItReportsNoFormatAndRefusesToStart)
{
    // The expectations hold only where no device exists, so a machine with a microphone skips
    // them.
    if (!QMediaDevices::audioInputs().isEmpty())
        GTEST_SKIP() << "this machine has an input device";

    QtAudioInputEngine engine;
    EXPECT_EQ(engine.inputFormat().sampleRate, 0.0);
    EXPECT_EQ(engine.inputFormat().channels, 0);
    int blocks = 0;
    engine.setReceiver([&blocks](const float *, qsizetype, int, std::optional<double>) { ++blocks; });
    engine.setConfigurationChangeHandler([] {});
    engine.prepare();
    EXPECT_THROW(engine.start(), Error);
    EXPECT_FALSE(engine.isRunning());
    // stop() has to be accepted even though start() threw.
    engine.stop();
    EXPECT_EQ(blocks, 0);

    MicrophoneVoiceInput microphone(std::make_shared<QtInputOnlySystem>());
    EXPECT_THROW(runSync(microphone.prepare()), VoiceInputError);
    // Unlike prepare(), pushToTalk() does not throw here: the failure is kept in lastError() and
    // capturing stays off, so the caller has to look there.
    runSync(microphone.pushToTalk(true));
    EXPECT_FALSE(microphone.isCapturing());
    EXPECT_EQ(microphone.lastError(), VoiceInputError::noMicrophone());
}
