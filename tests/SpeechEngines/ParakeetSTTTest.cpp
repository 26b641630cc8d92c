/*
 * Checks how ParakeetSTT turns packs and audio clips into calls on a RecognitionManager, using a
 * recording double in place of a real model. The listener under test drives the double; a test
 * then reads the recorded folders, versions, samples and call order, or sets a flag that makes the
 * double throw. Asynchronous calls go through runSync, so the records are read only once the work
 * behind them is done. Pack checks happen in the constructor, loading and warm-up in load(), and
 * resampling, padding and trimming around transcribe().
 */
#include "SpeechEngines/ParakeetSTT.h"

#include "Audio/AudioResampler.h"
#include "SpeechEngines/SpeechEngineError.h"
#include "SpeechTestPacks.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

using Version = RecognitionManager::ModelVersion;

namespace {

// A type of its own lets a test tell that the very exception thrown by load() arrives, rather than
// some other Error wrapped around it.
class LoadFailure : public Error {
public:
    LoadFailure() : Error(u"model files unreadable"_s) {}
};

// Records what reaches the speech package and answers as told.
class RecordingManager : public RecognitionManager {
public:
    void load(const QString &folder, ModelVersion version) override
    {
        // Calls may arrive on a thread other than the test's, so each record is written under the
        // lock. The tests read the fields without it, after runSync has returned.
        const std::lock_guard lock(mutex);
        loads.append({folder, version});
        if (failLoad)
            throw LoadFailure();
    }
    QString transcribe(const QList<float> &samples) override
    {
        const std::lock_guard lock(mutex);
        inputs.append(samples);
        calls.append(u"transcribe %1"_s.arg(samples.size()));
        if (failTranscribe)
            throw Error(u"decoder broke"_s);
        return reply;
    }
    void hearAhead(const QList<float> &samples, bool startsUtterance) override
    {
        // Slow enough that work run out of order would overtake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The lock is taken after the sleep, not before: a later call running at the same time
        // would then get in first and show up too early in calls.
        const std::lock_guard lock(mutex);
        calls.append(startsUtterance ? u"start %1"_s.arg(samples.size()) : u"ahead %1"_s.arg(samples.size()));
        if (failHearAhead)
            throw Error(u"decoder broke"_s);
    }
    void cleanup() override
    {
        const std::lock_guard lock(mutex);
        ++cleanups;
    }

    std::mutex mutex;
    QList<std::pair<QString, ModelVersion>> loads;
    QList<QList<float>> inputs;
    QStringList calls; // hearing ahead and transcribing, in order
    int cleanups = 0;
    // Each flag makes its method throw until a test clears it. The call is recorded before the
    // throw, so failed calls can be checked too.
    bool failHearAhead = false;
    bool failLoad = false;
    bool failTranscribe = false;
    QString reply = u"heard"_s;
};

// The defaults describe a pack the constructor accepts. Passing nullopt for speech means no
// settings at all, which differs from settings that name no model.
ModelPack listenerPack(std::optional<SpeechSettings> speech = SpeechSettings{},
                       std::optional<QString> folder = u"/packs/listener"_s)
{
    return speechPack(u"listener"_s, ModelKind::Stt, ParakeetSTT::engineName, std::move(speech), std::move(folder));
}

SpeechSettings withModel(std::optional<QString> model)
{
    // SpeechSettings is filled by position, so a new field ahead of the model would have to be
    // added here as well.
    return SpeechSettings{std::nullopt, {}, std::move(model)};
}

// A sawtooth that repeats every 200 samples: sample 0 is -0.5, sample 100 is 0, sample 199 is
// 0.495 and sample 200 is -0.5 again. Changing values reveal a shift that a constant signal would
// hide.
QList<float> ramp(qsizetype count)
{
    QList<float> samples(count);
    for (qsizetype i = 0; i < count; ++i)
        samples[i] = float(i % 200) / 200.0f - 0.5f;
    return samples;
}

// The test keeps its own pointer to the manager it gives the listener, so it can set answers
// beforehand and inspect calls afterwards. The model is not loaded here; transcribe() works
// without it because the double does not ask for a load.
struct Listener : ::testing::Test {
    std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
    std::shared_ptr<ParakeetSTT> listener = std::make_shared<ParakeetSTT>(listenerPack(), manager);
};

} // namespace

