/*
 * Turns an exception into one sentence that can be shown to the user. Both describe() overloads
 * end in describeOrThrow(), which tries the most telling source first: KOLU's own typed errors,
 * then an error code, then the system's wording inside the message, and last the message itself
 * after sanitize() has scrubbed it. sanitize() splits the text into words, drops those that look
 * like paths or contain a marker from hiddenWords(), and cuts the rest to length. The general
 * sentence stands in wherever nothing usable is left.
 */
#include "KOLUKit/UserFacingError.h"

#include "Base/Error.h"
#include "KOLUKit/AppModelError.h"
#include "KOLUKit/EngineFactory.h"

#include <QTextBoundaryFinder>

#include <cerrno>
#include <system_error>
#include <utility>

namespace kolu::UserFacingError {
namespace {

// QStringLiteral keeps the characters in the program's constant data, so copying one of these
// sentences allocates nothing. describe() needs that to stay noexcept when memory has run out.
const QString kPermission = QStringLiteral("KOLU does not have permission to use the models folder.");
const QString kMissingFile = QStringLiteral("A file KOLU needs is missing from the models folder.");
const QString kDiskFull = QStringLiteral("There is not enough free disk space.");
const QString kGeneral = QStringLiteral("Something went wrong while loading.");

// Counted in graphemes, with the three dots of a cut text included.
constexpr qsizetype kMaxLength = 240;

// The fixed sentence for a file-system failure with this errno, or nothing.
QString sentenceForErrno(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return kPermission;
    case ENOENT:
        return kMissingFile;
    case ENOSPC:
    case EDQUOT:
        return kDiskFull;
    default:
        return {};
    }
}

QString sentenceForCode(const std::error_code &code)
{
    // Other categories number their own errors from small values too, so their 2 need not mean
    // ENOENT. In these two categories the value is an errno on Linux.
    if (code.category() != std::generic_category() && code.category() != std::system_category())
        return {};
    return sentenceForErrno(code.value());
}

// Libraries and Qt put the system's wording of a failure into their texts
// (QFile::errorString() among them) where a typed error would carry errno.
// Qt words some of these in English itself, the rest in the system's language.
QString sentenceForSystemWording(const QString &text)
{
    struct Wording {
        int code;
        const char *english;
    };
    static const Wording wordings[] = {
        {EACCES, "Permission denied"},          {EPERM, "Operation not permitted"},
        {ENOENT, "No such file or directory"},  {ENOSPC, "No space left on device"},
        {EDQUOT, "Disk quota exceeded"},
    };
    for (const Wording &wording : wordings) {
        // The empty check further down is needed because every text contains the empty string:
        // without it, a missing local wording would match any message.
        const QString local = QString::fromLocal8Bit(std::generic_category().message(wording.code));
        if (text.contains(QLatin1String(wording.english), Qt::CaseInsensitive)
            || (!local.isEmpty() && text.contains(local, Qt::CaseInsensitive)))
            return sentenceForErrno(wording.code);
    }
    return {};
}

// The result may be empty, for instance when what() gives null; describeOrThrow() then ends at the
// general sentence.
QString ownText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->description();
    const char *what = error.what();
    return what ? QString::fromUtf8(what) : QString();
}

// May throw, as building strings allocates; describe() is the noexcept wrapper around it. Keep the
// order of the tests: a typed error that slipped down to sanitize() could lose words of its
// sentence.
QString describeOrThrow(const std::exception &error)
{
    // Its sentence names the pack as the user knows it, so it is not scrubbed.
    if (const auto *factory = dynamic_cast<const EngineFactoryError *>(&error)) {
        const QString sentence = factory->description();
        return sentence.isEmpty() ? kGeneral : sentence;
    }
    // KOLU's own fixed sentence: nothing in it to scrub.
    if (const auto *model = dynamic_cast<const AppModelError *>(&error))
        return model->description();
    if (const auto *system = dynamic_cast<const std::system_error *>(&error)) {
        // A code without a fixed sentence does not end the search: the error's text is examined
        // next like that of any other exception.
        if (QString sentence = sentenceForCode(system->code()); !sentence.isEmpty())
            return sentence;
    }
    const QString text = ownText(error);
    if (QString sentence = sentenceForSystemWording(text); !sentence.isEmpty())
        return sentence;
    // A message made up only of paths and hidden words scrubs down to nothing.
    const QString scrubbed = sanitize(text);
    return scrubbed.isEmpty() ? kGeneral : scrubbed;
}

