#include "SpeechEngines/ParakeetSTT.h"

#include "Audio/AudioResampler.h"
#include "Base/Error.h"
#include "Concurrency/OnWorker.h"
#include "SpeechEngines/PocketsphinxRecognizer.h"
#include "SpeechEngines/SpeechEngineError.h"

#include <QLoggingCategory>
#include <QThreadPool>

#include <cmath>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcListener, "kolu.listener")

using ModelVersion = RecognitionManager::ModelVersion;

constexpr qsizetype kShortestUtterance = ParakeetSTT::modelSampleRate / 10; // 0.1 s
constexpr qsizetype kShortestModelInput = ParakeetSTT::modelSampleRate;     // 1 s
// Half an hour at 16 kHz. A clip that would resample to more is refused
// before any memory is taken for it (a rate near 0 would ask for gigabytes).
constexpr double kLongestModelInput = 30.0 * 60.0 * ParakeetSTT::modelSampleRate;

const ModelManifest &checked(const ModelPack &pack)
{
    const ModelManifest &m = pack.manifest;
    if (m.kind != ModelKind::Stt || m.engine != ParakeetSTT::engineName || !pack.directory)
        throw SpeechEngineError::wrongPack(m.id, ParakeetSTT::engineName);
    return m;
}

ModelVersion checkedVersion(const ModelManifest &m)
{
    const auto version = ParakeetSTT::version(m.speech ? m.speech->model : std::nullopt);
    if (!version)
        throw SpeechEngineError::wrongPack(m.id, QStringLiteral("known Parakeet model"));
    return *version;
}

// The clip as the model hears it: at 16 kHz, and padded with silence after
// the speech to one second; none when too short to hold a word.
std::optional<QList<float>> modelInput(const AudioClip &clip)
{
    const double rate = clip.sampleRate;
    if (rate > 0.0 && double(clip.samples.size()) * ParakeetSTT::modelSampleRate / rate > kLongestModelInput)
        throw Error(QStringLiteral("The recording is too long to transcribe."));
    QList<float> samples = rate == ParakeetSTT::modelSampleRate
        ? clip.samples
        : AudioResampler::resample(clip.samples, rate, ParakeetSTT::modelSampleRate);
    if (samples.size() < kShortestUtterance)
        return std::nullopt;
    if (samples.size() < kShortestModelInput)
        samples.resize(kShortestModelInput, 0.0f);
    return samples;
}

} // namespace

const QString ParakeetSTT::engineName = QStringLiteral("sonvale-parakeet");

ParakeetSTT::ParakeetSTT(const ModelPack &pack)
    : ParakeetSTT(pack, std::make_shared<PocketsphinxRecognizer>())
{
}

ParakeetSTT::ParakeetSTT(const ModelPack &pack, std::shared_ptr<RecognitionManager> manager)
    : m_manager(std::move(manager))
    , m_manifest(checked(pack))
    , m_directory(*pack.directory)
    , m_version(checkedVersion(m_manifest))
    , m_worker(std::make_unique<QThreadPool>())
{
    m_worker->setMaxThreadCount(1);
}

ParakeetSTT::~ParakeetSTT()
{
    // Audio still waiting to be heard ahead is of no use to anyone now.
    m_worker->clear();
}

std::optional<RecognitionManager::ModelVersion> ParakeetSTT::version(const std::optional<QString> &name)
{
    if (!name)
        return ModelVersion::V3;
    static const QList<std::pair<QString, ModelVersion>> names{
        {QStringLiteral("v2"), ModelVersion::V2},
        {QStringLiteral("v3"), ModelVersion::V3},
        {QStringLiteral("ultra"), ModelVersion::Ultra},
        {QStringLiteral("phonon2"), ModelVersion::Phonon2},
        {QStringLiteral("bark3"), ModelVersion::Bark3},
        {QStringLiteral("bark3-clean"), ModelVersion::Bark3Clean},
    };
    const QString lower = name->toLower();
    for (const auto &[text, version] : names)
        if (text == lower)
            return version;
    return std::nullopt;
}

QCoro::Task<> ParakeetSTT::load()
{
    auto manager = m_manager;
    const QString directory = m_directory;
    const ModelVersion version = m_version;
    auto loadModel = [manager, directory, version] { manager->load(directory, version); };
    co_await onWorker(m_worker.get(), std::move(loadModel));

    // Warm-up: the first utterance meets a model that has decoded once.
    // The model is loaded either way, so a failure here does not fail load().
    auto warmUp = [manager] { (void)manager->transcribe(QList<float>(kShortestModelInput, 0.0f)); };
    try {
        co_await onWorker(m_worker.get(), std::move(warmUp));
    } catch (...) {
    }
}

QCoro::Task<> ParakeetSTT::unload()
{
    auto manager = m_manager;
    auto release = [manager] { manager->cleanup(); };
    co_await onWorker(m_worker.get(), std::move(release));
}

QCoro::Task<QString> ParakeetSTT::transcribe(AudioClip clip)
{
    auto manager = m_manager;
    auto hear = [manager, clip]() -> QString {
        const std::optional<QList<float>> samples = modelInput(clip);
        if (!samples)
            return {};
        return manager->transcribe(*samples).trimmed();
    };
    QString text = co_await onWorker(m_worker.get(), std::move(hear));
    co_return text;
}

void ParakeetSTT::hearAhead(const QList<float> &samples, bool startsUtterance)
{
    if (samples.isEmpty() && !startsUtterance)
        return;
    m_worker->start([manager = m_manager, samples, startsUtterance] {
        try {
            manager->hearAhead(samples, startsUtterance);
        } catch (const Error &e) {
            qCDebug(lcListener).noquote() << "Hearing ahead failed; the utterance will be decoded whole:" << e.description();
        } catch (...) {
            qCDebug(lcListener) << "Hearing ahead failed; the utterance will be decoded whole";
        }
    });
}

} // namespace kolu