TEST(ParakeetSTT, RefusesAPackOfAnotherKindOrEngineOrWithoutAFolderOrModel)
{
    struct Case {
        const char *name;
        ModelPack pack;
        QString expected;
    };
    const QString engine = ParakeetSTT::engineName;
    const QList<Case> cases{
        {"Speaker kind", speechPack(u"p"_s, ModelKind::Tts, engine, SpeechSettings{}, u"/p"_s), engine},
        {"Speaker engine", speechPack(u"p"_s, ModelKind::Stt, u"sonvale-kokoro"_s, SpeechSettings{}, u"/p"_s), engine},
        {"no folder", speechPack(u"p"_s, ModelKind::Stt, engine, SpeechSettings{}, std::nullopt), engine},
        // The kind is tested before the model name.
        {"Speaker kind, unknown model", speechPack(u"p"_s, ModelKind::Tts, engine, withModel(u"v4"_s), u"/p"_s), engine},
        {"unknown model", speechPack(u"p"_s, ModelKind::Stt, engine, withModel(u"v4"_s), u"/p"_s),
         u"known Parakeet model"_s},
        {"empty model", speechPack(u"p"_s, ModelKind::Stt, engine, withModel(u""_s), u"/p"_s),
         u"known Parakeet model"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The throw has to come from the constructor itself, before any load, so that an
            // unsuitable pack never yields an object.
            ParakeetSTT listener(c.pack, std::make_shared<RecordingManager>());
            ADD_FAILURE() << "built a Listener";
        } catch (const SpeechEngineError &e) {
            // The exception carries the pack's name and what was expected: the engine name for a
            // wrong kind, engine or absent folder, but "known Parakeet model" when only the model
            // name is wrong.
            EXPECT_EQ(e, SpeechEngineError::wrongPack(u"p"_s, c.expected));
            EXPECT_EQ(e.description(), u"Pack p is not a "_s + c.expected + u" pack."_s);
        }
    }
}

