/*
 * Runs the espeak-ng Speaker against small packs written to a temporary folder and checks its
 * clips, its phonemes and its failures. Building a voice checks the pack's kind, engine and
 * folder; load() then reads the settings file and finds the voice, and synthesize() works only
 * after that. The asynchronous calls go through runSync, which hands back the result or the error.
 * Because repeated speech varies in length, clips are judged by duration, peak and sample rate and
 * not sample by sample.
 */
#include "SpeechEngines/KokoroVoice.h"

#include "SpeechEngines/SpeechEngineError.h"
#include "SpeechTestPacks.h"
#include "TestAsync.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// A Speaker pack folder with its espeak-ng settings file.
class VoicePack : public ::testing::Test {
protected:
    QTemporaryDir dir;

    ModelPack pack(std::optional<SpeechSettings> speech,
                   const QByteArray &settings = R"({"voices": {"en-us": "en-us", "spanish": "es"}})")
    {
        // Each call overwrites the same file, so a test that needs different settings per voice
        // must load one voice before it makes the next pack.
        writeTextFile(dir.filePath(u"espeak-ng.json"_s), settings);
        return speechPack(u"voice-pack"_s, ModelKind::Tts, KokoroVoice::engineName, std::move(speech), dir.path());
    }
    static SpeechSettings withVoice(std::optional<QString> voice) { return SpeechSettings{std::move(voice), {}, {}}; }

    // A loaded Speaker of the pack.
    std::shared_ptr<KokoroVoice> loaded(std::optional<SpeechSettings> speech = withVoice(u"en-us"_s))
    {
        auto voice = std::make_shared<KokoroVoice>(pack(std::move(speech)));
        runSync(voice->load());
        return voice;
    }
};

