/*
 * Romanizes a text word by word, sending only words with a non-Latin letter through ICU.
 * romanize() walks the text by user-perceived characters, cuts it at white space and passes each
 * word to appendWord(), which either copies it or has the shared Romanizer convert it. Conversion
 * takes two steps, first to Latin letters and then to letters without marks, and each step has a
 * fallback, so a word is not lost when ICU fails.
 */
#include "Text/EnglishLetters.h"

#include "Text/Graphemes.h"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <mutex>

namespace kolu::EnglishLetters {
namespace {

bool isNonLatinLetter(char32_t c)
{
    // The excluded block holds accented Latin letters such as "ế", so words written with them keep
    // their accents. The cheap range tests run before the ICU lookup.
    return c >= 0x2B0 && !(c >= 0x1E00 && c <= 0x1EFF) && u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

bool holdsNonLatinLetter(QStringView text)
{
    for (const char32_t c : Graphemes::codePoints(text)) {
        if (isNonLatinLetter(c))
            return true;
    }
    return false;
}

// ICU transliterators are not safe for concurrent use: both live behind one
// lock, created once.
class Romanizer {
public:
    Romanizer()
    {
        UErrorCode status = U_ZERO_ERROR;
        m_toLatin.reset(icu::Transliterator::createInstance("Any-Latin", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            m_toLatin.reset();
        // ICU functions do nothing when handed a failed status, so without this reset a failure
        // above would also prevent the second transform.
        status = U_ZERO_ERROR;
        // Decomposing splits "é" into "e" and an accent, the accent is removed, and the rest is
        // composed again.
        m_stripMarks.reset(icu::Transliterator::createInstance("NFD; [:Nonspacing Mark:] Remove; NFC",
                                                              UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            m_stripMarks.reset();
    }

    QString convert(QStringView word)
    {
        std::lock_guard lock(m_mutex);
        const QString latin = apply(m_toLatin.get(), word);
        // An empty result means the first step was unavailable or gave nothing; the word then
        // stays in its own script.
        if (latin.isEmpty())
            return word.toString();
        const QString plain = apply(m_stripMarks.get(), latin);
        return plain.isEmpty() ? latin : plain;
    }

private:
    // Empty when the transform is missing or yields nothing.
    static QString apply(const icu::Transliterator *t, QStringView text)
    {
        if (!t)
            return {};
        // The view need not end in a null, so its length is passed along. ICU works in place on
        // its own copy, leaving the caller's text untouched.
        icu::UnicodeString s(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
        t->transliterate(s);
        return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
    }

    std::mutex m_mutex;
    std::unique_ptr<icu::Transliterator> m_toLatin;
    std::unique_ptr<icu::Transliterator> m_stripMarks;
};

Romanizer &romanizer()
{
    // Built at the first word that needs it, so purely Latin input never pays for loading the
    // transforms.
    static Romanizer instance;
    return instance;
}

void appendWord(QString &out, QStringView word)
{
    if (word.isEmpty())
        return;
    // One non-Latin letter sends the whole word through, so accents on Latin letters in the same
    // word are lost too.
    if (holdsNonLatinLetter(word))
        out.append(romanizer().convert(word));
    else
        out.append(word);
}

} // namespace

QString romanize(const QString &text)
{
    if (!holdsNonLatinLetter(text))
        return text;

    // Words end at white-space characters, which are copied as they stand.
    QString out;
    out.reserve(text.size());
    qsizetype wordStart = 0;
    Graphemes::forEach(text, [&](qsizetype start, qsizetype length) {
        if (!Graphemes::isWhitespace(QStringView(text).mid(start, length)))
            return;
        appendWord(out, QStringView(text).mid(wordStart, start - wordStart));
        out.append(QStringView(text).mid(start, length));
        wordStart = start + length;
    });
    // The last word has no white space after it to trigger the visitor.
    appendWord(out, QStringView(text).mid(wordStart));
    return out;
}

} // namespace kolu::EnglishLetters
