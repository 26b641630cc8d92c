#include "SpeechEngines/KokoroVoice.h"
#include "SpeechEngines/MicrophoneVoiceInput.h"
#include "SpeechEngines/ParakeetSTT.h"
#include "SpeechEngines/PocketsphinxRecognizer.h"
#include "SpeechEngines/QtAudioSystem.h"
#include "SpeechEngines/SpeechPlayer.h"

#include "SignalMeasures.h"
#include "SpeechTestPacks.h"
#include "TestAsync.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <gtest/gtest.h>

#include <cmath>

using namespace kolu;
using namespace std::chrono_literals;

// The player and the microphone against a real sound server. The CTest entry
// "SoundServer.WithPrivatePulseAudio" runs these beside a private PulseAudio
// whose microphone records what its output plays
// (tests/support/with-pulseaudio.sh) and sets KOLU_REQUIRE_SOUND_SERVER=1,
// which turns a missing server into a failure. Elsewhere they skip.

namespace {

AudioClip tone(double frequency, double seconds, double rate)
{
    const std::vector<float> samples = kolu::testing::sine(frequency, seconds, rate);
    return AudioClip{QList<float>(samples.begin(), samples.end()), rate, Prosody::neutral()};
}

// The frequency of the loud part of a recording: rising zero crossings over
// the span between the first and the last sample above the threshold.
// The strongest frequency between 100 Hz and 2 kHz, in 1 Hz steps, over the
// loud part of a recording (from the first to the last sample above the
// threshold). A spectral peak rather than zero crossings, so that a dropout
// on a loaded machine does not read as a higher pitch.
double dominantFrequency(const QList<float> &samples, double rate, float threshold = 0.1f)
{
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > threshold) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0 || last - first < qsizetype(rate / 10))
        return 0.0;
    double best = 0.0, bestPower = 0.0;
    for (int frequency = 100; frequency <= 2000; ++frequency) {
        // Goertzel: the power of one DFT bin without a sine per sample.
        const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
        double s1 = 0.0, s2 = 0.0;
        for (qsizetype i = first; i <= last; ++i) {
            const double s0 = samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

// Whether a recording holds sound followed by `quietSeconds` of silence: what
// was played has come through the server's buffers, however long they took.
bool quietAfterSound(const QList<float> &recorded, double rate, double quietSeconds, float threshold = 0.01f)
{
    for (qsizetype i = recorded.size() - 1; i >= 0; --i)
        if (std::abs(recorded[i]) > threshold)
            return double(recorded.size() - 1 - i) >= quietSeconds * rate;
    return false;
}

// Waits for events only to end a hung test.
constexpr std::chrono::milliseconds kHang{kolu::testing::kHangLimitMs};

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const bool required = qEnvironmentVariable("KOLU_REQUIRE_SOUND_SERVER") == QLatin1String("1");
        if (QMediaDevices::audioOutputs().isEmpty() || QMediaDevices::audioInputs().isEmpty()) {
            if (required)
                FAIL() << "KOLU_REQUIRE_SOUND_SERVER=1 but Qt lists no sound output or input";
            GTEST_SKIP() << "no sound server with an output and an input";
        }
        // Only the private test server may be recorded and played on.
        if (!required)
            GTEST_SKIP() << "runs only beside the private test server";
    }
};

} // namespace

// The next event, or none once `timeout` has passed, so that a missing
// event fails the test instead of hanging it.
static std::optional<VoiceInputEvent> nextEvent(MicrophoneVoiceInput &microphone, std::chrono::milliseconds timeout)
{
    return kolu::testing::nextWithin(microphone.events(), timeout);
}

