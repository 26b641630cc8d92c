#include "SpeechEngines/PocketsphinxRecognizer.h"

#include "Base/Error.h"
#include "SpeechEngines/PackSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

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

// The same for a lambda; the lambda's body must hold nothing with a destructor.
template<typename F>
bool surviving(F &f)
{
    return survivingFatalErrors([](void *context) { (*static_cast<F *>(context))(); }, &f);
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

static_assert(std::is_same_v<mfcc_t, float>, "pocketsphinx built with fixed-point features");
static_assert(std::is_same_v<int16, qint16>);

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

// Utterances are decoded piece by piece, which needs a running cepstral
// mean; the model may ask for one taken over the whole utterance, which
// pocketsphinx would otherwise drop silently at the first piece. Returns the
// mean the model starts from.
std::vector<float> useRunningMean(ps_decoder_t *decoder)
{
    feat_t *features = ps_get_feat(decoder);
    if (!features || !features->cmn_struct)
        return {};
    if (features->cmn == CMN_BATCH)
        features->cmn = CMN_LIVE;
    std::vector<float> start(size_t(feat_cepsize(features)));
    cmn_live_get(features->cmn_struct, start.data());
    return start;
}

const QString noModelMessage = QStringLiteral("No speech recognition model is loaded.");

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
    std::vector<float> normaliserStart = useRunningMean(decoder.get());
    const std::lock_guard lock(m_mutex);
    m_decoder = std::move(decoder);
    m_normaliserStart = std::move(normaliserStart);
    m_inUtterance = false;
    m_heardAhead.clear();
}

void PocketsphinxRecognizer::abandonDecoder()
{
    // Its state is unknown: abandoned, not freed, and the next load() starts over.
    (void)m_decoder.release();
    m_inUtterance = false;
    m_heardAhead.clear();
    throw Error(QStringLiteral("pocketsphinx failed while decoding; the recognition model was unloaded."));
}

void PocketsphinxRecognizer::startUtterance()
{
    if (m_inUtterance)
        (void)finishUtterance();
    ps_decoder_t *decoder = m_decoder.get();
    float *start = m_normaliserStart.empty() ? nullptr : m_normaliserStart.data();
    int started = -1;
    auto begin = [decoder, start, &started] {
        if (start)
            cmn_live_set(ps_get_feat(decoder)->cmn_struct, start);
        started = ps_start_utt(decoder);
    };
    if (!surviving(begin))
        abandonDecoder();
    if (started < 0)
        throw Error(QStringLiteral("pocketsphinx could not start an utterance."));
    m_inUtterance = true;
}

void PocketsphinxRecognizer::process(const qint16 *pcm, size_t count)
{
    if (count == 0)
        return;
    ps_decoder_t *decoder = m_decoder.get();
    int processed = 0;
    auto step = [decoder, pcm, count, &processed] { processed = ps_process_raw(decoder, pcm, count, FALSE, FALSE); };
    if (!surviving(step))
        abandonDecoder();
    if (processed < 0) {
        (void)finishUtterance();
        throw Error(QStringLiteral("pocketsphinx could not decode the utterance."));
    }
}

QString PocketsphinxRecognizer::finishUtterance()
{
    m_inUtterance = false;
    m_heardAhead.clear();
    ps_decoder_t *decoder = m_decoder.get();
    int ended = -1;
    const char *hypothesis = nullptr;
    auto end = [decoder, &ended, &hypothesis] {
        ended = ps_end_utt(decoder);
        if (ended >= 0)
            hypothesis = ps_get_hyp(decoder, nullptr);
    };
    if (!surviving(end))
        abandonDecoder();
    if (ended < 0)
        throw Error(QStringLiteral("pocketsphinx could not decode the utterance."));
    return hypothesis ? QString::fromUtf8(hypothesis) : QString();
}

QString PocketsphinxRecognizer::transcribe(const QList<float> &samples)
{
    const std::vector<int16> pcm = pcm16(samples);
    const std::lock_guard lock(m_mutex);
    if (!m_decoder)
        throw Error(noModelMessage);
    if (pcm.empty())
        return {};
    const bool heardAhead = m_inUtterance && m_heardAhead.size() <= pcm.size()
        && std::equal(m_heardAhead.cbegin(), m_heardAhead.cend(), pcm.cbegin());
    size_t done = 0;
    if (heardAhead)
        done = m_heardAhead.size();
    else
        startUtterance();
    m_lastHeardAhead = done;
    process(pcm.data() + done, pcm.size() - done);
    return finishUtterance();
}

size_t PocketsphinxRecognizer::heardAheadOfLastTranscript() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastHeardAhead;
}

void PocketsphinxRecognizer::hearAhead(const QList<float> &samples, bool startsUtterance)
{
    const std::vector<int16> pcm = pcm16(samples);
    const std::lock_guard lock(m_mutex);
    if (!m_decoder)
        throw Error(noModelMessage);
    if (startsUtterance)
        startUtterance();
    else if (!m_inUtterance)
        return; // its start was missed: transcribe() decodes the whole clip
    process(pcm.data(), pcm.size());
    m_heardAhead.insert(m_heardAhead.end(), pcm.cbegin(), pcm.cend());
}

void PocketsphinxRecognizer::cleanup()
{
    Decoder released;
    {
        const std::lock_guard lock(m_mutex);
        released = std::move(m_decoder);
        m_inUtterance = false;
        m_heardAhead.clear();
    }
    // Freed outside the lock: it can take a while for a large model.
}

} // namespace kolu
