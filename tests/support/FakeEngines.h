#pragma once

// Fakes of the engine contracts for pipeline and model tests. Each records
// what it was asked and lets the test control timing and failures.

#include "Engines/AudioOutput.h"
#include "Engines/LanguageModel.h"
#include "Engines/SpeechToText.h"
#include "Engines/TextToSpeech.h"
#include "Engines/VoiceInput.h"
#include "Engines/VoiceInputEvent.h"

#include <QObject>

#include <deque>
#include <exception>
#include <functional>

namespace kolu::testing {

// manifest / load / unload with counters; load fails when loadError is set.
template<typename Base>
class FakeEngineBase : public Base {
public:
    explicit FakeEngineBase(ModelManifest m) : m_manifest(std::move(m)) {}
    const ModelManifest &manifest() const override { return m_manifest; }
    QCoro::Task<> load() override
    {
        ++loadCount;
        if (loadError)
            std::rethrow_exception(loadError);
        co_return;
    }
    QCoro::Task<> unload() override
    {
        ++unloadCount;
        co_return;
    }

    int loadCount = 0;
    int unloadCount = 0;
    std::exception_ptr loadError;

private:
    ModelManifest m_manifest;
};

ModelManifest fakeManifest(ModelKind kind, const QString &id = {});

// A scripted answer: pieces sent pieceDelayMs apart, then an optional error.
struct ScriptedAnswer {
    QStringList pieces;
    int pieceDelayMs = 0;
    std::exception_ptr error;
    int firstPieceDelayMs = 0;
};

class FakeLanguageModel : public FakeEngineBase<LanguageModel> {
public:
    FakeLanguageModel();

    // Answers are used in order; the last one repeats.
    QList<ScriptedAnswer> answers{ScriptedAnswer{{QStringLiteral("Hello.")}, 0, nullptr, 0}};

    struct Request {
        ChatMessages messages;
        QString formatId;
    };
    QList<Request> requests;
    int cancelledStreams = 0; // producers that saw their stop token
    int finishedStreams = 0;

    AsyncStream<QString> stream(ChatMessages messages) override;
    AsyncStream<QString> stream(ChatMessages messages, ResponseFormat format) override;
};

// A Thinker that knows only stream(messages): the default format overload applies.
class FormatBlindLanguageModel : public FakeEngineBase<LanguageModel> {
public:
    FormatBlindLanguageModel();
    QStringList pieces{QStringLiteral("a"), QStringLiteral("b")};
    int calls = 0;
    using LanguageModel::stream;
    AsyncStream<QString> stream(ChatMessages messages) override;
};

class FakeSpeechToText : public FakeEngineBase<SpeechToText> {
public:
    FakeSpeechToText();
    QString transcript = QStringLiteral("hello");
    int delayMs = 0;
    std::exception_ptr error;
    QList<AudioClip> clips;
    QList<VoiceInputEvents::Audio> heardAhead;
    QCoro::Task<QString> transcribe(AudioClip clip) override;
    void hearAhead(const QList<float> &samples, bool startsUtterance) override
    {
        heardAhead.append({samples, startsUtterance});
    }
};

// Voices a sentence as samplesPerWord zero samples per word at sampleRate.
class FakeTextToSpeech : public FakeEngineBase<TextToSpeech> {
public:
    FakeTextToSpeech();
    double sampleRate = 16000.0;
    int samplesPerWord = 160;
    int delayMs = 0;
    std::function<std::exception_ptr(const QString &)> failFor; // error for a text, or null
    QList<SpokenLine> lines;
    QCoro::Task<AudioClip> synthesize(QString text, Prosody prosody) override;
};

// An output whose clock the test controls. With autoPlay the queue plays by
// itself, each clip lasting its duration times timeScale (0: one loop turn);
// without it the test calls startNext() and finishCurrent().
class FakeAudioOutput : public QObject, public AudioOutput {
    Q_OBJECT
public:
    bool autoPlay = true;
    double timeScale = 0.0;
    // While set, stop() does not return until releaseStop().
    bool holdStop = false;
    void releaseStop() { m_stopReleased = true; }
    int stopReturns = 0; // stop() calls that have returned

    QList<AudioClip> queuedClips;   // every clip given to play, in order
    QList<AudioClip> startedClips;  // clips that began to sound
    QList<AudioClip> finishedClips; // clips heard to the end
    int stopCount = 0;

    using AudioOutput::play;
    QCoro::Task<> play(AudioClip clip) override;
    QCoro::Task<> play(AudioClip clip, std::function<void()> onStart) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> waitUntilFinished() override;
    bool isPlaying() const override { return m_current.has_value() || !m_queue.empty(); }

    // Manual control.
    bool startNext();
    void finishCurrent();
    [[nodiscard]] bool hasCurrent() const { return m_current.has_value(); }
    [[nodiscard]] qsizetype pendingCount() const { return qsizetype(m_queue.size()); }

Q_SIGNALS:
    void becameIdle();
    void clipStarted();

private:
    struct Entry {
        AudioClip clip;
        std::function<void()> onStart;
    };
    void schedulePump();
    void enqueue(AudioClip clip, std::function<void()> onStart);

    std::deque<Entry> m_queue;
    std::optional<Entry> m_current;
    quint64 m_generation = 0;
    bool m_stopReleased = false;
};

class FakeVoiceInput : public VoiceInput {
public:
    FakeVoiceInput();
    AsyncStream<VoiceInputEvent> &events() override { return m_events; }
    QCoro::Task<> prepare() override;
    QCoro::Task<> pushToTalk(bool isDown) override;
    QCoro::Task<> listenLive(bool enabled) override;
    QCoro::Task<> stop() override;

    void send(VoiceInputEvent event) { m_sink.yield(std::move(event)); }

    std::exception_ptr prepareError;
    QList<bool> pushes;
    QList<bool> liveCalls;
    int stopCount = 0;

private:
    explicit FakeVoiceInput(std::pair<AsyncStream<VoiceInputEvent>, AsyncStream<VoiceInputEvent>::Continuation> parts);
    AsyncStream<VoiceInputEvent> m_events;
    AsyncStream<VoiceInputEvent>::Continuation m_sink;
};

// Reads a whole text stream; rethrows the stream's error.
QCoro::Task<QStringList> collect(AsyncStream<QString> stream);

} // namespace kolu::testing
