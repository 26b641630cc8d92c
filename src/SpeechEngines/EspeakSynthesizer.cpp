/*
 * Turns text into float samples or IPA phonemes through the process-wide espeak-ng engine. Each
 * use takes the engine's lock, starts the engine if needed, selects the voice and then makes the
 * actual call, since another instance may have left a different voice loaded. An instance holds
 * just its folder and the settings that initialize() parsed, guarded by a separate mutex. The two
 * locks are not held together, so they cannot deadlock against each other.
 */
#include "SpeechEngines/EspeakSynthesizer.h"

#include "Base/Error.h"
#include "SpeechEngines/PackSettingsFile.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kolu {
namespace {

// espeak-ng keeps all its state in globals: one engine for the process.
struct Engine {
    std::mutex mutex; // held for every call into espeak-ng
    bool started = false;
    int sampleRate = 0;
    QByteArray voice; // the voice espeak-ng has loaded, empty when unknown
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Engine &engine()
{
    static Engine e;
    return e;
}

QString statusText(espeak_ng_STATUS status)
{
    char buffer[512] = {};
    espeak_ng_GetStatusCodeMessage(status, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// What one synchronous synthesis collects.
struct Collected {
    std::vector<short> pcm;
    bool failed = false;
};

// The output callback of synchronous synthesis: collects the samples into
// the buffer handed to espeak_ng_Synthesize as user data. Nothing may be
// thrown through espeak-ng's C frames: running out of memory stops the
// synthesis instead.
int collect(short *wav, int count, espeak_EVENT *events)
{
    // espeak-ng signals the end of synthesis with a null wav pointer, so a call without samples is
    // normal and not a failure.
    if (!wav || count <= 0 || !events || !events->user_data)
        return 0;
    auto *out = static_cast<Collected *>(events->user_data);
    try {
        out->pcm.insert(out->pcm.end(), wav, wav + count);
    } catch (...) {
        // The flag lets synthesize() tell running out of memory from a normal end.
        out->failed = true;
        return 1; // stop
    }
    return 0; // go on
}

// With the engine's lock held.
void start(Engine &e)
{
    // started is set last, so a failure in any step below throws with it still false, and the next
    // call tries again from the beginning.
    if (e.started)
        return;
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    // Releases whatever the context holds, whether or not initialization succeeded; the message
    // below is built from the status alone.
    espeak_ng_ClearErrorContext(&context);
    if (status != ENS_OK)
        throw Error(QStringLiteral("espeak-ng could not start: %1").arg(statusText(status)));
    // In synchronous mode the callback has received all samples by the time espeak_ng_Synthesize
    // returns, which lets synthesize() collect them in a local variable.
    status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status != ENS_OK)
        throw Error(QStringLiteral("espeak-ng could not start: %1").arg(statusText(status)));
    espeak_SetSynthCallback(&collect);
    e.sampleRate = espeak_ng_GetSampleRate();
    e.started = true;
}

// With the engine's lock held. Loading a voice reads its files, so it is
// skipped when that voice is already in place.
void selectVoice(Engine &e, const QByteArray &voice)
{
    if (e.voice == voice)
        return;
    // Forgotten before loading, so after a failed load the next call loads its voice again rather
    // than trusting what is in place.
    e.voice.clear();
    const espeak_ng_STATUS status = espeak_ng_SetVoiceByName(voice.constData());
    if (status != ENS_OK)
        throw Error(QStringLiteral("espeak-ng has no voice %1: %2").arg(QString::fromUtf8(voice), statusText(status)));
    e.voice = voice;
}

// An espeak-ng voice name with an optional variant ("en-us", "en-us+klatt2"):
// at most 24 letters, digits, '-' or '_' each side of one '+'. Anything else
// never reaches espeak-ng, whose name buffers are short.
bool isVoiceName(const QString &name)
{
    // "en-us+klatt2" gives two parts and passes. "a+b+c" gives three, while "en+" and the empty
    // string each give an empty part, so all of those are refused.
    const QStringList parts = name.split(u'+');
    if (parts.size() > 2)
        return false;
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return !part.isEmpty() && part.size() <= 24 && std::all_of(part.cbegin(), part.cend(), [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
                || c == u'_';
        });
    });
}

int wordsPerMinute(int atSpeed1, float speed)
{
    // NaN would pass through clamp and has no defined result in lround, so it counts as normal
    // speed.
    const double factor = std::isnan(speed) ? 1.0 : double(speed);
    // With a pack rate of 175, speed 1.5 gives 262.5, rounded to 263. Speed 3 gives 525, which is
    // cut to espeak-ng's maximum of 450.
    const double rate = std::clamp(double(atSpeed1) * factor, double(espeakRATE_MINIMUM), double(espeakRATE_MAXIMUM));
    return int(std::lround(rate));
}

} // namespace

const QString EspeakSynthesizer::settingsFileName = QStringLiteral("espeak-ng.json");

EspeakSynthesizer::EspeakSynthesizer(QString folder)
    : m_folder(std::move(folder))
{
}

QString EspeakSynthesizer::defaultVoiceName()
{
    return QStringLiteral("en-us");
}

