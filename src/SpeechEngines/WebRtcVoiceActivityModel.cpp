/*
 * Turns slices of samples into a smoothed speech probability, and reads and checks the settings
 * that steer it. score() takes the caller's state, replays its stored audio through a new
 * detector, counts the voiced frames of the slice alone, and returns the probability with the
 * state for the next call. Callers therefore start with freshState() and pass each returned state
 * on in stream order. Failures of the detector or the settings surface as Error.
 */
#include "SpeechEngines/WebRtcVoiceActivityModel.h"

#include "Base/Error.h"
#include "SpeechEngines/PackSettingsFile.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <QFileInfo>
#include <QJsonValue>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace kolu {
namespace {

// Bounds the extra work per slice: 2000 ms means up to 200 replayed frames before the slice's own.
// The constructor and readSettings() share it.
constexpr int kMaxWarmUpMs = 2000;

webrtc::VoiceDetection::Likelihood toWebRtc(WebRtcVoiceActivityModel::Likelihood likelihood)
{
    switch (likelihood) {
    case WebRtcVoiceActivityModel::Likelihood::VeryLow: return webrtc::VoiceDetection::kVeryLowLikelihood;
    case WebRtcVoiceActivityModel::Likelihood::Low: return webrtc::VoiceDetection::kLowLikelihood;
    case WebRtcVoiceActivityModel::Likelihood::Moderate: return webrtc::VoiceDetection::kModerateLikelihood;
    case WebRtcVoiceActivityModel::Likelihood::High: return webrtc::VoiceDetection::kHighLikelihood;
    }
    // Reached just for a value cast from outside the enum.
    return webrtc::VoiceDetection::kLowLikelihood;
}

// Turns a status code into an exception; `step` completes the phrase "failed to ...".
void check(int status, const char *step)
{
    if (status != webrtc::AudioProcessing::kNoError)
        throw Error(QStringLiteral("WebRTC voice detection failed to %1 (error %2).")
                        .arg(QLatin1String(step), QString::number(status)));
}

// One detector per slice: its frame history is rebuilt from the state's
// audio, so nothing outlives the call.
std::unique_ptr<webrtc::AudioProcessing> makeDetector(WebRtcVoiceActivityModel::Likelihood likelihood)
{
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    if (!apm)
        throw Error(QStringLiteral("WebRTC voice detection could not be created."));
    webrtc::VoiceDetection *vad = apm->voice_detection();
    check(vad->Enable(true), "enable");
    check(vad->set_likelihood(toWebRtc(likelihood)), "set its likelihood");
    check(vad->set_frame_size_ms(10), "set its frame size");
    return apm;
}

// Audio from a device or a file may hold anything: the detector gets finite
// samples within full scale.
float sanitised(float sample)
{
    // Tested before the clamp, which would let NaN through and turn infinity into full scale
    // instead of silence.
    if (!std::isfinite(sample))
        return 0.0f;
    return std::clamp(sample, -1.0f, 1.0f);
}

// Runs one 10 ms frame through the detector; true when it is judged voiced.
bool voiced(webrtc::AudioProcessing &apm, const float *samples)
{
    // ProcessStream writes its output over its input here, so it works on a copy and the caller's
    // audio stays intact.
    std::array<float, WebRtcVoiceActivityModel::frameLength> frame;
    std::copy_n(samples, frame.size(), frame.begin());
    float *channel = frame.data();
    const webrtc::StreamConfig config(WebRtcVoiceActivityModel::sampleRate, 1);
    check(apm.ProcessStream(&channel, config, config, &channel), "process a frame");
    return apm.voice_detection()->stream_has_voice();
}

// The match is exact and case-sensitive: "Low" is refused. `file` only serves the message.
WebRtcVoiceActivityModel::Likelihood likelihoodFrom(const QString &text, const QString &file)
{
    using L = WebRtcVoiceActivityModel::Likelihood;
    if (text == QLatin1String("veryLow"))
        return L::VeryLow;
    if (text == QLatin1String("low"))
        return L::Low;
    if (text == QLatin1String("moderate"))
        return L::Moderate;
    if (text == QLatin1String("high"))
        return L::High;
    throw Error(QStringLiteral("%1: likelihood must be \"veryLow\", \"low\", \"moderate\" or \"high\", not \"%2\".")
                    .arg(file, text));
}

} // namespace

WebRtcVoiceActivityModel::WebRtcVoiceActivityModel()
    : WebRtcVoiceActivityModel(Settings{})
{
}

WebRtcVoiceActivityModel::WebRtcVoiceActivityModel(Settings settings)
    : m_settings(settings)
{
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(m_settings.release >= 0.0f && m_settings.release <= 1.0f))
        throw Error(QStringLiteral("The voice-activity release must lie between 0 and 1."));
    if (m_settings.warmUpMs < 0 || m_settings.warmUpMs > kMaxWarmUpMs)
        throw Error(QStringLiteral("The voice-activity warm-up must lie between 0 and %1 ms.").arg(kMaxWarmUpMs));
    // A detector that cannot be made fails here rather than on the first slice.
    (void)makeDetector(m_settings.likelihood);
}