TEST(ParakeetSTT, ModelNamesSelectVersionsInAnyLetterCase)
{
    struct Case {
        std::optional<QString> name;
        std::optional<Version> version;
    };
    // A pack that names no model gets V3, while a name that is given but unknown gives no version
    // rather than that default. Only letter case is forgiven: a leading space or an underscore in
    // place of the hyphen is enough to miss.
    const QList<Case> cases{
        {std::nullopt, Version::V3},       {u"v2"_s, Version::V2},           {u"V2"_s, Version::V2},
        {u"v3"_s, Version::V3},            {u"Ultra"_s, Version::Ultra},     {u"PHONON2"_s, Version::Phonon2},
        {u"bark3"_s, Version::Bark3},      {u"Bark3-Clean"_s, Version::Bark3Clean},
        {u"v4"_s, std::nullopt},           {u""_s, std::nullopt},            {u" v2"_s, std::nullopt},
        {u"bark3_clean"_s, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParakeetSTT::version(c.name), c.version) << c.name.value_or(u"(none)"_s).toStdString();
}

TEST(ParakeetSTT, LoadHandsThePackFolderAndItsVersionToThePackage)
{
    struct Case {
        const char *name;
        std::optional<SpeechSettings> speech;
        Version version;
    };
    const QList<Case> cases{
        {"no speech settings", std::nullopt, Version::V3},
        {"no model", SpeechSettings{}, Version::V3},
        {"model", withModel(u"BARK3"_s), Version::Bark3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case keeps loads down to the single entry compared below.
        auto manager = std::make_shared<RecordingManager>();
        ParakeetSTT listener(listenerPack(c.speech, u"/packs/here"_s), manager);
        EXPECT_EQ(listener.modelVersion(), c.version);
        EXPECT_TRUE(manager->loads.isEmpty()); // nothing loaded at construction
        runSync(listener.load());
        EXPECT_EQ(manager->loads, (QList<std::pair<QString, Version>>{{u"/packs/here"_s, c.version}}));
    }
}

TEST_F(Listener, ClipReachesTheModelAt16kHzPaddedToOneSecond)
{
    struct Case {
        const char *name;
        AudioClip clip;
        std::optional<QList<float>> input; // none: the package is not called
    };
    // 1600 samples are 0.1 s at 16 kHz, the shortest clip that is decoded; one sample fewer is
    // dropped. The kept clip is filled up with zeros at the end to 16000 samples.
    const QList<float> short16k = ramp(1600);
    QList<float> padded16k = short16k;
    padded16k.resize(16000, 0.0f);
    QList<float> padded8k = AudioResampler::resample(ramp(4000), 8000.0, 16000.0);
    // 0.5 s at 8 kHz must become exactly 8000 samples, or the zeros added next would start at the
    // wrong place in the expected input.
    ASSERT_EQ(padded8k.size(), 8000);
    padded8k.resize(16000, 0.0f);
    // The limits apply to duration, not to the number of samples handed in: 2400 samples at 48 kHz
    // are 800 at 16 kHz, below 1600, and are dropped. Rates that are zero, negative or not a
    // number give no duration to work with and are treated like a clip that is too short.
    const QList<Case> cases{
        {"16 kHz below 0.1 s", {ramp(1599), 16000.0, {}}, std::nullopt},
        {"16 kHz of 0.1 s", {short16k, 16000.0, {}}, padded16k},
        {"16 kHz of 1 s", {ramp(16000), 16000.0, {}}, ramp(16000)},
        {"16 kHz above 1 s", {ramp(24000), 16000.0, {}}, ramp(24000)},
        {"48 kHz of 0.05 s", {ramp(2400), 48000.0, {}}, std::nullopt},
        {"48 kHz of 1 s", {ramp(48000), 48000.0, {}}, AudioResampler::resample(ramp(48000), 48000.0, 16000.0)},
        {"8 kHz of 0.5 s", {ramp(4000), 8000.0, {}}, padded8k},
        {"empty", {{}, 16000.0, {}}, std::nullopt},
        {"rate 0", {ramp(16000), 0.0, {}}, std::nullopt},
        {"rate not a number", {ramp(16000), std::numeric_limits<double>::quiet_NaN(), {}}, std::nullopt},
        {"negative rate", {ramp(16000), -16000.0, {}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        manager->inputs.clear();
        const QString text = runSync(listener->transcribe(c.clip));
        if (!c.input) {
            EXPECT_EQ(text, QString());
            EXPECT_TRUE(manager->inputs.isEmpty());
            continue;
        }
        EXPECT_EQ(text, u"heard"_s);
        ASSERT_EQ(manager->inputs.size(), 1);
        // Exact equality holds because the expected samples come from the same resampler with the
        // same arguments.
        EXPECT_EQ(manager->inputs[0], *c.input);
    }
}

TEST_F(Listener, TranscriptLosesWhiteSpaceAtBothEndsOnly)
{
    // The double space inside the sentence has to survive, so collapsing white space, as
    // QString::simplified() does, would fail here.
    manager->reply = u" \t what is  the time\n\n"_s;
    EXPECT_EQ(runSync(listener->transcribe(AudioClip{ramp(16000), 16000.0, {}})), u"what is  the time"_s);
}

// load() runs a decode right after loading, and an error from that decode is swallowed; an error
// from the load itself is not, as the next test shows.
TEST_F(Listener, WarmUpDecodesOneSecondOfSilenceAndCannotFailTheLoad)
{
    for (const bool warmUpFails : {false, true}) {
        SCOPED_TRACE(warmUpFails ? "failing warm-up" : "warm-up");
        manager->inputs.clear();
        manager->failTranscribe = warmUpFails;
        EXPECT_NO_THROW(runSync(listener->load()));
        ASSERT_EQ(manager->inputs.size(), 1);
        EXPECT_EQ(manager->inputs[0], QList<float>(16000, 0.0f));
    }
}

TEST_F(Listener, FailuresOfThePackageReachTheCallerUnchanged)
{
    manager->failLoad = true;
    EXPECT_THROW(runSync(listener->load()), LoadFailure);
    EXPECT_TRUE(manager->inputs.isEmpty()); // no warm-up without a model

    manager->failTranscribe = true;
    try {
        (void)runSync(listener->transcribe(AudioClip{ramp(16000), 16000.0, {}}));
        ADD_FAILURE() << "transcribed";
    } catch (const Error &e) {
        EXPECT_EQ(e.description(), u"decoder broke"_s);
    }
}

TEST_F(Listener, UnloadLetsThePackageReleaseItsModels)
{
    runSync(listener->load());
    runSync(listener->unload());
    EXPECT_EQ(manager->cleanups, 1);
}

TEST_F(Listener, ClipThatWouldResampleBeyondHalfAnHourIsRefusedUntouched)
{
    // 20000 samples at 0.1 Hz would be 3.2 billion samples at 16 kHz.
    EXPECT_THROW(runSync(listener->transcribe(AudioClip{ramp(20000), 0.1, {}})), Error);
    // The refusal has to come before resampling. Half an hour at 16 kHz is 28.8 million samples,
    // so this clip is over a hundred times too long.
    EXPECT_TRUE(manager->inputs.isEmpty());
}

TEST_F(Listener, AudioHeardAheadReachesTheModelInOrderBeforeTheClip)
{
    runSync(listener->load());
    // Drops the warm-up decode that load() has just recorded, which would otherwise head the list.
    manager->calls.clear();
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        manager->failHearAhead = failing;
        listener->hearAhead(ramp(640), true);
        listener->hearAhead(ramp(320), false);
        listener->hearAhead({}, false); // nothing to hear: never queued
        listener->hearAhead(ramp(640), false);
        // hearAhead() hands its work over without reporting back, so this wait is also what
        // guarantees that the three pieces queued before have run.
        EXPECT_EQ(runSync(listener->transcribe(AudioClip{ramp(20000), 16000.0, {}})), u"heard"_s)
            << "a failure to hear ahead only leaves the whole clip to decode";
        EXPECT_EQ(manager->calls, (QStringList{u"start 640"_s, u"ahead 320"_s, u"ahead 640"_s, u"transcribe 20000"_s}));
        manager->calls.clear();
    }
}
