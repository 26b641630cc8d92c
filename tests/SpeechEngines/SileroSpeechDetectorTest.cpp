/*
 * Checks the speech detector from finding its file to scoring audio. File tests build a temporary
 * models folder and try locate(), readSettings() and the constructor on it. State tests use a
 * counting model whose score reveals which state it was given, and the audio tests run synthesized
 * speech, silence and noise through WebRtcVoiceActivityModel. A detector carries state from one
 * slice to the next, so slices must be scored in order and reset() called between unrelated
 * recordings.
 */
#include "SpeechEngines/SileroSpeechDetector.h"

#include "Audio/AudioResampler.h"
#include "Base/Error.h"
#include "Models/BundledPacks.h"
#include "SpeechEngines/EspeakSynthesizer.h"
#include "SpeechEngines/WebRtcVoiceActivityModel.h"
#include "SpeechTestPacks.h"
#include "TestAsync.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// A models folder built entry by entry.
class ModelsFolder : public ::testing::Test {
protected:
    QTemporaryDir models;

    // A pack folder holding the detector file.
    void packWithDetector(const QString &name)
    {
        // ASSERT_TRUE only leaves this helper on failure; the calling test is marked as failed but
        // goes on.
        ASSERT_TRUE(QDir(models.path()).mkpath(name));
        writeTextFile(QDir(models.filePath(name)).filePath(SileroSpeechDetector::fileName), "{}");
    }
    [[nodiscard]] QString detectorIn(const QString &name) const
    {
        // Built with plain slashes because the result is compared as a string with what locate()
        // returns.
        return models.path() + u'/' + name + u'/' + SileroSpeechDetector::fileName;
    }
};

// A model whose state counts the slices since the fresh state, so a result
// shows which state scored it; a slice starting with a negative sample fails.
class CountingModel : public VoiceActivityModel {
public:
    // The state must hold an int: score() reads it with any_cast<int>, which throws for another
    // type, even another integer type.
    State freshState() const override { return 0; }
    std::pair<float, State> score(std::span<const float> slice, const State &state) const override
    {
        if (!slice.empty() && slice.front() < 0.0f)
            throw Error(u"unscorable slice"_s);
        const int seen = std::any_cast<int>(state);
        // The first slice after a fresh state scores 0, the second 0.01, the third 0.02. The new
        // state is only returned, so a throw above leaves the caller with the old one.
        return {static_cast<float>(seen) / 100.0f, seen + 1};
    }
};

QList<float> slice(float value = 0.0f, qsizetype length = SileroSpeechDetector::sliceLength)
{
    return QList<float>(length, value);
}

// 16 kHz audio cut into whole slices, the last partial one dropped.
QList<QList<float>> slicesOf(const QList<float> &audio)
{
    // A slice is taken only if it fits whole: audio one sample short of two slices gives one
    // slice, and audio shorter than a slice gives none.
    QList<QList<float>> out;
    for (qsizetype at = 0; at + SileroSpeechDetector::sliceLength <= audio.size(); at += SileroSpeechDetector::sliceLength)
        out.append(audio.mid(at, SileroSpeechDetector::sliceLength));
    return out;
}

QList<float> scoreAll(SileroSpeechDetector &detector, const QList<QList<float>> &slices)
{
    // Each result is awaited before the next slice is sent, so the scores follow the order of the
    // slices.
    QList<float> out;
    for (const QList<float> &s : slices)
        out.append(runSync(detector.probability(s)));
    return out;
}

} // namespace

