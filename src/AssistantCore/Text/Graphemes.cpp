#include "Text/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <memory>

namespace kolu::Graphemes {
namespace {

// Below U+0300 no character extends another, so apart from CR LF every
// UTF-16 unit is a whole character and the break iterator can be skipped.
bool isSimple(QStringView text)
{
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x300)
            return false;
    }
    return true;
}

// A character break iterator set on one text for the lifetime of this
// object; the text is aliased, not copied. Break iterators are not
// thread-safe, so each thread keeps its own, and a nested use (a visitor of
// forEach asking for breaks itself) gets a private clone.
class Breaks {
public:
    explicit Breaks(QStringView text)
    {
        thread_local std::unique_ptr<icu::BreakIterator> perThread = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> it(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status))
                it.reset();
            return it;
        }();
        thread_local bool perThreadInUse = false;
        if (!perThread)
            return;
        icu::BreakIterator *breaks = perThread.get();
        if (perThreadInUse) {
            m_clone.reset(perThread->clone());
            breaks = m_clone.get();
        }
        if (!breaks)
            return;
        UErrorCode status = U_ZERO_ERROR;
        m_text = utext_openUChars(nullptr, reinterpret_cast<const UChar *>(text.utf16()), text.size(), &status);
        if (U_FAILURE(status))
            return;
        breaks->setText(m_text, status);
        if (U_FAILURE(status))
            return;
        m_breaks = breaks;
        if (!m_clone) {
            m_inUse = &perThreadInUse;
            perThreadInUse = true;
        }
    }
    ~Breaks()
    {
        // Leave the shared iterator pointing at nothing of the caller's.
        static const icu::UnicodeString nothing;
        if (m_breaks)
            m_breaks->setText(nothing);
        if (m_inUse)
            *m_inUse = false;
        utext_close(m_text);
    }
    Breaks(const Breaks &) = delete;
    Breaks &operator=(const Breaks &) = delete;

    // Null when ICU could not provide an iterator.
    icu::BreakIterator *operator->() const { return m_breaks; }
    explicit operator bool() const { return m_breaks != nullptr; }

private:
    UText *m_text = nullptr;
    std::unique_ptr<icu::BreakIterator> m_clone;
    icu::BreakIterator *m_breaks = nullptr;
    bool *m_inUse = nullptr;
};

// The characters of a text that isSimple(): single units, or CR LF.
template<typename Visit>
void forEachSimple(QStringView text, const Visit &visit)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
        visit(i, length);
        i += length;
    }
}

bool isSingleCodePoint(QStringView character, char32_t c)
{
    return character.size() == (c > 0xFFFF ? 2 : 1);
}

// Upper or lower case of a whole character: the property of a single code
// point; a composed character has the case when mapping it to that case
// leaves it alone and mapping it to the other does not.
bool hasCase(QStringView character, UProperty property, bool upper)
{
    if (character.isEmpty())
        return false;
    const char32_t c = first(character);
    if (isSingleCodePoint(character, c))
        return u_hasBinaryProperty(UChar32(c), property);
    const QString s = character.toString();
    const QString same = upper ? s.toUpper() : s.toLower();
    const QString other = upper ? s.toLower() : s.toUpper();
    return same == s && other != s;
}

} // namespace

char32_t first(QStringView text)
{
    if (text.isEmpty())
        return 0;
    return *codePoints(text).begin();
}

void forEach(QStringView text, const std::function<void(qsizetype, qsizetype)> &visit)
{
    if (!isSimple(text)) {
        const Breaks breaks(text);
        if (breaks) {
            int32_t start = breaks->first();
            for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
                visit(start, end - start);
            return;
        }
    }
    forEachSimple(text, visit);
}

qsizetype previousBoundary(QStringView text, qsizetype end)
{
    end = std::min(end, text.size());
    if (end <= 0)
        return 0;
    const char16_t last = text[end - 1].unicode();
    if (last < 0x300) {
        if (end == 1)
            return 0;
        const char16_t before = text[end - 2].unicode();
        if (before < 0x300)
            return (last == u'\n' && before == u'\r') ? end - 2 : end - 1;
    }
    const Breaks breaks(text);
    if (!breaks)
        return end - 1;
    const int32_t start = breaks->preceding(int32_t(end));
    return start == icu::BreakIterator::DONE ? 0 : qsizetype(start);
}

qsizetype count(QStringView text)
{
    if (isSimple(text))
        return text.size() - text.count(u"\r\n");
    qsizetype n = 0;
    forEach(text, [&](qsizetype, qsizetype) { ++n; });
    return n;
}

QList<QStringView> split(QStringView text)
{
    QList<QStringView> out;
    out.reserve(text.size());
    if (isSimple(text)) {
        forEachSimple(text, [&](qsizetype start, qsizetype length) { out.append(text.sliced(start, length)); });
        return out;
    }
    forEach(text, [&](qsizetype start, qsizetype length) { out.append(text.mid(start, length)); });
    return out;
}

bool isWhitespace(QStringView character)
{
    if (character.isEmpty())
        return false;
    const char16_t c = character.front().unicode();
    if (c < 0x100) // the common case, without a property lookup
        return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0;
    return u_hasBinaryProperty(UChar32(first(character)), UCHAR_WHITE_SPACE);
}

bool isLetter(QStringView character)
{
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(first(character)), UCHAR_ALPHABETIC);
}

bool isNumber(QStringView character)
{
    return !character.isEmpty()
        && u_getIntPropertyValue(UChar32(first(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isUppercase(QStringView character)
{
    return hasCase(character, UCHAR_UPPERCASE, true);
}

bool isLowercase(QStringView character)
{
    return hasCase(character, UCHAR_LOWERCASE, false);
}

} // namespace kolu::Graphemes
