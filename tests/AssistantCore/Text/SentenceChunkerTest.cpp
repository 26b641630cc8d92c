/*
 * Tests the splitting of streamed text into pieces that can be spoken while the rest is still
 * arriving. Text goes in through append(), which returns the pieces that are complete so far, and
 * flush() hands out what is left. Most tests describe a case as input pieces, expected output
 * pieces and expected rest, and run it through feed() with a new chunker. Tests of state that
 * lasts between calls drive one chunker by hand. Pieces come out without the white space around
 * them.
 */
#include "Text/SentenceChunker.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Feeds pieces to a fresh chunker (30 / 5, as for spoken answers) and
// collects what append returns, then what flush returns.
struct Fed {
    QStringList pieces;
    // Stays nullopt when flush() had nothing left to return, which differs from an empty string.
    std::optional<QString> rest;
};

Fed feed(const QStringList &input)
{
    SentenceChunker chunker(30, 5);
    Fed fed;
    for (const auto &piece : input)
        fed.pieces += chunker.append(piece);
    fed.rest = chunker.flush();
    return fed;
}

// The bars show in a failure message where the input was split, which matters because the same
// text can arrive in different pieces.
QString joinedForMessage(const QStringList &input)
{
    return input.join(u"|"_s);
}

// Builds numbered words, so wordsFrom(31, 2) is "w31 w32" and a wrong cut shows exactly where it
// fell.
QString wordsFrom(int first, int count)
{
    QStringList words;
    for (int i = first; i < first + count; ++i)
        words << u"w%1"_s.arg(i);
    return words.join(u' ');
}

struct Case {
    const char *name;
    QStringList input;
    QStringList pieces;
    std::optional<QString> rest;
};

void check(const QList<Case> &cases)
{
    for (const auto &c : cases) {
        const Fed fed = feed(c.input);
        EXPECT_EQ(fed.pieces, c.pieces) << c.name << ": " << joinedForMessage(c.input).toStdString();
        EXPECT_EQ(fed.rest, c.rest) << c.name << ": " << joinedForMessage(c.input).toStdString();
    }
}

} // namespace

// An end mark counts only once white space follows it. Until then the text waits, because "3."
// might go on as "3.50"; a last sentence with no space after it comes out at flush(). Closing
// quotes and emphasis marks may stand between the mark and the space.
TEST(SentenceChunker, CutsAtSentenceEndsFollowedByWhiteSpace)
{
    check({
        {"abbreviation is no end", {u"Dr. Smith is here. Next"_s}, {u"Dr. Smith is here."_s}, u"Next"_s},
        {"decimal point is no end", {u"It costs 3.50 dollars. "_s}, {u"It costs 3.50 dollars."_s}, std::nullopt},
        {"initials are no end", {u"J. R. wrote it. "_s}, {u"J. R. wrote it."_s}, std::nullopt},
        {"abbreviation after a parenthesis", {u"See (e.g. the figure) now. "_s}, {u"See (e.g. the figure) now."_s}, std::nullopt},
        {"closing quote stays with the sentence", {u"He said “stop.” Then"_s}, {u"He said “stop.”"_s}, u"Then"_s},
        {"closing emphasis stays with the sentence", {u"**Done.** Then"_s}, {u"**Done.**"_s}, u"Then"_s},
        {"question and exclamation", {u"Why? Because! Ok"_s}, {u"Why?"_s, u"Because!"_s}, u"Ok"_s},
        {"end only once white space arrives", {u"Hello the"_s, u"re. How are"_s, u" you?"_s}, {u"Hello there."_s}, u"How are you?"_s},
        {"cut across pieces at the space", {u"Done."_s, u" Next"_s}, {u"Done."_s}, u"Next"_s},
        {"file name is no end", {u"Open file.txt now. "_s}, {u"Open file.txt now."_s}, std::nullopt},
        {"closers alone are no end", {u"\"') x"_s}, {}, u"\"') x"_s},
        {"lower-case initial is an end", {u"Plan b. Then"_s}, {u"Plan b."_s}, u"Then"_s},
        {"abbreviation case-insensitive", {u"Use Fig. 3 here. "_s}, {u"Use Fig. 3 here."_s}, std::nullopt},
        {"emoji before the end", {u"Great 😀. Next"_s}, {u"Great 😀."_s}, u"Next"_s},
        {"accented initial", {u"É. Zola wrote. "_s}, {u"É. Zola wrote."_s}, std::nullopt},
    });
}

