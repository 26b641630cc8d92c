#include "KOLUKit/Placeholders.h"

#include "TestAsync.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

TEST(UnavailableSpeechToText, ManifestNamesThePlaceholder)
{
    const UnavailableSpeechToText listener;
    const ModelManifest &m = listener.manifest();
    EXPECT_EQ(m.id, u"unavailable-stt"_s);
    EXPECT_EQ(m.kind, ModelKind::Stt);
    EXPECT_EQ(m.displayName, u"Listening unavailable"_s);
    EXPECT_EQ(m.engine, u"unavailable"_s);
    EXPECT_EQ(m.priority, 0);
    EXPECT_EQ(m.minRAMGB, 8);
    EXPECT_EQ(m.estimatedMemoryMB, 1);
    EXPECT_FALSE(m.license);
    EXPECT_FALSE(m.version);
    EXPECT_FALSE(m.llm);
    // The speech settings are there but hold defaults, while the llm settings above are absent, in
    // line with the manifest's kind.
    EXPECT_EQ(m.speech, SpeechSettings{}) << "present, with no voice, languages or model";
}

TEST(UnavailableSpeechToText, LoadsAnyNumberOfTimesAndRefusesEveryClip)
{
    UnavailableSpeechToText listener;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NO_THROW(runSync(listener.load()));
        EXPECT_NO_THROW(runSync(listener.unload()));
    }
    // The loop above ends on unload(), so both clips are refused with nothing loaded: an empty
    // one, and 30 seconds at 16000 samples a second, which is 480,000 samples.
    const AudioClip clips[]{
        AudioClip(),
        AudioClip{QList<float>(16000 * 30, 0.25f), 16000.0, {}},
    };
    for (const AudioClip &clip : clips) {
        SCOPED_TRACE(clip.samples.size());
        try {
            (void)runSync(listener.transcribe(clip));
            ADD_FAILURE() << "no error";
        } catch (const MicrophoneUnavailable &e) {
            EXPECT_EQ(e.description(), u"Listening is not available right now. You can type your questions."_s);
        }
    }
    EXPECT_EQ(MicrophoneUnavailable::plainDescription(), u"no listening model is loaded"_s);
}

TEST(PipelineStateIsBusy, OnlyWhileATurnIsUnderWay)
{
    struct Case {
        PipelineState state;
        bool busy;
    };
    // Listening is not busy: the turn counts as under way from transcribing on.
    const Case cases[]{
        {PipelineState::Idle, false},         {PipelineState::Listening, false},
        {PipelineState::Transcribing, true},  {PipelineState::Thinking, true},
        {PipelineState::Speaking, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isBusy(c.state), c.busy) << int(c.state);
}
