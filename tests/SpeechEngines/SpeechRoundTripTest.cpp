// The Speaker and the Listener of the built-in packs against each other:
// espeak-ng speaks, the clip goes through the resampler into pocketsphinx.

#include "SpeechEngines/KokoroVoice.h"
#include "SpeechEngines/ParakeetSTT.h"
#include "SpeechEngines/SileroSpeechDetector.h"
#include "SpeechEngines/PocketsphinxRecognizer.h"

#include "Audio/AudioResampler.h"
#include "Base/Error.h"

#include "Models/BundledPacks.h"
#include "SpeechTestPacks.h"
#include "TestAsync.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// Holds one speaker and one listener for the suite. SetUpTestSuite fills them, SetUp guards every
// test against them being null, and heard() runs a sentence through both. The tests share the same
// listener object, so whatever one transcription left behind in it would reach the next test too.
class SpeechRoundTrip : public ::testing::Test {
protected:
    // Loading the recognition model takes a while: once for the suite.
    static void SetUpTestSuite()
    {
        const auto speakerPack = builtInPack(speakerPackId);
        const auto listenerPack = builtInPack(listenerPackId);
        if (!speakerPack || !listenerPack)
            return; // each test reports the missing pack
        speaker = std::make_shared<KokoroVoice>(*speakerPack);
        listener = std::make_shared<ParakeetSTT>(*listenerPack);
        runSync(speaker->load());
        runSync(listener->load());
    }
    static void TearDownTestSuite()
    {
        // Drops the suite's references here, while the test program is still running. Otherwise
        // the static pointers would keep both engines until static destruction after main.
        speaker.reset();
        listener.reset();
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may dereference
        // speaker and listener unchecked.
        ASSERT_TRUE(speaker && listener) << "the built-in packs are not in " << BundledPacks::defaultDirectory().toStdString();
    }

    static QString heard(const QString &sentence)
    {
        // The clip is passed on whole, with the sample rate the speaker gave it, so any rate
        // conversion is left to the listener's side.
        const AudioClip clip = runSync(speaker->synthesize(sentence, Prosody::neutral()));
        return runSync(listener->transcribe(clip));
    }

    static inline std::shared_ptr<KokoroVoice> speaker;
    static inline std::shared_ptr<ParakeetSTT> listener;
};

} // namespace

TEST(BuiltInSpeechPacks, InstallAsSettingsBesideTheirManifestsAndBuildTheirEngines)
{
    // Starts as an empty models folder. The list expected from install() is compared in order as
    // well, and that order is not alphabetical.
    QTemporaryDir models;
    // The cloud Thinker comes built in too: a cloud pack can never be downloaded.
    EXPECT_EQ(BundledPacks::install(BundledPacks::defaultDirectory(), models.path()),
              (QStringList{u"thinker-cloud"_s, listenerPackId, speakerPackId}));

    const ModelCatalog installed = ModelRegistry::scan(models.path());
    EXPECT_TRUE(installed.problems.isEmpty());
    ASSERT_EQ(installed.packs.size(), 3);
    // The packs name the system's model and voice; they never carry their data.
    EXPECT_EQ(QDir(models.filePath(listenerPackId)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{u"manifest.json"_s, u"pocketsphinx.json"_s, SileroSpeechDetector::fileName}));
    // QDir sorts entries by name unless told otherwise, so the expected names stand in
    // alphabetical order. Folders are listed too, so a stray data folder would fail the comparison
    // just as an extra file would.
    EXPECT_EQ(QDir(models.filePath(speakerPackId)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{u"espeak-ng.json"_s, u"manifest.json"_s}));

    const auto listenerPack = installed.pack(listenerPackId);
    const auto speakerPack = installed.pack(speakerPackId);
    ASSERT_TRUE(listenerPack && speakerPack);
    // Both engines are only constructed, with no load(), so the model version and the voice must
    // be known from the pack alone.
    ParakeetSTT listener(*listenerPack);
    KokoroVoice speaker(*speakerPack);
    EXPECT_EQ(listener.modelVersion(), RecognitionManager::ModelVersion::V3);
    EXPECT_EQ(speaker.voice(), u"en-us"_s);
    const auto thinker = installed.pack(u"thinker-cloud"_s);
    ASSERT_TRUE(thinker && thinker->manifest.llm);
    EXPECT_EQ(thinker->manifest.engine, u"anthropic"_s);
}