// The commas in the first case come after one, two and seven words; the third is the first to
// reach the minimum of five, so the cut falls there. Once a piece is out, the comma before "on
// you" no longer cuts.
TEST(SentenceChunker, FirstPieceMayEndAtACommaOnlyOnceLongEnough)
{
    check({
        {"third comma has seven words", {u"Well, honestly, the short answer is yes, but it depends, on you. "_s},
         {u"Well, honestly, the short answer is yes,"_s, u"but it depends, on you."_s}, std::nullopt},
        {"comma at exactly five words", {u"one two three four five, six"_s}, {u"one two three four five,"_s}, u"six"_s},
        {"later commas never cut", {u"Done. one two three four five six, seven"_s}, {u"Done."_s}, u"one two three four five six, seven"_s},
    });
}

// Only two line feeds in a row cut. In CR LF text a carriage return stands between them, so no cut
// happens.
TEST(SentenceChunker, BlankLineCuts)
{
    check({
        {"blank line", {u"Intro:\n"_s, u"\nMore"_s}, {u"Intro:"_s}, u"More"_s},
        {"single line feed does not", {u"Intro:\nMore"_s}, {}, u"Intro:\nMore"_s},
        {"CR LF pairs are no line feeds", {u"Intro:\r\n\r\nMore"_s}, {}, u"Intro:\r\n\r\nMore"_s},
    });
}

TEST(SentenceChunker, KeepsCodeFencesAndDisplayMathWhole)
{
    // Holds ". " twice inside the fence, so a sentence cut that ignored the fence would break the
    // block.
    const QString block = u"```python\nprint('a. b, c')\nx = 1. y\n```"_s;
    // An opening fence cuts off the text before it, even without an end mark, and a closing fence
    // ends its piece at once. That is why the full stop after "```$$```" becomes a piece of its
    // own. Display math instead stays inside its sentence, unless a fence opens within it.
    check({
        {"fenced block between sentences", {u"Try this:\n"_s + block + u"\nDone. "_s}, {u"Try this:"_s, block, u"Done."_s}, std::nullopt},
        {"fence split across pieces", {u"Run:\n``"_s, u"`sh\nls. -a\n`"_s, u"``\nOk. "_s},
         {u"Run:"_s, u"```sh\nls. -a\n```"_s, u"Ok."_s}, std::nullopt},
        {"unclosed fence comes out at flush", {u"```\nnever. closed. "_s}, {}, u"```\nnever. closed."_s},
        {"four backticks close at once", {u"````"_s}, {u"````"_s}, std::nullopt},
        {"display math not cut", {u"So $$a. b,\n\nc. d$$ holds. Next"_s}, {u"So $$a. b,\n\nc. d$$ holds."_s}, u"Next"_s},
        {"dollar sign alone changes nothing", {u"It is $5. Then"_s}, {u"It is $5."_s}, u"Then"_s},
        {"dollars inside a fence change nothing", {u"```$$```. Next"_s}, {u"```$$```"_s, u"."_s}, u"Next"_s},
        {"fence opens inside display math", {u"$$ a ```x. y``` b $$"_s}, {u"$$ a"_s, u"```x. y```"_s}, u"b $$"_s},
        {"unclosed math comes out at flush", {u"$$ x. y. "_s}, {}, u"$$ x. y."_s},
    });
}

TEST(SentenceChunker, CutsLongBuffers)
{
    // Equals the word limit. The cut comes only when a further word shows that the buffer is over
    // it, so 91 words are needed for three full pieces.
    const QString thirty = wordsFrom(1, 30);
    // In the second case 36 words follow "Done.", counting "x,y" as one. The cut goes back to the
    // comma after w10, as the one in "x,y" has no space behind it.
    check({
        {"thirty words then the next word", {wordsFrom(1, 40)}, {thirty}, wordsFrom(31, 10)},
        {"at the last comma followed by a space", {u"Done. "_s + wordsFrom(1, 10) + u", x,y "_s + wordsFrom(11, 25)},
         {u"Done."_s, wordsFrom(1, 10) + u","_s}, u"x,y "_s + wordsFrom(11, 25)},
        {"ninety words give three pieces", {wordsFrom(1, 91)}, {wordsFrom(1, 30), wordsFrom(31, 30), wordsFrom(61, 30)}, u"w91"_s},
    });
}

