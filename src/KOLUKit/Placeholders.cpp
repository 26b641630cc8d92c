/*
 * Supplies a speech-to-text engine that has a manifest and the usual load cycle but no model
 * behind it, so a failure appears only once a clip is transcribed.
 */
#include "KOLUKit/Placeholders.h"

namespace kolu {

MicrophoneUnavailable::MicrophoneUnavailable()
    : Error(QStringLiteral("Listening is not available right now. You can type your questions."))
{
}

QString MicrophoneUnavailable::plainDescription()
{
    return QStringLiteral("no listening model is loaded");
}

UnavailableSpeechToText::UnavailableSpeechToText()
    : m_manifest(ModelManifest::make(QStringLiteral("unavailable-stt"), ModelKind::Stt,
                                     QStringLiteral("Listening unavailable"), QStringLiteral("unavailable"),
                                     /*priority*/ 0, /*minRAMGB*/ 8, /*estimatedMemoryMB*/ 1, std::nullopt,
                                     std::nullopt, SpeechSettings{}))
{
}

QCoro::Task<> UnavailableSpeechToText::load()
{
    co_return;
}

QCoro::Task<> UnavailableSpeechToText::unload()
{
    co_return;
}

QCoro::Task<QString> UnavailableSpeechToText::transcribe(AudioClip clip)
{
    Q_UNUSED(clip);
    throw MicrophoneUnavailable();
    // Never reached, but it makes the function a coroutine, so the exception is kept in the task
    // and rethrown where the task is awaited.
    co_return QString();
}

} // namespace kolu