// Measured with the built-in voice (espeak-ng 1.51 "en-us+klatt2" at 175
// words a minute) and pocketsphinx's en-us model: each of these questions
// came back with all its key words at 160, 175 and 190 words a minute, through
// our resampler and through libsoxr alike. With espeak-ng's plain "en-us"
// voice almost nothing was heard right, and with this voice many other
// questions were misheard ("What time is it?", "Tell me a joke.").
TEST_F(SpeechRoundTrip, SpokenQuestionComesBackWithItsKeyWords)
{
    // The key words are lower case although the questions are not: contains() is case sensitive
    // here, so "China" has to come back as "china". A key word of two words must be heard as
    // neighbours with one space between them.
    struct Case {
        QString question;
        QStringList keyWords;
    };
    const QList<Case> cases{
        {u"How old is the universe?"_s, {u"how old"_s, u"universe"_s}},
        {u"How many people live in China?"_s, {u"people"_s, u"live"_s, u"china"_s}},
        {u"Who is the president of the United States?"_s, {u"president"_s, u"united states"_s}},
        {u"How many days are in a year?"_s, {u"days"_s, u"year"_s}},
    };
    for (const Case &c : cases) {
        const QString transcript = heard(c.question);
        // Matching is by substring, so "year" is also found in "years", and words misheard around
        // the key words do no harm.
        for (const QString &word : c.keyWords)
            EXPECT_TRUE(transcript.contains(word)) << c.question.toStdString() << " was heard as \""
                                                   << transcript.toStdString() << "\"";
    }
}

TEST_F(SpeechRoundTrip, AnUtteranceIsHeardTheSameWhateverCameBefore)
{
    const AudioClip question = runSync(speaker->synthesize(u"Play some music."_s, Prosody::neutral()));
    // A different sentence with a different prosody, so that the listener hears something unlike
    // the question between its two transcriptions.
    const AudioClip other = runSync(speaker->synthesize(u"How old is the universe?"_s, Prosody{0.8f, 0, 0, 140}));
    const QString first = runSync(listener->transcribe(question));
    // Without this, two empty transcripts would count as equal below and the test would pass with
    // nothing heard.
    ASSERT_FALSE(first.isEmpty());
    (void)runSync(listener->transcribe(other));
    // The whole transcript must match, not just key words: adaptation or history carried over from
    // the other clip would show up as a changed word.
    EXPECT_EQ(runSync(listener->transcribe(question)), first);
}

TEST_F(SpeechRoundTrip, SilenceAndNoiseFreeClipsGiveNoWords)
{
    // 32000 zero samples at 16000 a second are two seconds of silence, long enough that the empty
    // result is not due to the clip's length.
    EXPECT_EQ(runSync(listener->transcribe(AudioClip{QList<float>(32000, 0.0f), 16000.0, {}})), QString());
    // Too short to hold a word: never decoded.
    const AudioClip shortWord = runSync(speaker->synthesize(u"Hi"_s, Prosody::neutral()));
    // 2000 samples at 22050 a second last about 0.09 s. first() requires the spoken clip to hold
    // at least that many samples.
    EXPECT_EQ(runSync(listener->transcribe(AudioClip{shortWord.samples.first(2000), 22050.0, {}})), QString());
}