TEST(SentenceChunker, LongDisplayFormulaIsNotCutWhenItCloses)
{
    // The commas inside the formula are tempting places to cut. By the closing dollars the buffer
    // holds 38 words, over the limit of 30, yet the first piece must run to the end of the
    // formula.
    const QString formula = u"$$ "_s + wordsFrom(1, 20).replace(u' ', u", "_s) + u" $$"_s;
    const Fed fed = feed({u"Here "_s + wordsFrom(100, 15) + u" "_s + formula + u" then more"_s});
    // Guards the next line, since front() must not be called on an empty list.
    ASSERT_FALSE(fed.pieces.isEmpty());
    EXPECT_EQ(fed.pieces.front(), u"Here "_s + wordsFrom(100, 15) + u" "_s + formula);
}

TEST(SentenceChunker, FlushAndStateAcrossCalls)
{
    // The same chunker serves the whole test, so each step depends on the state left by the one
    // before.
    SentenceChunker chunker(30, 5);
    // White space alone yields no piece and does not raise the count, so the next text would still
    // be treated as the first piece.
    EXPECT_TRUE(chunker.append(u"   \n\t"_s).isEmpty());
    EXPECT_EQ(chunker.flush(), std::nullopt);
    EXPECT_EQ(chunker.emittedCount(), 0);

    EXPECT_TRUE(chunker.append(u"$$ a"_s).isEmpty());
    EXPECT_TRUE(chunker.inDisplayMath());
    EXPECT_EQ(chunker.flush(), u"$$ a"_s);
    // flush() also leaves math mode; otherwise the text appended next would be held back as part
    // of the formula.
    EXPECT_FALSE(chunker.inDisplayMath());
    EXPECT_EQ(chunker.emittedCount(), 1);
    EXPECT_TRUE(chunker.buffer().isEmpty());

    // A comma no longer cuts after something was emitted, also after flush.
    EXPECT_TRUE(chunker.append(u"one two three four five, six "_s).isEmpty());
    // The opening fence pushes out the waiting text in one piece, with its comma intact, and the
    // backticks stay in the buffer.
    EXPECT_EQ(chunker.append(u"```"_s), QStringList{u"one two three four five, six"_s});
    EXPECT_TRUE(chunker.inCodeFence());
    EXPECT_EQ(chunker.flush(), u"```"_s);
    EXPECT_FALSE(chunker.inCodeFence());
}

TEST(SentenceChunker, CountsWordsAsRunsOfNonWhiteSpace)
{
    EXPECT_EQ(SentenceChunker::words(u""_s), 0);
    // The no-break space separates b from c, which makes four words.
    EXPECT_EQ(SentenceChunker::words(u"  a  b\u00A0c\n d "_s), 4);
    // Emoji side by side count as one word, because only white space ends a word.
    EXPECT_EQ(SentenceChunker::words(u"😀👍🏽 x\u0301"_s), 2);
}

TEST(SentenceChunker, SurvivesHostileInput)
{
    // No white space at all: never cut, never rescanned.
    const QString noSpace(100000, u'x');
    Fed fed = feed({noSpace});
    EXPECT_TRUE(fed.pieces.isEmpty());
    EXPECT_EQ(fed.rest, noSpace);

    // A 100 kB line of words is cut into 30-word pieces.
    QString line;
    while (line.size() < 100000)
        line += u"word "_s;
    fed = feed({line});
    // The line holds 20,000 words of five characters each, counting the space. That makes 666 full
    // pieces, and the last 20 words wait for flush().
    EXPECT_EQ(fed.pieces.size(), 666);
    for (const auto &piece : fed.pieces)
        ASSERT_EQ(SentenceChunker::words(piece), 30);

    // Lone surrogates, combining marks and emoji inside words.
    const QString odd = QString(QChar(0xD800)) + u"a\u0301b 😀x. "_s + QChar(0xDC00) + u" y"_s;
    fed = feed({odd});
    EXPECT_EQ(fed.pieces, QStringList{QString(QChar(0xD800)) + u"a\u0301b 😀x."_s});
    EXPECT_EQ(fed.rest, QString(QChar(0xDC00)) + u" y"_s);

    // A surrogate pair split across two pieces.
    const QString emoji = u"😀"_s;
    // The first piece ends in the high half of the emoji and the second begins with the low half.
    // The halves must meet again in the buffer unchanged.
    fed = feed({u"Hi "_s + emoji.front(), QString(emoji.back()) + u". Ok"_s});
    EXPECT_EQ(fed.pieces, QStringList{u"Hi 😀."_s});
}