TEST_F(SoundServer, WhatThePlayerPlaysTheMicrophoneRecords)
{
    auto system = std::make_shared<QtAudioSystem>();
    auto player = std::make_shared<SpeechPlayer>(system);
    auto microphone = std::make_shared<MicrophoneVoiceInput>(system);

    constexpr double frequency = 440.0;
    const AudioClip clip = tone(frequency, 1.0, 24000.0);

    kolu::testing::runSync(microphone->prepare());
    kolu::testing::runSync(microphone->pushToTalk(true));
    ASSERT_TRUE(microphone->isCapturing());
    auto first = nextEvent(*microphone, kHang);
    ASSERT_TRUE(first && std::holds_alternative<VoiceInputEvents::SpeechStarted>(*first));

    // A fresh stream on the private server takes a moment before audio flows;
    // the first level means blocks arrive.
    std::optional<VoiceInputEvent> event;
    do {
        event = nextEvent(*microphone, kHang);
        ASSERT_TRUE(event.has_value()) << "no input level after key down";
    } while (!std::holds_alternative<VoiceInputEvents::Level>(*event));

    bool started = false;
    kolu::testing::runSync(player->play(clip, [&started] { started = true; }));
    kolu::testing::runSync(player->waitUntilFinished());
    EXPECT_TRUE(started);
    EXPECT_FALSE(player->lastError().has_value());
    // What the player handed over still passes through the server's buffers:
    // the key stays down until the recording holds the tone and its end.
    QList<float> recorded;
    float loudest = 0.0f;
    while (!quietAfterSound(recorded, 16000.0, 0.3)) {
        event = nextEvent(*microphone, kHang);
        ASSERT_TRUE(event.has_value()) << "the tone never came through the server, or never ended";
        if (const auto *audio = std::get_if<VoiceInputEvents::Audio>(&*event))
            recorded += audio->samples;
        else if (const auto *level = std::get_if<VoiceInputEvents::Level>(&*event))
            loudest = std::max(loudest, level->value);
    }
    kolu::testing::runSync(microphone->pushToTalk(false));

    std::optional<AudioClip> utterance;
    while (!utterance) {
        event = nextEvent(*microphone, kHang);
        ASSERT_TRUE(event.has_value()) << "no utterance after key up";
        if (auto *u = std::get_if<VoiceInputEvents::Utterance>(&*event))
            utterance = u->clip;
        else if (auto *level = std::get_if<VoiceInputEvents::Level>(&*event))
            loudest = std::max(loudest, level->value);
    }
    kolu::testing::runSync(microphone->stop());

    EXPECT_EQ(utterance->sampleRate, 16000.0);
    EXPECT_GT(loudest, 0.0f) << "the input level never rose while the tone played";
    const double measured = dominantFrequency(utterance->samples, utterance->sampleRate);
    EXPECT_NEAR(measured, frequency, frequency * 0.03) << "recorded " << utterance->samples.size() << " samples";
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(SoundServer, AQuestionSpokenDuringAPressIsHeardAheadAndTranscribed)
{
    const auto speakerPack = kolu::testing::builtInPack(kolu::testing::speakerPackId);
    const auto listenerPack = kolu::testing::builtInPack(kolu::testing::listenerPackId);
    ASSERT_TRUE(speakerPack && listenerPack);
    auto speaker = std::make_shared<KokoroVoice>(*speakerPack);
    auto recognizer = std::make_shared<PocketsphinxRecognizer>();
    auto listener = std::make_shared<ParakeetSTT>(*listenerPack, recognizer);
    kolu::testing::runSync(speaker->load());
    kolu::testing::runSync(listener->load());
    const AudioClip question = kolu::testing::runSync(
        speaker->synthesize(QStringLiteral("How many people live in China?"), Prosody::neutral()));

    auto system = std::make_shared<QtAudioSystem>();
    auto player = std::make_shared<SpeechPlayer>(system);
    auto microphone = std::make_shared<MicrophoneVoiceInput>(system);
    kolu::testing::runSync(microphone->prepare());
    kolu::testing::runSync(microphone->pushToTalk(true));

    // Everything the microphone reports goes where the application sends it.
    QList<float> handedOn;
    std::optional<AudioClip> utterance;
    const auto route = [&](const VoiceInputEvent &event) {
        if (const auto *audio = std::get_if<VoiceInputEvents::Audio>(&event)) {
            EXPECT_EQ(audio->startsUtterance, handedOn.isEmpty());
            handedOn += audio->samples;
            listener->hearAhead(audio->samples, audio->startsUtterance);
        } else if (const auto *u = std::get_if<VoiceInputEvents::Utterance>(&event)) {
            utterance = u->clip;
        }
    };
    // Audio flows once the first piece is handed on.
    while (handedOn.isEmpty()) {
        const auto event = nextEvent(*microphone, kHang);
        ASSERT_TRUE(event.has_value()) << "no audio after key down";
        route(*event);
    }
    bool played = false;
    auto play = [](std::shared_ptr<SpeechPlayer> player, AudioClip clip, bool *done) -> QCoro::Task<> {
        co_await player->play(std::move(clip));
        co_await player->waitUntilFinished();
        *done = true;
    };
    auto playing = play(player, question, &played);
    // The key stays down until the whole question has come through the
    // server's buffers: played, and silence after it in the recording.
    while (!played || !quietAfterSound(handedOn, 16000.0, 0.3)) {
        const auto event = nextEvent(*microphone, kHang);
        ASSERT_TRUE(event.has_value()) << "the question never came through the server, or never ended";
        route(*event);
    }
    kolu::testing::runSync(microphone->pushToTalk(false));
    while (!utterance) {
        const auto event = nextEvent(*microphone, kHang);
        ASSERT_TRUE(event.has_value()) << "no utterance after key up";
        route(*event);
    }
    kolu::testing::runSync(microphone->stop());

    ASSERT_GT(utterance->samples.size(), handedOn.size());
    EXPECT_EQ(utterance->samples.first(handedOn.size()), handedOn) << "the utterance begins with all that was handed on";
    const QString transcript = kolu::testing::runSync(listener->transcribe(*utterance));
    for (const QString &word : {QStringLiteral("people"), QStringLiteral("live"), QStringLiteral("china")})
        EXPECT_TRUE(transcript.contains(word)) << "heard \"" << transcript.toStdString() << "\"";
    EXPECT_EQ(recognizer->heardAheadOfLastTranscript(), size_t(handedOn.size()))
        << "the recognizer finished what it had heard ahead instead of starting over";
    EXPECT_GT(double(handedOn.size()), double(utterance->samples.size()) * 0.8);
}
