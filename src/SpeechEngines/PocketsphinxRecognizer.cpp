#include "SpeechEngines/PocketsphinxRecognizer.h"

#include "Base/Error.h"
#include "SpeechEngines/PackSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcSpeech, "kolu.speech")

// pocketsphinx ends the process on errors it deems fatal (its E_FATAL logs
// and then calls exit()), a damaged acoustic model among them. Each call into
// it therefore runs under an escape: the log callback jumps back to the call
// instead of returning into exit(), and the call counts as failed. Between
// the jump and its target lie only pocketsphinx's C frames and frames without
// destructors, and the half-built state left behind is abandoned, never used.
thread_local std::jmp_buf *t_fatalEscape = nullptr;

// pocketsphinx writes its progress to stderr by default. Its warnings and
// errors go to our log as details: every failure that matters is thrown with
// its own message, and silence alone makes the search complain.
void logFromPocketsphinx(void *, err_lvl_t level, const char *format, ...)
{
    if (level >= ERR_WARN && format) {
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        qCDebug(lcSpeech).noquote() << "pocketsphinx:" << QString::fromUtf8(line).trimmed();
    }
    if (level == ERR_FATAL && t_fatalEscape)
        std::longjmp(*t_fatalEscape, 1);
}

// Runs call(context); false when pocketsphinx met a fatal error on the way.
bool survivingFatalErrors(void (*call)(void *), void *context)
{
    std::jmp_buf escape;
    std::jmp_buf *const outer = t_fatalEscape;
    t_fatalEscape = &escape;
    if (setjmp(escape) != 0) {
        t_fatalEscape = outer;
        return false;
    }
    call(context);
    t_fatalEscape = outer;
    return true;
}

void routeLogOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        err_set_callback(&logFromPocketsphinx, nullptr);
        // The configuration table is printed to this stream, not through the callback.
        err_set_logfp(nullptr);
    });
}

struct ModelFiles {
    QString acousticModel;
    QString languageModel;
    QString dictionary;
};

ModelFiles modelFilesOf(const QString &folder)
{
    ModelFiles files;
    try {
        const JsonReader settings = PackSettingsFile::read(folder, PocketsphinxRecognizer::settingsFileName);
        files.acousticModel = PackSettingsFile::resolve(folder, settings.requiredString(QStringLiteral("acousticModel")));
        files.languageModel = PackSettingsFile::resolve(folder, settings.requiredString(QStringLiteral("languageModel")));
        files.dictionary = PackSettingsFile::resolve(folder, settings.requiredString(QStringLiteral("dictionary")));
    } catch (const JsonDecodeError &e) {
        throw Error(QStringLiteral("%1: %2").arg(QDir(folder).filePath(PocketsphinxRecognizer::settingsFileName),
                                                 e.description()));
    }
    // pocketsphinx reports a missing file only in its log; name it here.
    if (!QFileInfo(files.acousticModel + QStringLiteral("/mdef")).isFile())
        throw Error(QStringLiteral("There is no pocketsphinx acoustic model in %1.").arg(files.acousticModel));
    for (const QString &file : {files.languageModel, files.dictionary})
        if (!QFileInfo(file).isFile())
            throw Error(QStringLiteral("The recognition model file %1 is missing.").arg(file));
    return files;
}

std::vector<int16> pcm16(const QList<float> &samples)
{
    std::vector<int16> out(std::size_t(samples.size()));
    std::transform(samples.cbegin(), samples.cend(), out.begin(), [](float s) {
        if (std::isnan(s))
            return int16(0);
        return int16(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    });
    return out;
}

} // namespace

const QString PocketsphinxRecognizer::settingsFileName = QStringLiteral("pocketsphinx.json");

void PocketsphinxRecognizer::DecoderRelease::operator()(ps_decoder_s *decoder) const
{
    ps_free(decoder);
}

PocketsphinxRecognizer::PocketsphinxRecognizer() = default;
PocketsphinxRecognizer::~PocketsphinxRecognizer() = default;

void PocketsphinxRecognizer::load(const QString &folder, [[maybe_unused]] ModelVersion version)
{
    routeLogOnce();
    const ModelFiles files = modelFilesOf(folder);
    const QByteArray hmm = QFile::encodeName(files.acousticModel);
    const QByteArray lm = QFile::encodeName(files.languageModel);
    const QByteArray dict = QFile::encodeName(files.dictionary);
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), nullptr);
    if (!config)
        throw Error(QStringLiteral("pocketsphinx refused the model settings of %1.").arg(folder));
    // The heavy part runs without the lock: utterances keep decoding with the
    // old models until the new ones are in place.
    struct Init {
        cmd_ln_t *config;
        ps_decoder_t *decoder = nullptr;
    } init{config, nullptr};
    const bool survived = survivingFatalErrors(
        [](void *context) {
            auto *job = static_cast<Init *>(context);
            job->decoder = ps_init(job->config);
        },
        &init);
    Decoder decoder(survived ? init.decoder : nullptr);
    if (survived)
        cmd_ln_free_r(config); // the decoder keeps its own reference
    if (!decoder)
        throw Error(QStringLiteral("pocketsphinx could not load the model named in %1.")
                        .arg(QDir(folder).filePath(settingsFileName)));
    const std::lock_guard lock(m_mutex);
    m_decoder = std::move(decoder);
}

QString PocketsphinxRecognizer::transcribe(const QList<float> &samples)
{
    const std::vector<int16> pcm = pcm16(samples);
    const std::lock_guard lock(m_mutex);
    if (!m_decoder)
        throw Error(QStringLiteral("No speech recognition model is loaded."));
    if (pcm.empty())
        return {};
    // The whole clip as one utterance, so the model's batch cepstral
    // normalisation sees this utterance alone.
    struct Utterance {
        ps_decoder_t *decoder;
        const std::vector<int16> *pcm;
        bool decoded = false;
        const char *hypothesis = nullptr;
    } utterance{m_decoder.get(), &pcm};
    const bool survived = survivingFatalErrors(
        [](void *context) {
            auto *u = static_cast<Utterance *>(context);
            if (ps_start_utt(u->decoder) < 0)
                return;
            const int processed = ps_process_raw(u->decoder, u->pcm->data(), u->pcm->size(), FALSE, TRUE);
            const int ended = ps_end_utt(u->decoder);
            u->decoded = processed >= 0 && ended >= 0;
            if (u->decoded)
                u->hypothesis = ps_get_hyp(u->decoder, nullptr);
        },
        &utterance);
    if (!survived) {
        // Its state is unknown: abandoned, not freed, and the next load() starts over.
        (void)m_decoder.release();
        throw Error(QStringLiteral("pocketsphinx failed while decoding; the recognition model was unloaded."));
    }
    if (!utterance.decoded)
        throw Error(QStringLiteral("pocketsphinx could not decode the utterance."));
    return utterance.hypothesis ? QString::fromUtf8(utterance.hypothesis) : QString();
}

void PocketsphinxRecognizer::cleanup()
{
    Decoder released;
    {
        const std::lock_guard lock(m_mutex);
        released = std::move(m_decoder);
    }
    // Freed outside the lock: it can take a while for a large model.
}

} // namespace kolu
