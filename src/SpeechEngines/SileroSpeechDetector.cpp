#include "SpeechEngines/SileroSpeechDetector.h"

#include "Base/Error.h"
#include "SpeechEngines/WebRtcVoiceActivityModel.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace kolu {
namespace {

std::shared_ptr<const VoiceActivityModel> loaded(const QString &modelFile)
{
    return std::make_shared<const WebRtcVoiceActivityModel>(WebRtcVoiceActivityModel::readSettings(modelFile));
}

} // namespace

// The state lives apart from the detector object so that a scoring call never
// outlives what it touches; the mutex makes calls from any thread take turns.
struct SileroSpeechDetector::Shared {
    explicit Shared(std::shared_ptr<const VoiceActivityModel> m)
        : model(std::move(m))
        , state(model->freshState())
    {
    }
    const std::shared_ptr<const VoiceActivityModel> model;
    std::mutex mutex;
    VoiceActivityModel::State state;
};

const QString SileroSpeechDetector::fileName = QStringLiteral("silero-vad-unified-256ms-v6.2.1.mlmodelc");

SileroSpeechDetector::SileroSpeechDetector(const QString &modelFile)
    : SileroSpeechDetector(loaded(modelFile))
{
}

SileroSpeechDetector::SileroSpeechDetector(std::shared_ptr<const VoiceActivityModel> model)
{
    if (!model)
        throw Error(QStringLiteral("The speech detector needs a voice-activity model."));
    m_shared = std::make_shared<Shared>(std::move(model));
}

SileroSpeechDetector::~SileroSpeechDetector() = default;

std::optional<QString> SileroSpeechDetector::locate(const QString &modelsFolder)
{
    // Hidden entries are skipped: a download's or install's staging folder
    // (".<id>-installing-…") may hold a half-copied detector file.
    const QStringList names = QDir(modelsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                           | QDir::NoDotAndDotDot, QDir::NoSort);
    struct Entry {
        std::u32string key;
        QString name;
    };
    std::vector<Entry> entries;
    for (const QString &name : names)
        if (!name.startsWith(u'.'))
            entries.push_back({name.toStdU32String(), name});
    // By Unicode scalar value: UTF-16 order would put U+E000…U+FFFF after
    // characters beyond the Basic Multilingual Plane.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });

    const QDir folder(modelsFolder);
    for (const Entry &entry : entries) {
        const QString candidate = folder.filePath(entry.name + u'/' + fileName);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

QCoro::Task<float> SileroSpeechDetector::probability(QList<float> slice)
{
    // Scored inline: a slice costs a fraction of a millisecond, less than a
    // hop to a worker and back, and inline keeps the callers' order.
    auto shared = m_shared;
    std::lock_guard lock(shared->mutex);
    auto [probability, next] = shared->model->score(std::span<const float>(slice.constData(), slice.size()), shared->state);
    shared->state = std::move(next);
    co_return probability;
}

QCoro::Task<> SileroSpeechDetector::reset()
{
    auto shared = m_shared;
    std::lock_guard lock(shared->mutex);
    shared->state = shared->model->freshState();
    co_return;
}

} // namespace kolu
