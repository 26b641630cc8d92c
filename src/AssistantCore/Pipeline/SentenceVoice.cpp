/*
 * Turns a sentence into speakable text, then plans its prosody, voices it and applies the planned
 * gain.
 */
#include "Pipeline/SentenceVoice.h"

#include "Engines/TextToSpeech.h"
#include "Pipeline/ProsodyPlanner.h"
#include "Text/DisplayTextHumanizer.h"
#include "Text/SpeechTextNormalizer.h"

namespace kolu::SentenceVoice {

QString speakable(const QString &sentence)
{
    static const DisplayTextHumanizer humanizer;
    return SpeechTextNormalizer::speakable(humanizer.humanize(sentence));
}

// Parameters are taken by value so the coroutine frame keeps the text and the engine alive while
// synthesis is suspended.
QCoro::Task<AudioClip> synthesize(QString speakable, std::shared_ptr<TextToSpeech> tts)
{
    const SpokenLine line = ProsodyPlanner::plan(speakable);
    const AudioClip voiced = co_await tts->synthesize(line.text, line.prosody);
    co_return voiced.applyingGain(line.prosody.gainDB, fadeMs);
}

} // namespace kolu::SentenceVoice
