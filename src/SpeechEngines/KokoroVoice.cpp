/*
 * Turns text into audio or phonemes by running calls of one shared EspeakSynthesizer on a worker
 * and awaiting the result. The constructor validates the pack and settles the voice name, which
 * the later calls pass along. Each job gets its own copies of the synthesizer pointer and the
 * voice, so it touches no member of this object.
 */
#include "SpeechEngines/KokoroVoice.h"

#include "SpeechEngines/EspeakSynthesizer.h"
#include "Concurrency/OnWorker.h"
#include "SpeechEngines/SpeechEngineError.h"

namespace kolu {
namespace {

const ModelManifest &checked(const ModelPack &pack)
{
    const ModelManifest &m = pack.manifest;
    if (m.kind != ModelKind::Tts || m.engine != KokoroVoice::engineName || !pack.directory)
        throw SpeechEngineError::wrongPack(m.id, KokoroVoice::engineName);
    return m;
}

QString voiceOf(const ModelManifest &m)
{
    if (m.speech && m.speech->voice)
        return *m.speech->voice;
    return EspeakSynthesizer::defaultVoiceName();
}

} // namespace

const QString KokoroVoice::engineName = QStringLiteral("sonvale-kokoro");

// m_manifest is declared first, so checked() throws before pack.directory is dereferenced, and
// voiceOf() reads a manifest that is already built. Reordering the members would break this.
KokoroVoice::KokoroVoice(const ModelPack &pack)
    : m_manifest(checked(pack))
    , m_voice(voiceOf(m_manifest))
    , m_manager(std::make_shared<EspeakSynthesizer>(*pack.directory))
{
}

KokoroVoice::~KokoroVoice() = default;

QCoro::Task<> KokoroVoice::load()
{
    auto manager = m_manager;
    const QString voice = m_voice;
    auto prepare = [manager, voice] {
        manager->initialize({voice});
        // Warm-up: the first answer meets an engine that has spoken once.
        (void)manager->synthesize(QStringLiteral("Ready."), voice, 1.0f);
    };
    co_await onWorker(std::move(prepare));
}

QCoro::Task<> KokoroVoice::unload()
{
    co_return;
}

QCoro::Task<AudioClip> KokoroVoice::synthesize(QString text, Prosody prosody)
{
    auto manager = m_manager;
    const QString voice = m_voice;
    auto speak = [manager, voice, text, prosody] {
        EspeakSynthesizer::Synthesis voiced = manager->synthesize(text, voice, prosody.speed);
        // The clip's rate is the one the synthesizer reports, not a fixed value.
        return AudioClip{std::move(voiced.samples), double(voiced.sampleRate), prosody};
    };
    AudioClip clip = co_await onWorker(std::move(speak));
    co_return clip;
}

QCoro::Task<QString> KokoroVoice::phonemes(QString text)
{
    auto manager = m_manager;
    const QString voice = m_voice;
    auto read = [manager, voice, text] { return manager->phonemes(text, voice); };
    QString phonemes = co_await onWorker(std::move(read));
    co_return phonemes;
}

} // namespace kolu
