// The conversation pipeline speaking a streamed answer with the real Speaker.

#include "Pipeline/ConversationPipeline.h"

#include "Pipeline/SentenceVoice.h"
#include "SpeechEngines/KokoroVoice.h"
#include "FakeEngines.h"
#include "SpeechTestPacks.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// A Thinker whose one answer the test streams by hand.
class StreamedThinker : public FakeEngineBase<LanguageModel> {
public:
    StreamedThinker() : FakeEngineBase(fakeManifest(ModelKind::Llm, u"streamed"_s)) {}
    using LanguageModel::stream;
    AsyncStream<QString> stream(ChatMessages messages) override { return stream(std::move(messages), ResponseFormat::spoken()); }
    AsyncStream<QString> stream(ChatMessages, ResponseFormat) override
    {
        auto [stream, out] = AsyncStream<QString>::create();
        feed = out;
        return std::move(stream);
    }
    std::optional<AsyncStream<QString>::Continuation> feed;
};

} // namespace

TEST(SpeakerPipeline, StreamedAnswerIsVoicedSentenceBySentenceAndQueuedInOrder)
{
    const auto pack = builtInPack(speakerPackId);
    ASSERT_TRUE(pack);
    auto speaker = std::make_shared<KokoroVoice>(*pack);
    runSync(speaker->load());
    auto thinker = std::make_shared<StreamedThinker>();
    auto output = std::make_shared<FakeAudioOutput>();
    auto pipeline = std::make_shared<ConversationPipeline>(thinker, nullptr, speaker, output);

    pipeline->send(u"Tell me about the sun."_s);
    ASSERT_TRUE(spinUntil([&] { return thinker->feed.has_value(); }));

    // The first sentence is heard while the answer is still being written.
    thinker->feed->yield(u"The sun is a star at the heart of our sys"_s);
    thinker->feed->yield(u"tem. It is"_s);
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 1; }));
    thinker->feed->yield(u" very hot! Light from it reaches us in eight minutes."_s);
    thinker->feed->finish();
    runSync(pipeline->waitForCurrentTurn());

    // Each queued clip is that sentence voiced alone, in the answer's order:
    // its planned prosody, and its length within 5 % (two voicings of one
    // sentence differ by up to about 1.5 %; these sentences by 15 % or more).
    const QStringList sentences{u"The sun is a star at the heart of our system."_s, u"It is very hot!"_s,
                                u"Light from it reaches us in eight minutes."_s};
    ASSERT_EQ(output->queuedClips.size(), sentences.size());
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        SCOPED_TRACE(sentences[i].toStdString());
        const AudioClip alone = runSync(SentenceVoice::synthesize(SentenceVoice::speakable(sentences[i]), speaker));
        const AudioClip &queued = output->queuedClips[i];
        EXPECT_EQ(queued.prosody, alone.prosody);
        EXPECT_EQ(queued.sampleRate, 22050.0);
        EXPECT_NEAR(double(queued.samples.size()), double(alone.samples.size()), alone.samples.size() * 0.05);
    }
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
}