WebRtcVoiceActivityModel::Settings WebRtcVoiceActivityModel::readSettings(const QString &file)
{
    const QFileInfo info(file);
    const JsonReader reader = PackSettingsFile::read(info.absolutePath(), info.fileName());
    const QString path = info.absoluteFilePath();
    Settings settings;
    try {
        if (const auto likelihood = reader.optionalString(QStringLiteral("likelihood")))
            settings.likelihood = likelihoodFrom(*likelihood, path);
        if (const auto warmUp = reader.optionalInt(QStringLiteral("warmUpMs"))) {
            // Checked before the cast, so narrowing to int cannot change the value.
            if (*warmUp < 0 || *warmUp > kMaxWarmUpMs)
                throw Error(QStringLiteral("%1: warmUpMs must lie between 0 and %2.").arg(path).arg(kMaxWarmUpMs));
            settings.warmUpMs = static_cast<int>(*warmUp);
        }
    } catch (const JsonDecodeError &e) {
        // Decode errors get the file's path added here; the range errors thrown above already
        // carry it.
        throw Error(QStringLiteral("%1: %2").arg(path, e.description()));
    }
    // A missing or null key keeps the default; a value of another type, such as the string "0.5",
    // is an error.
    const QJsonValue release = reader.object().value(QStringLiteral("release"));
    if (!release.isUndefined() && !release.isNull()) {
        const double value = release.toDouble(-1.0);
        if (!release.isDouble() || !(value >= 0.0 && value <= 1.0))
            throw Error(QStringLiteral("%1: release must be a number between 0 and 1.").arg(path));
        settings.release = static_cast<float>(value);
    }
    return settings;
}

VoiceActivityModel::State WebRtcVoiceActivityModel::freshState() const
{
    return StreamState{};
}

std::pair<float, VoiceActivityModel::State> WebRtcVoiceActivityModel::score(std::span<const float> slice,
                                                                            const State &state) const
{
    const auto *previous = std::any_cast<StreamState>(&state);
    if (!previous)
        throw Error(QStringLiteral("The voice-activity state does not belong to WebRTC voice detection."));

    // Rounds down: a slice of 512 samples gives 3 frames, and its last 32 samples are neither
    // scored nor kept for the next slice.
    const qsizetype frames = static_cast<qsizetype>(slice.size()) / frameLength;
    // No whole frame is no evidence either way: the stream stays where it was.
    if (frames == 0)
        return {previous->smoothed, state};

    QList<float> sliceAudio;
    sliceAudio.reserve(frames * frameLength);
    for (qsizetype i = 0; i < frames * frameLength; ++i)
        sliceAudio.append(sanitised(slice[static_cast<size_t>(i)]));
    // Whole frames only: 305 ms gives 30 frames, 4800 samples. Below 10 ms it is 0, and slices are
    // then scored without warm-up.
    const qsizetype warmUpLength = qsizetype(m_settings.warmUpMs / 10) * frameLength;
    // A fresh detector flags the first frames of any sound as voiced; at the
    // start of a stream it settles on the slice's own opening instead.
    const QList<float> warmUp = previous->history.isEmpty()
        ? sliceAudio.first(std::min(warmUpLength, sliceAudio.size()))
        : previous->history;
    QList<float> audio = warmUp + sliceAudio;

    auto apm = makeDetector(m_settings.likelihood);
    // The warm-up is a multiple of the frame length, so the slice begins exactly on a frame
    // boundary. Warm-up frames pass through the detector but are not counted. A first slice of 480
    // samples is thus run twice, 6 frames in all, and only the last 3 count.
    const qsizetype sliceStart = warmUp.size();
    qsizetype voicedFrames = 0;
    for (qsizetype at = 0; at + frameLength <= audio.size(); at += frameLength) {
        const bool isVoiced = voiced(*apm, audio.constData() + at);
        if (at >= sliceStart && isVoiced)
            ++voicedFrames;
    }

    const float share = static_cast<float>(voicedFrames) / static_cast<float>(frames);
    const float release = m_settings.release;
    // With release 0.5, a share of 0.2 after 0.8 gives 0.8 * 0.5 + 0.2 * 0.5 = 0.5, while a share
    // of 0.9 is taken at once. Release 1 never falls; release 0 follows the share.
    const float smoothed = share >= previous->smoothed ? share : previous->smoothed * release + share * (1.0f - release);

    StreamState next;
    next.smoothed = std::clamp(smoothed, 0.0f, 1.0f);
    // Built from the previous history, not from `warmUp`, which at a stream's start would store
    // the opening twice.
    const QList<float> heard = previous->history + sliceAudio;
    // Keeps the newest samples: 4800 of history plus 480 new ones drop the oldest 480. The min
    // keeps the start position from going negative while the stream is still shorter than the
    // warm-up.
    next.history = heard.sliced(heard.size() - std::min(heard.size(), warmUpLength));
    return {next.smoothed, State(std::move(next))};
}

} // namespace kolu
