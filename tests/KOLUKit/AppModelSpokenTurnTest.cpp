// A spoken question through the real Listener and Speaker of the built-in
// packs: espeak-ng speaks the question, a fake microphone delivers it as an
// utterance (whole, as live listening does, or handed on while the key is
// held, as a press does), a fake Thinker answers and the real Speaker voices
// the answer.

#include "KOLUKit/AppModel.h"

#include "Audio/AudioResampler.h"
#include "SpeechEngines/KokoroVoice.h"
#include "SpeechEngines/ParakeetSTT.h"

#include "Models/BundledPacks.h"
#include "Models/ModelRegistry.h"

#include "FakeEngines.h"
#include "ManualClock.h"
#include "TestAsync.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// Scans the default folder on each call and returns the first pack with this id. A missing pack
// gives nullopt, so the test can stop with a message that names the folder.
std::optional<ModelPack> builtIn(const QString &id)
{
    for (const ModelPack &pack : ModelRegistry::scan(BundledPacks::defaultDirectory()).packs)
        if (pack.id() == id)
            return pack;
    return std::nullopt;
}

// The clock is passed by value: the coroutine keeps its own shared pointer, so the clock lives as
// long as a sleep is suspended on it.
QCoro::Task<> sleepOn(std::shared_ptr<ManualClock> c, std::chrono::milliseconds d, std::stop_token stop)
{
    co_await c->sleep(d, std::move(stop));
}

} // namespace

TEST(AppModelSpokenTurn, SpokenQuestionIsTranscribedAnsweredAndSpoken)
{
    const auto listenerPack = builtIn(u"listener-en-us"_s);
    const auto speakerPack = builtIn(u"speaker-en-us"_s);
    ASSERT_TRUE(listenerPack && speakerPack)
        << "the built-in packs are not in " << BundledPacks::defaultDirectory().toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Settings live in a temporary folder, so the test neither reads nor changes the user's own.
    auto settings = std::make_shared<QSettings>(dir.filePath(u"KOLU.conf"_s), QSettings::IniFormat);
    auto llm = std::make_shared<FakeLanguageModel>();
    // One answer for each of the two rounds below.
    llm->answers = {ScriptedAnswer{{u"It is about fourteen billion years old."_s}, 0, nullptr, 0},
                    ScriptedAnswer{{u"It is about fourteen billion years old."_s}, 0, nullptr, 0}};
    // Filled in when the model has its Speaker made. The test then uses that same voice to speak
    // the question.
    std::shared_ptr<KokoroVoice> speaker;

    // Engines are looked up by the engine name in a pack's manifest, so the two speech engines are
    // registered under the names their packs carry.
    EngineFactory factory;
    factory.llm.insert(u"fake"_s, [&](const ModelPack &) { return llm; });
    factory.stt.insert(listenerPack->manifest.engine,
                       [](const ModelPack &pack) { return std::make_shared<ParakeetSTT>(pack); });
    factory.tts.insert(speakerPack->manifest.engine, [&](const ModelPack &pack) {
        speaker = std::make_shared<KokoroVoice>(pack);
        return speaker;
    });
    ModelCatalog catalog;
    catalog.packs << ModelPack(fakeManifest(ModelKind::Llm)) << *listenerPack << *speakerPack;
    // Stored before the model is built, so that it starts with these three packs.
    Preferences(settings).setSelection(Selection{u"fake-llm"_s, listenerPack->id(), speakerPack->id()});

    auto output = std::make_shared<FakeAudioOutput>();
    auto voice = std::make_shared<FakeVoiceInput>();
    auto clock = std::make_shared<ManualClock>();
    // The catalog and factory callbacks refer to local variables, which are declared earlier and
    // therefore outlive the model.
    AppModel model(
        factory, output, voice, Preferences(settings), HardwareProfile{u"Test CPU"_s, 64, false},
        [&] { return catalog; }, [] { return QDateTime::currentDateTimeUtc(); },
        [clock](std::chrono::milliseconds d, std::stop_token stop) { return sleepOn(clock, d, std::move(stop)); });
    QList<Turn> completed;
    model.onTurnCompleted = [&](const QUuid &, const Turn &turn) { completed.append(turn); };

    runSync(model.start());
    ASSERT_EQ(model.phase(), AppModel::Phase::ready());
    // After a fallback the test would no longer be exercising the real speech engines.
    ASSERT_TRUE(model.fallbacks().isEmpty()) << "a speech engine fell back";
    ASSERT_TRUE(speaker);

    const AudioClip spoken = runSync(speaker->synthesize(u"How old is the universe?"_s, Prosody::neutral()));
    ASSERT_GT(spoken.duration(), 0.5);
    // At 16 kHz, as the microphone delivers it.
    const AudioClip question{AudioResampler::resample(spoken.samples, spoken.sampleRate, 16000), 16000, Prosody::neutral()};

    // Both ways of delivery run on the same model and must end in the same kind of turn.
    for (const bool handedOn : {false, true}) {
        SCOPED_TRACE(handedOn ? "handed on during the press" : "whole");
        // Results of the first round would otherwise satisfy the checks of the second.
        completed.clear();
        output->queuedClips.clear();
        if (handedOn) {
            // At 16 kHz, 2240 samples are 140 ms and a piece of 640 is 40 ms. A question of 16000
            // samples has 13760 to hand on: 21 full pieces and a last one of 320. Only the piece
            // at 0 is marked as the first.
            const qsizetype held = question.samples.size() - 2240; // the last tick and the tail come with the utterance
            for (qsizetype at = 0; at < held; at += 640)
                voice->send(VoiceInputEvents::Audio{question.samples.mid(at, std::min<qsizetype>(640, held - at)), at == 0});
        }
        // The utterance carries the whole question in both rounds, including what was already
        // handed on.
        voice->send(VoiceInputEvents::Utterance{question});

        ASSERT_TRUE(spinUntil([&] { return !completed.isEmpty(); }, 60000));
        ASSERT_EQ(completed.size(), 1);
        const Turn &turn = completed[0];
        EXPECT_EQ(turn.status, Turn::Status(Turn::Done{}));
        // Real recognition may vary in wording and capitals, so only the two telling words are
        // looked for.
        EXPECT_TRUE(turn.user.contains(u"old"_s, Qt::CaseInsensitive)) << turn.user.toStdString();
        EXPECT_TRUE(turn.user.contains(u"universe"_s, Qt::CaseInsensitive)) << turn.user.toStdString();
        EXPECT_EQ(turn.assistant, u"It is about fourteen billion years old."_s);
        // The real Speaker voiced the answer: a clip of sound, not silence.
        ASSERT_FALSE(output->queuedClips.isEmpty());
        const AudioClip &answer = output->queuedClips.last();
        EXPECT_GT(answer.duration(), 1.0);
        // The loudest sample, whatever its sign, has to rise clearly above silence; a long clip of
        // zeros would pass the check of duration.
        float peak = 0.0f;
        for (float s : answer.samples)
            peak = std::max(peak, std::abs(s));
        EXPECT_GT(peak, 0.05f);
    }
    // One request for each round: pieces handed on early must not make the Thinker answer twice.
    EXPECT_EQ(llm->requests.size(), 2);
}