TEST_F(ModelsFolder, LocateTakesTheFirstVisiblePackInNameOrder)
{
    struct Case {
        const char *name;
        QStringList packs;      // folders holding the detector file
        QStringList plainFiles; // files directly in the models folder
        std::optional<QString> expected;
    };
    // Names are compared by code, not as a reader would sort them: digits come before capitals and
    // capitals before lower case, so "Beta" wins over "alpha". Names starting with a dot are left
    // out even when nothing else holds the file.
    const QList<Case> cases{
        {"alpha before beta", {u"beta"_s, u"alpha"_s}, {}, u"alpha"_s},
        {"capitals before lower case", {u"alpha"_s, u"Beta"_s}, {}, u"Beta"_s},
        {"digits before capitals", {u"Alpha"_s, u"1pack"_s}, {}, u"1pack"_s},
        // UTF-16 order would put the emoji (a surrogate pair) first.
        {"by scalar value beyond the BMP", {u"\U0001F600"_s, u"\uE000"_s}, {}, u"\uE000"_s},
        {"a plain file is skipped", {u"beta"_s}, {u"alpha"_s}, u"beta"_s},
        {"a staging folder is never a model", {u".voice-installing-1"_s, u"beta"_s}, {}, u"beta"_s},
        {"only hidden folders hold it", {u".downloads"_s, u".a"_s}, {}, std::nullopt},
        {"no pack holds it", {}, {u"notes.txt"_s}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir fresh;
        // After the swap, fresh owns the folder of the previous case and deletes it at the end of
        // this turn, so no pack carries over.
        models.swap(fresh);
        for (const QString &p : c.packs)
            packWithDetector(p);
        for (const QString &f : c.plainFiles)
            writeTextFile(models.filePath(f), "x");
        // A folder without the file never stops the search.
        ASSERT_TRUE(QDir(models.path()).mkpath(u"0-empty"_s));
        // The folder "0-empty" sorts ahead of each expected name, so the search has to pass over a
        // pack without the file before it reaches the right one.
        const auto found = SileroSpeechDetector::locate(models.path());
        // The message of the second check is built only when that check fails, which is exactly
        // when found holds a value to print.
        if (c.expected)
            EXPECT_EQ(found, detectorIn(*c.expected));
        else
            EXPECT_EQ(found, std::nullopt) << found->toStdString();
    }
}

TEST_F(ModelsFolder, LocateFindsNothingInAFolderThatCannotBeListed)
{
    // A path that does not exist and a path that is a plain file both count as finding nothing;
    // neither throws.
    EXPECT_EQ(SileroSpeechDetector::locate(models.filePath(u"missing"_s)), std::nullopt);
    writeTextFile(models.filePath(u"file"_s), "x");
    EXPECT_EQ(SileroSpeechDetector::locate(models.filePath(u"file"_s)), std::nullopt);
}

TEST_F(ModelsFolder, SettingsFileGivesDefaultsAndReadsEveryKey)
{
    writeTextFile(models.filePath(u"empty"_s), "{}");
    EXPECT_EQ(WebRtcVoiceActivityModel::readSettings(models.filePath(u"empty"_s)), WebRtcVoiceActivityModel::Settings{});

    writeTextFile(models.filePath(u"full"_s), R"({"likelihood": "veryLow", "release": 0.25, "warmUpMs": 0})");
    // The fields are given in the order likelihood, release, warm-up. 0.25 has an exact binary
    // form, so comparing for equality works, and a warm-up of 0 is accepted.
    const WebRtcVoiceActivityModel::Settings expected{WebRtcVoiceActivityModel::Likelihood::VeryLow, 0.25f, 0};
    EXPECT_EQ(WebRtcVoiceActivityModel::readSettings(models.filePath(u"full"_s)), expected);
}

TEST_F(ModelsFolder, MalformedSettingsAreRefusedWithAnErrorNamingTheFile)
{
    struct Case {
        const char *name;
        QByteArray contents;
    };
    // Release must be a number from 0 to 1, and warm-up a whole number of milliseconds from 0 to
    // two seconds; a value out of range is refused, not clamped.
    const QList<Case> cases{
        {"not JSON", "likelihood=low"},
        {"an array", "[1, 2]"},
        {"unknown likelihood", R"({"likelihood": "loud"})"},
        {"likelihood of the wrong type", R"({"likelihood": 3})"},
        {"release above 1", R"({"release": 1.5})"},
        {"negative release", R"({"release": -0.1})"},
        {"release as text", R"({"release": "half"})"},
        {"negative warm-up", R"({"warmUpMs": -10})"},
        {"warm-up beyond two seconds", R"({"warmUpMs": 100000})"},
        {"fractional warm-up", R"({"warmUpMs": 12.5})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = models.filePath(u"settings"_s);
        writeTextFile(path, c.contents);
        try {
            SileroSpeechDetector detector(path);
            ADD_FAILURE() << "accepted";
        } catch (const Error &e) {
            // The path in the message tells the user which file to mend, so it is checked for each
            // kind of mistake.
            EXPECT_TRUE(e.description().contains(path)) << e.description().toStdString();
        }
    }
}

TEST_F(ModelsFolder, AMissingFileOrAFolderInItsPlaceIsRefused)
{
    EXPECT_THROW(SileroSpeechDetector(models.filePath(u"absent"_s)), Error);
    packWithDetector(u"pack"_s);
    // Makes a directory that bears the detector's file name: the path exists, but there is nothing
    // to read as settings.
    ASSERT_TRUE(QDir(models.path()).mkpath(u"folder/"_s + SileroSpeechDetector::fileName));
    EXPECT_THROW(SileroSpeechDetector(detectorIn(u"folder"_s)), Error);
}

TEST(SileroSpeechDetector, TheBuiltInPacksInstallADetectorThatLocateFindsAndLoads)
{
    QTemporaryDir models;
    (void)BundledPacks::install(BundledPacks::defaultDirectory(), models.path());
    const auto file = SileroSpeechDetector::locate(models.path());
    ASSERT_TRUE(file.has_value());
    // The installed file has to mean the same as the defaults in code, so changing one without the
    // other fails here.
    EXPECT_EQ(WebRtcVoiceActivityModel::readSettings(*file), WebRtcVoiceActivityModel::Settings{});
    SileroSpeechDetector detector(*file);
    EXPECT_EQ(runSync(detector.probability(slice())), 0.0f);
}

TEST(SileroSpeechDetector, CarriesTheStateFromSliceToSliceUntilReset)
{
    SileroSpeechDetector detector(std::make_shared<CountingModel>());
    // Each slice sees the count left by the one before; after reset() the scores start again at 0.
    EXPECT_EQ(scoreAll(detector, {slice(), slice(), slice()}), (QList<float>{0.0f, 0.01f, 0.02f}));
    runSync(detector.reset());
    EXPECT_EQ(scoreAll(detector, {slice(), slice()}), (QList<float>{0.0f, 0.01f}));
}

TEST(SileroSpeechDetector, AFailingSliceThrowsAndLeavesTheStateAsItWas)
{
    SileroSpeechDetector detector(std::make_shared<CountingModel>());
    EXPECT_EQ(runSync(detector.probability(slice())), 0.0f);
    EXPECT_THROW(runSync(detector.probability(slice(-1.0f))), Error);
    // A score of 0.01 means one slice was counted before this one. Had the failed slice been
    // counted it would be 0.02, and had the failure cleared the state it would be 0.
    EXPECT_EQ(runSync(detector.probability(slice())), 0.01f);
}

namespace {

// Real audio through the WebRTC detector: espeak-ng speech at 16 kHz, digital
// silence and low white noise.
class RealAudio : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the speech is synthesized a single time and shared. The
    // tests must only read it, since a change would reach those that run after.
    static void SetUpTestSuite()
    {
        const auto pack = builtInPack(speakerPackId);
        ASSERT_TRUE(pack && pack->directory);
        EspeakSynthesizer espeak(*pack->directory);
        espeak.initialize({u"en-us"_s});
        const auto voiced = espeak.synthesize(
            u"The quick brown fox jumps over the lazy dog, and then it runs back home across the wide green field."_s,
            u"en-us"_s, 1.0f);
        // The synthesizer picks its own sample rate, so its audio is converted to the one the
        // model works at.
        speech = AudioResampler::resample(voiced.samples, voiced.sampleRate, WebRtcVoiceActivityModel::sampleRate);
    }
    static QList<float> noise(float amplitude, qsizetype length)
    {
        // The fixed seed restarts the sequence on each call, so equal arguments give equal noise
        // and the scores can be repeated.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
        QList<float> out(length);
        for (float &s : out)
            s = uniform(random);
        return out;
    }
    static inline QList<float> speech;
    std::shared_ptr<const VoiceActivityModel> model = std::make_shared<WebRtcVoiceActivityModel>();
};

} // namespace

// Measured with the default settings: the 22 slices of speech score 0.9 to
// 1.0 (median 1.0, mean 0.995); silence and white noise at -40 dBFS score 0.0
// in every slice. Turns start at 0.5 and go on at 0.35, so the bounds below
// leave a wide margin on both sides.
TEST_F(RealAudio, SpeechScoresHighAndSilenceAndLowNoiseScoreLow)
{
    const QList<QList<float>> speechSlices = slicesOf(speech);
    // Also guards the code below, which takes the first and middle scores and would fail on an
    // empty list.
    ASSERT_GE(speechSlices.size(), 8);
    SileroSpeechDetector detector(model);
    QList<float> speechScores = scoreAll(detector, speechSlices);
    // Sorting comes after scoring because the detector depends on the order of the slices. The
    // front is then the lowest score, and with 22 slices the median is taken at index 11, the
    // upper of the two middle ones.
    std::sort(speechScores.begin(), speechScores.end());
    const float median = speechScores.at(speechScores.size() / 2);
    float mean = 0.0f;
    for (float p : speechScores)
        mean += p / static_cast<float>(speechScores.size());
    EXPECT_GE(speechScores.front(), 0.6f);
    EXPECT_GE(median, 0.9f);
    EXPECT_GE(mean, 0.85f);

    struct Case {
        const char *name;
        QList<float> audio;
    };
    // A peak of 0.01 against a full scale of 1.0 is 20 * log10(0.01) = -40 dB.
    const QList<Case> quiet{
        {"silence", slice(0.0f, 8 * SileroSpeechDetector::sliceLength)},
        {"white noise at -40 dBFS", noise(0.01f, 8 * SileroSpeechDetector::sliceLength)},
    };
    for (const Case &c : quiet) {
        SCOPED_TRACE(c.name);
        // Without the reset the first quiet slice would still carry the probability that speech
        // left behind, and could exceed 0.1.
        runSync(detector.reset());
        const QList<float> scores = scoreAll(detector, slicesOf(c.audio));
        EXPECT_LE(*std::max_element(scores.begin(), scores.end()), 0.1f) << ::testing::PrintToString(scores);
    }
}

TEST_F(RealAudio, ProbabilityFallsGraduallyOnceSpeechEnds)
{
    SileroSpeechDetector detector(model);
    const QList<QList<float>> speechSlices = slicesOf(speech);
    float last = 0.0f;
    for (const QList<float> &s : speechSlices.mid(0, 4))
        last = runSync(detector.probability(s));
    // The fall can only be judged from a high starting point, so the test stops here if speech did
    // not reach one.
    ASSERT_GE(last, 0.8f);
    // A pause between words keeps the probability above the threshold that
    // goes on with a turn (0.35); a few silent slices bring it below.
    QList<float> silent;
    for (int i = 0; i < 4; ++i)
        silent.append(runSync(detector.probability(slice())));
    EXPECT_LT(silent.at(0), last);
    EXPECT_GE(silent.at(0), 0.35f);
    // Sorted when read backwards means that the probability never rises from one silent slice to
    // the next; equal neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(silent.rbegin(), silent.rend())) << ::testing::PrintToString(silent);
    EXPECT_LT(silent.at(3), 0.35f) << ::testing::PrintToString(silent);
}

TEST_F(RealAudio, AfterResetTheSameSlicesScoreTheSameAsAfterConstruction)
{
    // Speech, noise and speech again move the state up, down and up, so anything that reset() left
    // over would have a chance to change a score.
    const QList<QList<float>> slices = slicesOf(speech + noise(0.01f, 3 * SileroSpeechDetector::sliceLength) + speech);
    SileroSpeechDetector detector(model);
    const QList<float> first = scoreAll(detector, slices);
    runSync(detector.reset());
    // Scores are compared exactly: the same slices from the same state must give the same floats,
    // with no tolerance.
    EXPECT_EQ(scoreAll(detector, slices), first);
}

TEST_F(RealAudio, EmptyShortOddAndNonFiniteSlicesScoreWithinZeroToOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QList<float> wild = speech.mid(0, SileroSpeechDetector::sliceLength);
    // Every third sample is replaced, by turns with infinity (0, 6, 12) and with not-a-number (3,
    // 9, 15), while the speech between them stays.
    for (qsizetype i = 0; i < wild.size(); i += 3)
        wild[i] = (i % 2) ? nan : inf;
    struct Case {
        const char *name;
        QList<float> slice;
    };
    // A frame is 160 samples, 10 ms at 16 kHz, so 159 holds none and 161 leaves one sample over.
    // The last case, 1e30, is finite, but its square no longer fits in a float.
    const QList<Case> cases{
        {"empty", {}},
        {"shorter than a frame", speech.mid(0, 159)},
        {"one frame and a part", speech.mid(0, 161)},
        {"one sample beyond a slice", speech.mid(4096, 4097)},
        {"two slices at once", speech.mid(0, 8192)},
        {"non-finite samples", wild},
        {"far beyond full scale", slice(1e30f)},
    };
    // One detector serves all cases without a reset, so a not-a-number that got into the state
    // would also spoil the cases after it.
    SileroSpeechDetector detector(model);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const float p = runSync(detector.probability(c.slice));
        // Both comparisons are false for not-a-number, so such a score fails as well.
        EXPECT_TRUE(p >= 0.0f && p <= 1.0f) << p;
    }
}

TEST_F(RealAudio, ASliceWithoutAWholeFrameLeavesTheProbabilityWhereItWas)
{
    SileroSpeechDetector detector(model);
    const float afterSpeech = runSync(detector.probability(speech.mid(4096, 4096)));
    // With a probability of 0 the two checks below would also pass for a detector that fell back
    // to 0, so it has to be above that.
    ASSERT_GT(afterSpeech, 0.0f);
    EXPECT_EQ(runSync(detector.probability({})), afterSpeech);
    EXPECT_EQ(runSync(detector.probability(speech.mid(0, 159))), afterSpeech);
}