TEST_F(SpeechRoundTrip, AudioHeardAheadGivesTheSameTranscriptAsTheWholeClip)
{
    const auto pack = builtInPack(listenerPackId);
    ASSERT_TRUE(pack);
    // A recognizer of its own, not the suite's listener, because hearAhead() and
    // heardAheadOfLastTranscript() are called on it directly. It takes bare samples without a
    // rate, so the test converts them to 16 kHz itself.
    PocketsphinxRecognizer recognizer;
    recognizer.load(*pack->directory, RecognitionManager::ModelVersion::V3);
    const auto at16k = [](const AudioClip &clip) { return AudioResampler::resample(clip.samples, clip.sampleRate, 16000); };
    const QList<float> clip = at16k(runSync(speaker->synthesize(u"How many people live in China?"_s, Prosody::neutral())));
    const QList<float> other = at16k(runSync(speaker->synthesize(u"Play some music."_s, Prosody::neutral())));
    const QString whole = recognizer.transcribe(clip);
    // The reference must be a real transcript, or the equal results below would prove nothing.
    ASSERT_TRUE(whole.contains(u"china"_s)) << whole.toStdString();
    ASSERT_EQ(recognizer.heardAheadOfLastTranscript(), 0u);

    // What a press hands on while held: all but its last 0.14 s.
    const qsizetype held = clip.size() - 2240;
    // QList shares its data until written to, so changing the first sample detaches this copy and
    // leaves clip as it was.
    QList<float> changedStart = clip;
    changedStart[0] += 0.01f;
    // The audio in ahead is fed in pieces whose sizes are cycled through, then the full clip is
    // transcribed. expectHeardAhead is the number of samples the recognizer should report as
    // reused: all of ahead when it is the start of the clip, and 0 when it is not or when its
    // start was never announced.
    struct Case {
        const char *name;
        QList<float> ahead;
        QList<qsizetype> pieces;
        bool startMissed;
        size_t expectHeardAhead;
    };
    const QList<Case> cases{
        {"the press in ticks", clip.first(held), {640}, false, size_t(held)},
        {"uneven pieces", clip.first(held), {1, 333, 4097}, false, size_t(held)},
        {"all of it", clip, {640}, false, size_t(clip.size())},
        {"another question", other, {640}, false, 0},
        {"a clip that starts otherwise", changedStart.first(held), {640}, false, 0},
        {"its start missed", clip.first(held), {640}, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With pieces 1, 333 and 4097 the offsets run 0, 1, 334, 4431, and then the sizes start
        // over with 1. The min() shortens the last piece, so ahead is used up exactly.
        for (qsizetype at = 0, k = 0; at < c.ahead.size(); ++k) {
            const qsizetype n = std::min(c.pieces[k % c.pieces.size()], c.ahead.size() - at);
            // The flag is true for the first piece only, marking the start of an utterance. With
            // startMissed no piece carries it, as if listening had begun midway.
            recognizer.hearAhead(c.ahead.mid(at, n), at == 0 && !c.startMissed);
            at += n;
        }
        // The transcript must equal the reference in every case: audio heard ahead that does not
        // fit may cost its reuse but must not change the words.
        EXPECT_EQ(recognizer.transcribe(clip), whole);
        EXPECT_EQ(recognizer.heardAheadOfLastTranscript(), c.expectHeardAhead);
    }
    EXPECT_EQ(recognizer.transcribe(clip), whole) << "nothing heard ahead carries over";
    // Cleans up in the middle of an utterance: hearing ahead must then throw for lack of a model,
    // and the samples heard before must not count after the reload.
    recognizer.hearAhead(clip.first(held), true);
    recognizer.cleanup();
    EXPECT_THROW(recognizer.hearAhead(clip.first(640), true), Error);
    recognizer.load(*pack->directory, RecognitionManager::ModelVersion::V3);
    EXPECT_EQ(recognizer.transcribe(clip), whole);
    EXPECT_EQ(recognizer.heardAheadOfLastTranscript(), 0u) << "a new model starts with nothing heard ahead";
}

TEST(PocketsphinxRecognizer, NeedsALoadedModelToTranscribe)
{
    PocketsphinxRecognizer recognizer;
    // One second of silence at 16 kHz. Before load() this throws, while the same input after
    // load() gives an empty transcript, so the two states can be told apart.
    EXPECT_THROW((void)recognizer.transcribe(QList<float>(16000, 0.0f)), Error);

    // Relative paths lie inside the pack folder.
    QTemporaryDir pack;
    const QString system = u"/usr/share/pocketsphinx/model/en-us/"_s;
    ASSERT_TRUE(QDir().mkpath(pack.filePath(u"model"_s)));
    // link() takes the target first and the link's name second. The assertion covers only the
    // making of the link, so a system without the model fails later, at load().
    ASSERT_TRUE(QFile::link(system + u"en-us"_s, pack.filePath(u"model/acoustic"_s)));
    ASSERT_TRUE(QFile::link(system + u"en-us.lm.bin"_s, pack.filePath(u"model/words.lm.bin"_s)));
    ASSERT_TRUE(QFile::link(system + u"cmudict-en-us.dict"_s, pack.filePath(u"model/words.dict"_s)));
    writeTextFile(pack.filePath(u"pocketsphinx.json"_s),
                  R"({"acousticModel": "model/acoustic", "languageModel": "model/words.lm.bin", "dictionary": "./model/words.dict"})");
    recognizer.load(pack.path(), RecognitionManager::ModelVersion::V3);
    EXPECT_EQ(recognizer.transcribe(QList<float>(16000, 0.0f)), QString());
    // cleanup() takes the recognizer back to the unloaded state, where transcribing throws again.
    recognizer.cleanup();
    EXPECT_THROW((void)recognizer.transcribe(QList<float>(16000, 0.0f)), Error);
}

TEST(PocketsphinxRecognizer, LoadRefusesSettingsThatNameNoUsableModel)
{
    struct Case {
        const char *name;
        QByteArray settings; // none: no settings file
        QString mentions;
    };
    // From the third case on, only one setting is wrong and the others point at the system's
    // model, so the error has to name that one. Relative names such as "nowhere" are looked up in
    // the temporary pack folder, which holds nothing but the settings.
    const QList<Case> cases{
        {"no settings file", {}, u"pocketsphinx.json"_s},
        {"not JSON", "acousticModel = en-us", u"pocketsphinx.json"_s},
        {"no dictionary",
         R"({"acousticModel": "/usr/share/pocketsphinx/model/en-us/en-us", "languageModel": "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin"})",
         u"dictionary"_s},
        {"missing acoustic model",
         R"({"acousticModel": "nowhere", "languageModel": "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin", "dictionary": "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"})",
         u"nowhere"_s},
        {"missing language model",
         R"({"acousticModel": "/usr/share/pocketsphinx/model/en-us/en-us", "languageModel": "en-us.lm.bin", "dictionary": "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"})",
         u"en-us.lm.bin"_s},
        {"language model is a folder",
         R"({"acousticModel": "/usr/share/pocketsphinx/model/en-us/en-us", "languageModel": "/usr/share/pocketsphinx/model/en-us", "dictionary": "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"})",
         u"/usr/share/pocketsphinx/model/en-us"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        // A default-constructed QByteArray is null, unlike one that is merely empty, so only the
        // first case goes without a file.
        if (!c.settings.isNull())
            writeTextFile(folder.filePath(u"pocketsphinx.json"_s), c.settings);
        PocketsphinxRecognizer recognizer;
        // Caught by hand instead of with EXPECT_THROW because the description is checked as well;
        // reaching ADD_FAILURE means load() accepted the settings.
        try {
            recognizer.load(folder.path(), RecognitionManager::ModelVersion::V3);
            ADD_FAILURE() << "loaded";
        } catch (const Error &e) {
            EXPECT_TRUE(e.description().contains(c.mentions)) << e.what();
        }
    }
}

TEST(PocketsphinxRecognizer, DamagedAcousticModelIsAnErrorNotTheEndOfTheProcess)
{
    // pocketsphinx gives up on a model definition it cannot parse by ending
    // the process; the recognizer must turn that into an error and stay usable.
    QTemporaryDir pack;
    const QString system = u"/usr/share/pocketsphinx/model/en-us/"_s;
    ASSERT_TRUE(QDir().mkpath(pack.filePath(u"acoustic"_s)));
    // Every part is linked singly, except mdef, so that a damaged mdef can be written in the pack
    // without touching the system's model.
    const QStringList parts{u"feat.params"_s, u"means"_s, u"noisedict"_s, u"sendump"_s, u"transition_matrices"_s,
                            u"variances"_s};
    for (const QString &part : parts)
        ASSERT_TRUE(QFile::link(system + u"en-us/"_s + part, pack.filePath(u"acoustic/"_s + part)));
    QByteArray noise(5000, '\0');
    // Gives the same bytes on every run, all from 0 to 250: 13, then 7932 % 251 = 151, then 38.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    writeTextFile(pack.filePath(u"acoustic/mdef"_s), noise);
    writeTextFile(pack.filePath(u"pocketsphinx.json"_s),
                  R"({"acousticModel": "acoustic", "languageModel": "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin", "dictionary": "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"})");

    PocketsphinxRecognizer recognizer;
    EXPECT_THROW(recognizer.load(pack.path(), RecognitionManager::ModelVersion::V3), Error);
    // The failed load must leave no half-loaded model behind: transcribing throws as if load() had
    // never been called.
    EXPECT_THROW((void)recognizer.transcribe(QList<float>(16000, 0.0f)), Error);

    const auto builtIn = builtInPack(listenerPackId);
    ASSERT_TRUE(builtIn);
    // The same object is loaded again on purpose, to show that the failure did not spoil it for a
    // good model.
    recognizer.load(*builtIn->directory, RecognitionManager::ModelVersion::V3);
    EXPECT_EQ(recognizer.transcribe(QList<float>(16000, 0.0f)), QString());
}