// Runs of white space, line breaks included, give no empty words, so joining the result with
// single spaces puts the text on one line.
QStringList splitAtWhiteSpace(const QString &text)
{
    QStringList words;
    QString word;
    for (QChar c : text) {
        if (c.isSpace()) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

QString cutToLength(const QString &text)
{
    // Cuts at grapheme boundaries so that an emoji or a letter with combining marks is not torn
    // apart.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype cutAt = -1;
    while (graphemes.toNextBoundary() != -1) {
        ++count;
        // Remembers the place after grapheme 237. Only when a 241st turns up is the text cut
        // there, and 237 plus three dots makes 240; a text of exactly 240 comes back whole.
        if (count == kMaxLength - 3)
            cutAt = graphemes.position();
        if (count > kMaxLength)
            return text.left(cutAt) + QStringLiteral("...");
    }
    return text;
}

} // namespace

// Entries must be lower case, since sanitize() compares them with lowered words, and may hold one
// space at most: a third word could not match, as the second part is compared with a single word.
const QStringList &hiddenWords()
{
    static const QStringList words = {
        QStringLiteral("kokoro"), QStringLiteral("sonvale"), QStringLiteral("parakeet"),
        QStringLiteral("qwen"), QStringLiteral("mlx"), QStringLiteral("coreml"),
        QStringLiteral("mlmodelc"), QStringLiteral("mlpackage"), QStringLiteral("whisper"),
        QStringLiteral("llama"), QStringLiteral("mistral"), QStringLiteral("gemma"),
        QStringLiteral("phi-"), QStringLiteral("huggingface"), QStringLiteral("safetensors"),
        QStringLiteral("openai"), QStringLiteral("anthropic"), QStringLiteral("claude"),
        QStringLiteral("alibaba"), QStringLiteral("nvidia"), QStringLiteral("espeak"),
        QStringLiteral("core ml"), QStringLiteral("hugging face"),
        // The libraries KOLU stands on here, shared objects and C++ names.
        QStringLiteral("sphinx"), QStringLiteral("silero"), QStringLiteral("webrtc"),
        QStringLiteral("soxr"), QStringLiteral("rubberband"), QStringLiteral("pulseaudio"),
        QStringLiteral("pipewire"), QStringLiteral("eigen"), QStringLiteral(".so"),
        QStringLiteral("::"),
    };
    return words;
}

QString describe(const std::exception_ptr &error) noexcept
{
    // Rethrowing a null exception_ptr is undefined behaviour, so it is caught here.
    if (!error)
        return kGeneral;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
        return kGeneral;
    }
}

QString describe(const std::exception &error) noexcept
{
    try {
        return describeOrThrow(error);
    } catch (...) {
        // Only allocation can fail above; the fixed sentence needs none.
        return kGeneral;
    }
}

QString sanitize(const QString &text)
{
    // Matching uses the lowered copies and the output the original words, so both lists must keep
    // the same indices.
    const QStringList words = splitAtWhiteSpace(text);
    QStringList lowered;
    lowered.reserve(words.size());
    for (const QString &word : words)
        lowered.append(word.toLower());

    QList<bool> hidden(words.size(), false);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = lowered[i];
        // One slash anywhere hides the whole word, whatever stands around it.
        if (word.contains(u'/') || word.contains(u'\\'))
            hidden[i] = true;
        for (const QString &marker : hiddenWords()) {
            // A marker with a space is tested on two neighbours. For "core ml" the space is at 4,
            // so this word must end with "core" and the next start with "ml"; "Core ML," matches
            // and both words go.
            const qsizetype space = marker.indexOf(u' ');
            if (space < 0) {
                if (word.contains(marker))
                    hidden[i] = true;
            } else if (i + 1 < words.size() && word.endsWith(marker.left(space))
                       && lowered[i + 1].startsWith(marker.mid(space + 1))) {
                hidden[i] = hidden[i + 1] = true;
            }
        }
    }

    QStringList kept;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!hidden[i])
            kept.append(words[i]);
    }
    return cutToLength(kept.join(u' '));
}

} // namespace kolu::UserFacingError