void EspeakSynthesizer::initialize(const QSet<QString> &voices)
{
    // Filled locally and stored at the very end, so when anything here throws, the settings of an
    // earlier successful call stay in force.
    Settings read;
    try {
        const JsonReader file = PackSettingsFile::read(m_folder, settingsFileName);
        const JsonReader table = file.requiredObject(QStringLiteral("voices"));
        const QStringList names = table.object().keys();
        for (const QString &name : names) {
            const QString voice = table.requiredString(name);
            if (!isVoiceName(voice))
                throw JsonDecodeError(table.pathOf(name), QStringLiteral("\"%1\" is not an espeak-ng voice name").arg(voice));
            read.voices.insert(name, voice.toUtf8());
        }
        // The rate is optional and falls back to espeak-ng's normal one. It is range-checked while
        // still 64 bits wide, so the later narrowing to int loses nothing.
        const qint64 rate = file.optionalInt(QStringLiteral("wordsPerMinute")).value_or(espeakRATE_NORMAL);
        if (rate < espeakRATE_MINIMUM || rate > espeakRATE_MAXIMUM)
            throw JsonDecodeError(file.pathOf(QStringLiteral("wordsPerMinute")),
                                  QStringLiteral("must be from %1 to %2").arg(espeakRATE_MINIMUM).arg(espeakRATE_MAXIMUM));
        read.wordsPerMinute = int(rate);
    } catch (const JsonDecodeError &e) {
        // Adds the folder and file name, which the decode error's own description may not show.
        throw Error(QStringLiteral("%1/%2: %3").arg(m_folder, settingsFileName, e.description()));
    }

    {
        // This block ends before m_mutex is taken, so settings() does not wait while voices load
        // from disk.
        Engine &e = engine();
        const std::lock_guard lock(e.mutex);
        start(e);
        for (const QString &voice : voices)
            selectVoice(e, espeakVoice(read, voice));
    }

    const std::lock_guard lock(m_mutex);
    m_settings = std::move(read);
}

// Returns a copy, so a synthesis under way keeps the settings it began with even if initialize()
// runs again.
EspeakSynthesizer::Settings EspeakSynthesizer::settings() const
{
    const std::lock_guard lock(m_mutex);
    if (!m_settings)
        throw Error(QStringLiteral("The espeak-ng voices of %1 are not loaded yet.").arg(m_folder));
    return *m_settings;
}

QByteArray EspeakSynthesizer::espeakVoice(const Settings &settings, const QString &voice) const
{
    const auto it = settings.voices.constFind(voice);
    if (it == settings.voices.constEnd())
        throw Error(QStringLiteral("The espeak-ng voice pack %1 has no voice \"%2\".").arg(m_folder, voice));
    return *it;
}

EspeakSynthesizer::Synthesis EspeakSynthesizer::synthesize(const QString &text, const QString &voice, float speed) const
{
    const Settings current = settings();
    const QByteArray name = espeakVoice(current, voice);
    const QByteArray utf8 = text.toUtf8();
    Collected collected;
    int sampleRate = 0;
    {
        Engine &e = engine();
        const std::lock_guard lock(e.mutex);
        start(e);
        selectVoice(e, name);
        // Set on every call because the rate belongs to the shared engine and may be left over
        // from another pack or speed. The final 0 makes the value absolute, not relative to the
        // current rate.
        espeak_ng_STATUS status = espeak_ng_SetParameter(espeakRATE, wordsPerMinute(current.wordsPerMinute, speed), 0);
        // The size includes the terminating zero that QByteArray keeps after its data. The last
        // argument comes back to collect() as the event's user_data.
        if (status == ENS_OK)
            status = espeak_ng_Synthesize(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                          espeakCHARS_UTF8, nullptr, &collected);
        if (status != ENS_OK)
            throw Error(QStringLiteral("espeak-ng could not speak: %1").arg(statusText(status)));
        if (collected.failed)
            throw Error(QStringLiteral("There was not enough memory to speak the sentence."));
        // Copied while the lock is held; converting the samples below needs no engine state, so
        // other callers need not wait for it.
        sampleRate = e.sampleRate;
    }

    Synthesis out;
    out.sampleRate = sampleRate;
    out.samples.resize(qsizetype(collected.pcm.size()));
    // Dividing by 32768 maps -32768 to exactly -1 and 16384 to 0.5; the largest sample, 32767,
    // stays just under 1.
    std::transform(collected.pcm.cbegin(), collected.pcm.cend(), out.samples.begin(),
                   [](short s) { return float(s) / 32768.0f; });
    return out;
}

QString EspeakSynthesizer::phonemes(const QString &text, const QString &voice) const
{
    const QByteArray name = espeakVoice(settings(), voice);
    const QByteArray utf8 = text.toUtf8();
    QStringList clauses;
    // The lock is held for the whole loop, because the clauses of one text are read over several
    // calls and another caller must not change the voice between them.
    Engine &e = engine();
    const std::lock_guard lock(e.mutex);
    start(e);
    selectVoice(e, name);
    // One clause per call; the cursor becomes null after the last one.
    const void *cursor = utf8.constData();
    while (cursor) {
        // The cursor points into utf8, which must therefore outlive the loop. Its old position is
        // kept to detect a call that consumed nothing.
        const void *before = cursor;
        const char *phonemes = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, espeakPHONEMES_IPA);
        // Copied at once, since the returned text lies in espeak-ng's own buffer, which the next
        // call reuses.
        const QString clause = QString::fromUtf8(phonemes).trimmed();
        // Leaving out empty clauses avoids double spaces in the joined result.
        if (!clause.isEmpty())
            clauses.append(clause);
        if (cursor == before)
            break; // no progress: never loop forever
    }
    return clauses.join(u' ');
}

} // namespace kolu