// espeak-ng's voices waver a little from call to call (their flutter runs on
// across calls), so one text spoken twice differs by up to about 2 % in
// length: clips are compared by length within 5 % (the lengths told apart
// here differ by 20 % or more).
::testing::AssertionResult sameLength(const AudioClip &a, const AudioClip &b)
{
    // The second clip is the reference: 22050 samples allow a difference of 1102. The minimum of 1
    // keeps very short clips from needing an exact match, and an empty reference fails even
    // against an empty clip.
    const qsizetype tolerance = std::max<qsizetype>(1, b.samples.size() * 5 / 100);
    if (!b.samples.isEmpty() && std::abs(a.samples.size() - b.samples.size()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.samples.size() << " samples against " << b.samples.size();
}

// The largest magnitude of either sign, or 0 for a clip without samples.
float peak(const AudioClip &clip)
{
    float p = 0.0f;
    for (float s : clip.samples)
        p = std::max(p, std::fabs(s));
    return p;
}

} // namespace

TEST(KokoroVoice, RefusesAPackOfAnotherKindOrEngineOrWithoutAFolder)
{
    struct Case {
        const char *name;
        ModelKind kind;
        QString engine;
        std::optional<QString> folder;
    };
    // Each case breaks one condition and keeps the others valid, so a check that went missing
    // would show up under its own name.
    const QList<Case> cases{
        {"listener kind", ModelKind::Stt, KokoroVoice::engineName, u"/tmp"_s},
        {"thinker kind", ModelKind::Llm, KokoroVoice::engineName, u"/tmp"_s},
        {"Listener engine", ModelKind::Tts, u"sonvale-parakeet"_s, u"/tmp"_s},
        {"no folder", ModelKind::Tts, KokoroVoice::engineName, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            KokoroVoice voice(speechPack(u"pack-7"_s, c.kind, c.engine, SpeechSettings{}, c.folder));
            ADD_FAILURE() << "built a Speaker";
        } catch (const SpeechEngineError &e) {
            // The error names the pack and the engine that was wanted, not the condition that
            // failed, so all four cases expect the same one.
            EXPECT_EQ(e, SpeechEngineError::wrongPack(u"pack-7"_s, u"sonvale-kokoro"_s));
            EXPECT_EQ(e.description(), u"Pack pack-7 is not a sonvale-kokoro pack."_s);
        }
    }
}

TEST_F(VoicePack, VoiceIsTheManifestsVerbatimElseThePackageDefault)
{
    struct Case {
        const char *name;
        std::optional<SpeechSettings> speech;
        QString voice;
    };
    // The last name is not among the voices of the settings file. It still comes back unchanged,
    // because voice() is asked before load() and looks nothing up.
    const QList<Case> cases{
        {"no speech settings", std::nullopt, u"en-us"_s},
        {"settings without a voice", withVoice(std::nullopt), u"en-us"_s},
        {"a voice", withVoice(u"Narrow Voice_2"_s), u"Narrow Voice_2"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KokoroVoice(pack(c.speech)).voice(), c.voice);
    }
}

TEST_F(VoicePack, DefaultVoiceLoadsAndSpeaks)
{
    // Without speech settings the default voice must also be a key of the settings file, or load()
    // would throw here.
    auto voice = loaded(std::nullopt);
    const AudioClip clip = runSync(voice->synthesize(u"Good morning."_s, Prosody::neutral()));
    EXPECT_EQ(clip.sampleRate, 22050.0);
    EXPECT_GT(clip.duration(), 0.3);
}

TEST_F(VoicePack, ClipCarriesTheProsodyWhileOnlyItsSpeedActs)
{
    auto voice = loaded();
    // Every field differs from the plain prosody below except the speed, so a pitch, gain or pause
    // that leaked into the synthesis would have a chance to show in length or peak.
    const Prosody planned{1.1f, -40.0f, 2.0f, 300};
    const AudioClip clip = runSync(voice->synthesize(u"The clip keeps its prosody."_s, planned));
    EXPECT_EQ(clip.prosody, planned);
    ASSERT_FALSE(clip.samples.isEmpty());

    // Pitch, gain and pause belong to the player and the caller: the same
    // speed without them gives a clip as long and as loud.
    const AudioClip plain = runSync(voice->synthesize(u"The clip keeps its prosody."_s, Prosody{1.1f, 0.0f, 0.0f, 0}));
    EXPECT_TRUE(sameLength(clip, plain));
    EXPECT_NEAR(peak(clip), peak(plain), 0.1f * peak(plain)); // 2 dB would be 26 % louder
}

TEST_F(VoicePack, SpeedScalesTheRateWithinEspeaksRange)
{
    auto voice = loaded();
    const QString text = u"Speed changes how long this sentence takes to say."_s;
    auto at = [&](float speed) { return runSync(voice->synthesize(text, Prosody{speed, 0.0f, 0.0f, 140})); };
    const AudioClip slow = at(0.7f);
    const AudioClip normal = at(1.0f);
    const AudioClip fast = at(1.5f);
    // If length went exactly with the inverse of the speed, 0.7 would give about 1.43 times the
    // normal length and 1.5 about 0.67 times. The limits of 1.2 and 0.8 leave room for pauses and
    // for the voice's own variation.
    EXPECT_GT(slow.duration(), normal.duration() * 1.2);
    EXPECT_LT(fast.duration(), normal.duration() * 0.8);

    // Out-of-range speeds are held to espeak-ng's slowest and fastest rates
    // (0.2 and 3 are beyond them); a speed that is not a number is the normal one.
    const AudioClip slowest = at(0.2f);
    const AudioClip fastest = at(3.0f);
    // These two show that 0.7 and 1.5 lie inside the range. Otherwise they would already be held
    // to the limits and the clips would be equally long.
    EXPECT_GT(slowest.duration(), slow.duration() * 1.3);
    EXPECT_LT(fastest.duration(), fast.duration() * 0.8);
    // NaN compares false with both limits, so clamping alone would let it through; it needs a case
    // of its own.
    EXPECT_TRUE(sameLength(at(std::numeric_limits<float>::quiet_NaN()), normal));
    EXPECT_TRUE(sameLength(at(100.0f), fastest));
    EXPECT_TRUE(sameLength(at(std::numeric_limits<float>::infinity()), fastest));
    // Zero and negative speeds count as too slow, not as invalid, so they end at the slowest rate
    // and not at the normal one.
    EXPECT_TRUE(sameLength(at(-1.0f), slowest));
    EXPECT_TRUE(sameLength(at(0.0f), slowest));
}

TEST_F(VoicePack, UnloadKeepsTheVoiceUsable)
{
    auto voice = loaded();
    const AudioClip before = runSync(voice->synthesize(u"Still here."_s, Prosody::neutral()));
    // No second load() follows: a voice that has been unloaded must still speak, with the same
    // rate and length as before.
    runSync(voice->unload());
    const AudioClip after = runSync(voice->synthesize(u"Still here."_s, Prosody::neutral()));
    EXPECT_EQ(after.prosody, before.prosody);
    EXPECT_EQ(after.sampleRate, before.sampleRate);
    EXPECT_TRUE(sameLength(after, before));
}

TEST_F(VoicePack, OverlappingCallsOfTwoVoicesEachGetTheirOwnVoice)
{
    auto english = loaded(withVoice(u"en-us"_s));
    auto spanish = loaded(withVoice(u"spanish"_s));
    const QString text = u"Two voices take turns."_s;
    const AudioClip englishAlone = runSync(english->synthesize(text, Prosody::neutral()));
    const AudioClip spanishAlone = runSync(spanish->synthesize(text, Prosody::neutral()));
    // Spanish reads the English words a good deal slower.
    ASSERT_GT(spanishAlone.duration(), englishAlone.duration() * 1.15);

    // Started together, as the filler clips are beside an answer: espeak-ng
    // is one engine, so each call must switch to its voice under the lock.
    std::vector<QCoro::Task<AudioClip>> running;
    // QCoro tasks begin when they are called, so all six are under way before the first result is
    // awaited. Even calls are English and odd ones Spanish.
    for (int i = 0; i < 6; ++i)
        running.push_back((i % 2 ? spanish : english)->synthesize(text, Prosody::neutral()));
    // Results are matched to calls by index, whatever order they finish in. A clip spoken with the
    // other voice would miss the 5 % tolerance, since the two differ by more than 15 %.
    for (std::size_t i = 0; i < running.size(); ++i)
        EXPECT_TRUE(sameLength(runSync(std::move(running[i])), i % 2 ? spanishAlone : englishAlone)) << "call " << i;
}

TEST_F(VoicePack, EmptyTextGivesAMomentOfSilence)
{
    auto voice = loaded();
    const AudioClip clip = runSync(voice->synthesize(QString(), Prosody::neutral()));
    // At 22050 samples a second this is fewer than 4410 samples. The clip may be short but must be
    // exactly silent.
    EXPECT_LT(clip.duration(), 0.2) << clip.samples.size();
    EXPECT_EQ(peak(clip), 0.0f);
    EXPECT_EQ(clip.sampleRate, 22050.0);
}

TEST_F(VoicePack, OddTextIsSpokenAsText)
{
    auto voice = loaded();
    QString loneSurrogate = u"half "_s;
    // Half of a surrogate pair has no valid UTF-8 form, so converting the text must cope with it.
    loneSurrogate.append(QChar(0xD800));
    // The NUL case matters because a C string would end there. The checks below ask only for a
    // sane clip, not for certain words, so text that gives silence passes too.
    const QList<std::pair<const char *, QString>> cases{
        {"control characters", u"bell\a tab\t escape\x1b end"_s},
        {"NUL inside", u"before"_s + QChar(0) + u"after"_s},
        {"lone surrogate", loneSurrogate},
        {"emoji and right-to-left", u"\U0001F600 \u05E9\u05DC\u05D5\u05DD"_s},
        {"markup and phoneme brackets", u"<speak><break time=\"9999s\"/></speak> [[h@l'oU]]"_s},
        {"one long word", QString(3000, u'x')},
        {"huge number", u"1e308 and 99999999999999999999999999999999"_s},
        {"punctuation only", u"?!...;;--"_s},
    };
    for (const auto &[name, text] : cases) {
        SCOPED_TRACE(name);
        const AudioClip clip = runSync(voice->synthesize(text, Prosody::neutral()));
        EXPECT_EQ(clip.sampleRate, 22050.0);
        EXPECT_LE(peak(clip), 1.0f);
        // Markup is read, not obeyed: no nine-thousand-second pause.
        EXPECT_LT(clip.duration(), 600.0);
    }
}

TEST_F(VoicePack, SynthesisBeforeLoadFails)
{
    KokoroVoice voice(pack(withVoice(u"en-us"_s)));
    // The constructor accepts the pack, so the error has to come from the synthesis itself.
    EXPECT_THROW(runSync(voice.synthesize(u"Too early."_s, Prosody::neutral())), Error);
}

TEST_F(VoicePack, LoadFailsForAVoiceThePackCannotSpeak)
{
    struct Case {
        const char *name;
        QByteArray settings;
        QString voice;
    };
    // The cases fail at different points: the file is not JSON, its voices or rate are unusable,
    // the wanted name is not a key, or the key leads to a name that is malformed or that espeak-ng
    // does not have.
    const QList<Case> cases{
        {"voice not in the pack", R"({"voices": {"en-us": "en-us"}})", u"fr"_s},
        {"espeak-ng lacks the voice", R"({"voices": {"x": "xx-nowhere"}})", u"x"_s},
        {"not a voice name", R"({"voices": {"x": "en-us; rm -rf"}})", u"x"_s},
        {"variant too long", R"({"voices": {"x": "en-us+aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}})", u"x"_s},
        {"no voices", R"({"wordsPerMinute": 175})", u"en-us"_s},
        {"voice not a string", R"({"voices": {"en-us": 3}})", u"en-us"_s},
        {"rate out of range", R"({"voices": {"en-us": "en-us"}, "wordsPerMinute": 20})", u"en-us"_s},
        {"not JSON", "voices: en-us", u"en-us"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KokoroVoice voice(pack(withVoice(c.voice), c.settings));
        // The constructor does not look into the settings, so each of these packs builds a voice
        // and fails only here.
        EXPECT_THROW(runSync(voice.load()), Error);
    }
}

TEST_F(VoicePack, LoadFailsWithoutASettingsFile)
{
    // Made without the fixture's pack(), which would write the settings file. The folder is named,
    // so the constructor is satisfied, but it does not exist.
    const ModelPack empty = speechPack(u"voice-pack"_s, ModelKind::Tts, KokoroVoice::engineName, std::nullopt,
                                       dir.filePath(u"nothing-here"_s));
    KokoroVoice voice(empty);
    try {
        runSync(voice.load());
        ADD_FAILURE() << "loaded";
    } catch (const Error &e) {
        // The message must name the file, so that the user can tell what the pack lacks.
        EXPECT_TRUE(e.description().contains(u"espeak-ng.json"_s)) << e.what();
    }
}

TEST_F(VoicePack, PhonemesAreEspeaksIpaForTheText)
{
    auto voice = loaded();
    EXPECT_EQ(runSync(voice->phonemes(u"hello"_s)), u"həlˈoʊ"_s);
    // Qt treats a null and an empty string as equal, so either result passes.
    EXPECT_EQ(runSync(voice->phonemes(QString())), QString());
}
