/*
 * Works one user-perceived character at a time: append splits the streamed text, and handle adds
 * each character to m_buffer and then looks for a reason to cut. The tests run in a fixed order:
 * code fence, display math, blank line, sentence boundary, then length. The first two return
 * early, which keeps the later tests from cutting inside a block. A cut is a pair of calls,
 * emitPiece to copy the text out and then keepFrom to drop it and rebuild the counters. Flush
 * makes the same pair for whatever is left.
 */
#include "Text/SentenceChunker.h"

#include "Text/Graphemes.h"

#include <QSet>

#include <unicode/uchar.h>

namespace kolu {
namespace {

const QString &fence()
{
    static const QString text = QStringLiteral("```");
    return text;
}

// True when the character c is exactly the one-unit character ch.
bool is(QStringView c, char16_t ch)
{
    // The size test means a stop carrying a combining mark, or the line feed inside a CR LF pair,
    // does not count as ch.
    return c.size() == 1 && c.front() == ch;
}

bool isSentenceEnd(QStringView c)
{
    return is(c, u'.') || is(c, u'?') || is(c, u'!');
}

// Characters that may trail a sentence end and are looked through.
bool isCloser(QStringView c)
{
    if (c.size() != 1)
        return false;
    switch (c.front().unicode()) {
    case u'"': case u'\'': case u')': case u']': case u'\u201D': case u'\u2019': case u'*': case u'_':
        return true;
    default:
        return false;
    }
}

bool isAbbreviation(const QString &lowerWord)
{
    // Entries are lower case and keep their final stop, so the caller must lower-case the word and
    // leave the stop on: "Dr." is looked up as "dr.".
    static const QSet<QString> abbreviations = {
        QStringLiteral("e.g."), QStringLiteral("i.e."), QStringLiteral("vs."), QStringLiteral("dr."),
        QStringLiteral("mr."), QStringLiteral("mrs."), QStringLiteral("ms."), QStringLiteral("prof."),
        QStringLiteral("fig."), QStringLiteral("eq."), QStringLiteral("approx."), QStringLiteral("no."),
        QStringLiteral("st."), QStringLiteral("cf."),
    };
    return abbreviations.contains(lowerWord);
}

// The start of the last white-space character of text[0, end), or -1.
qsizetype lastWhitespace(QStringView text, qsizetype end, qsizetype *afterIt = nullptr)
{
    while (end > 0) {
        const qsizetype start = Graphemes::previousBoundary(text, end);
        if (Graphemes::isWhitespace(text.mid(start, end - start))) {
            // Set only when white space is found. For "Hi there." with end 9 the result is 2 and
            // *afterIt is 3; a CR LF pair would put them two apart.
            if (afterIt)
                *afterIt = end;
            return start;
        }
        end = start;
    }
    return -1;
}

} // namespace

SentenceChunker::SentenceChunker(int maxWords, int firstChunkMinWords)
    : m_maxWords(maxWords)
    , m_firstChunkMinWords(firstChunkMinWords)
{
}

qsizetype SentenceChunker::words(QStringView text)
{
    qsizetype count = 0;
    bool inWord = false;
    Graphemes::forEach(text, [&](qsizetype start, qsizetype length) {
        const bool space = Graphemes::isWhitespace(text.mid(start, length));
        // Counts a word at its first character, so "a  b" gives 2 however wide the gap is.
        if (!space && !inWord)
            ++count;
        inWord = !space;
    });
    return count;
}

QStringList SentenceChunker::append(const QString &text)
{
    QStringList out;
    // Characters are taken out first: handling one may walk the buffer's
    // characters too.
    for (const QStringView character : Graphemes::split(text))
        handle(character, out);
    return out;
}

std::optional<QString> SentenceChunker::flush()
{
    QStringList out;
    emitPiece(m_buffer, out);
    // Emptying the buffer this way also zeroes the word count and m_uncuttable, so the chunker can
    // be fed again.
    keepFrom(m_buffer.size());
    m_inCodeFence = false;
    m_inDisplayMath = false;
    if (out.isEmpty())
        return std::nullopt;
    return out.front();
}

void SentenceChunker::handle(QStringView c, QStringList &out)
{
    m_buffer.append(c);
    const bool whitespace = Graphemes::isWhitespace(c);
    if (whitespace) {
        m_bufferEndsInWord = false;
    } else if (!m_bufferEndsInWord) {
        ++m_bufferWords;
        m_bufferEndsInWord = true;
    }

    if (is(c, u'`') && m_buffer.endsWith(fence())) {
        if (!m_inCodeFence) {
            m_inCodeFence = true;
            // Text before an opening fence leaves at once, and the three backticks stay as the
            // start of the next piece, so the block later leaves with both of its fences.
            emitPiece(QStringView(m_buffer).chopped(fence().size()), out);
            keepFrom(m_buffer.size() - fence().size());
        } else if (Graphemes::count(m_buffer) > fence().size()) {
            m_inCodeFence = false;
            emitPiece(m_buffer, out);
            keepFrom(m_buffer.size());
        }
        return;
    }
    if (m_inCodeFence)
        return;

    if (is(c, u'$') && m_buffer.endsWith(u"$$")) {
        m_inDisplayMath = !m_inDisplayMath;
        // Must be set before the length test below: the words of the formula were counted while it
        // was open, so its closing $ may be the character that finds the buffer too long.
        if (!m_inDisplayMath)
            m_uncuttable = m_buffer.size();
    }
    if (m_inDisplayMath)
        return;

    // A blank line: two line-feed characters in a row (a CR LF pair is one
    // character of its own).
    if (is(c, u'\n') && m_buffer.endsWith(u"\n\n") && !m_buffer.endsWith(u"\r\n\n")) {
        emitPiece(m_buffer, out);
        keepFrom(m_buffer.size());
        return;
    }

    // The boundary test sees the text without the new white space. It is chopped by c.size()
    // because a CR LF pair takes two units.
    if (whitespace && endsAtBoundary(QStringView(m_buffer).chopped(c.size()))) {
        emitPiece(m_buffer, out);
        keepFrom(m_buffer.size());
        return;
    }

    // The first character of the word over the limit triggers the cut. With maxWords 3, "a b c d"
    // emits "a b c" and keeps "d". If no cut is possible, the next character tries again.
    if (m_bufferWords > m_maxWords)
        splitLongBuffer(out);
}

// Call this before keepFrom, since text is usually a view into m_buffer. A blank piece is neither
// emitted nor counted, so the comma rule for the first piece stays open.
void SentenceChunker::emitPiece(QStringView text, QStringList &out)
{
    const QStringView piece = text.trimmed();
    if (piece.isEmpty())
        return;
    out.append(piece.toString());
    ++m_emittedCount;
}

void SentenceChunker::keepFrom(qsizetype from)
{
    m_buffer.remove(0, from);
    // Shifts the mark along with the text: 10 becomes 6 after dropping 4 units, and it stops at 0
    // once the formula is gone.
    m_uncuttable = std::max<qsizetype>(0, m_uncuttable - from);
    m_bufferWords = words(m_buffer);
    // Tells handle whether the next character continues the last kept word or starts a new one.
    // The empty test comes first because there is no last character to look at.
    m_bufferEndsInWord = !m_buffer.isEmpty()
        && !Graphemes::isWhitespace(QStringView(m_buffer).sliced(Graphemes::previousBoundary(m_buffer, m_buffer.size())));
}

bool SentenceChunker::endsAtBoundary(QStringView text) const
{
    // Look through closing quotes, brackets and emphasis marks.
    qsizetype end = text.size();
    qsizetype start = 0;
    while (true) {
        // Text that is empty or made only of closers has nothing to end.
        if (end == 0)
            return false;
        start = Graphemes::previousBoundary(text, end);
        if (!isCloser(text.mid(start, end - start)))
            break;
        end = start;
    }
    const QStringView last = text.mid(start, end - start);

    if (isSentenceEnd(last)) {
        const QStringView upToEnd = text.first(end);
        qsizetype afterSpace = 0;
        // The word runs from the last white space to the stop, without the closers. Opening marks
        // are then stripped, so "(e.g." is still found as "e.g.".
        QStringView word = lastWhitespace(text, end, &afterSpace) >= 0 ? upToEnd.sliced(afterSpace) : upToEnd;
        while (!word.isEmpty() && (word.front() == u'(' || word.front() == u'"' || word.front() == u'\''))
            word = word.sliced(1);
        if (isAbbreviation(word.toString().toLower()))
            return false;
        const QList<QStringView> characters = Graphemes::split(word);
        if (characters.size() == 2 && Graphemes::isLetter(characters[0]) && Graphemes::isUppercase(characters[0]))
            return false; // an initial such as "J."
        return true;
    }
    // Applies until something has been emitted. With a minimum of 3, "Well," does not end a piece
    // but "Well, as you know," does.
    if (is(last, u','))
        return m_emittedCount == 0 && words(text) >= m_firstChunkMinWords;
    return false;
}

void SentenceChunker::splitLongBuffer(QStringList &out)
{
    // Only the text after the last display formula may be cut, so that a
    // formula that pushed the buffer over the limit still leaves in one piece.
    const QStringView cuttable = QStringView(m_buffer).sliced(m_uncuttable);
    const qsizetype comma = lastCommaFollowedBySpace(cuttable);
    if (comma >= 0) {
        // The comma index is relative to cuttable, so m_uncuttable is added back, and 1 more keeps
        // the comma in the piece. "one, two t" emits "one," and keeps " two t".
        emitPiece(QStringView(m_buffer).first(m_uncuttable + comma + 1), out);
        keepFrom(m_uncuttable + comma + 1);
        return;
    }
    qsizetype afterSpace = 0;
    qsizetype space = lastWhitespace(cuttable, cuttable.size(), &afterSpace);
    // A single unbroken run, or a buffer that ends with its formula, is left whole for now.
    if (space < 0)
        return;
    space += m_uncuttable;
    afterSpace += m_uncuttable;
    emitPiece(QStringView(m_buffer).first(space), out);
    keepFrom(afterSpace);
}

qsizetype SentenceChunker::lastCommaFollowedBySpace(QStringView text) const
{
    // White space never extends a comma's character, so a comma followed by
    // a white-space unit is a comma character followed by white space.
    for (qsizetype i = text.size() - 2; i >= 0; --i) {
        if (text[i] == u',' && u_isUWhiteSpace(text[i + 1].unicode()))
            return i;
    }
    return -1;
}

} // namespace kolu
