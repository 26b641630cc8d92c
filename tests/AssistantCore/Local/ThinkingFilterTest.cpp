/*
 * Checks the streaming filter that removes <think> blocks from text arriving in pieces. A piece
 * that ends in what may be the start of a tag is held back in part until later input settles it,
 * and flush() hands out what is still held at the end. The first test fixes the output piece by
 * piece, the second only the joined text for many ways of cutting the same input.
 */
#include "Local/ThinkingFilter.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

TEST(ThinkingFilter, DropsReasoningAcrossPieceBoundaries)
{
    struct Case {
        const char *name;
        QStringList pieces;
        QStringList outputs; // one per piece
        QString flushed;
    };
    // White space is dropped only between a closed block and the next visible text. In "two blocks
    // in one piece" the space before "b" goes, but once "b" is out the second block does not
    // restart the trimming, so both spaces of "b  d" stay.
    const QList<Case> cases = {
        {"tags split across pieces", {u"Hello <thi"_s, u"nk>plan</thi"_s, u"nk>\n\nAnswer"_s},
         {u"Hello "_s, u""_s, u"Answer"_s}, u""_s},
        {"held-back < that was no tag", {u"x <"_s, u"y"_s}, {u"x "_s, u"<y"_s}, u""_s},
        {"no ending starts the tag", {u"a < b"_s}, {u"a < b"_s}, u""_s},
        {"held-back text comes out at flush", {u"x<"_s}, {u"x"_s}, u"<"_s},
        {"held-back <think comes out at flush", {u"see <think"_s}, {u"see "_s}, u"<think"_s},
        {"unfinished block is dropped", {u"<think>never closed"_s}, {u""_s}, u""_s},
        {"partial closing tag is dropped", {u"<think>x</thi"_s}, {u""_s}, u""_s},
        {"two blocks in one piece", {u"<think>a</think> b <think>c</think> d"_s}, {u"b  d"_s}, u""_s},
        {"trim waits for visible text", {u"<think>x</think>"_s, u"  "_s, u"Hi"_s}, {u""_s, u""_s, u"Hi"_s}, u""_s},
        {"trim applies to flushed text", {u"<think>x</think>"_s, u" \n<"_s}, {u""_s, u""_s}, u"<"_s},
        {"capitals are ordinary text", {u"<THINK>loud</THINK>"_s}, {u"<THINK>loud</THINK>"_s}, u""_s},
        // Only the white space after the block goes, never text from before it.
        {"a closed block trims only what follows it", {u"  lead <think>x</think>\tafter"_s},
         {u"  lead after"_s}, u""_s},
        {"a block between two stretches of answer keeps the space after it",
         {u"<think>a</think>x"_s, u"<think>b</think> y"_s}, {u"x"_s, u" y"_s}, u""_s},
        {"trim ends once text is shown", {u"<think>x</think>a"_s, u"  b"_s}, {u"a"_s, u"  b"_s}, u""_s},
        {"tag one character at a time",
         {u"<"_s, u"t"_s, u"h"_s, u"i"_s, u"n"_s, u"k"_s, u">"_s, u"r"_s, u"</think"_s, u">"_s, u"ok"_s},
         {u""_s, u""_s, u""_s, u""_s, u""_s, u""_s, u""_s, u""_s, u""_s, u""_s, u"ok"_s}, u""_s},
        {"non-ASCII around a block", {u"é 😀<think>ü</think> ñ"_s}, {u"é 😀ñ"_s}, u""_s},
    };
    for (const auto &c : cases) {
        // The filter carries state from piece to piece, so each case needs a new one.
        ThinkingFilter filter;
        QStringList outputs;
        for (const auto &piece : c.pieces)
            outputs.append(filter.filter(piece));
        EXPECT_EQ(outputs, c.outputs) << c.name;
        // Flushing must wait until all pieces are in, as it gives up held text such as "<think"
        // that another piece could still have completed to a tag.
        EXPECT_EQ(filter.flush(), c.flushed) << c.name;
        EXPECT_EQ(filter.flush(), u""_s) << c.name << ": flush empties the buffer";
    }
}

TEST(ThinkingFilter, GivesTheSameTextHoweverTheStreamIsCut)
{
    // The mix includes near-tags, closing tags without an opening one, adjoining blocks, and texts
    // that end in "<" or "<think", where part of the result comes from flush().
    const QStringList texts = {
        u"a<think>b</think> c"_s,
        u"Hello <think>plan</think>\n\nAnswer"_s,
        u"<think>a</think> b <think>c</think> d"_s,
        u"x <think>a</think> <think>b</think>  y <"_s,
        u" <thin</think><think> </think> <think"_s,
        u"é 😀<think>ü</think> ñ</think>"_s,
    };
    // Joins all outputs and the flushed rest, since different cuts may release the same text at
    // different moments.
    const auto run = [](const QStringList &pieces) {
        ThinkingFilter filter;
        QString out;
        for (const QString &piece : pieces)
            out += filter.filter(piece);
        return out + filter.flush();
    };
    for (const QString &text : texts) {
        const QString whole = run({text});
        QStringList characters;
        // A QChar is one UTF-16 unit, so the emoji reaches the filter as two separate surrogate
        // halves.
        for (const QChar c : text)
            characters.append(QString(c));
        EXPECT_EQ(run(characters), whole) << text.toStdString();
        // Both ends are included, so the filter is also given an empty first piece and an empty
        // last one.
        for (qsizetype cut = 0; cut <= text.size(); ++cut)
            EXPECT_EQ(run({text.left(cut), text.mid(cut)}), whole) << text.toStdString() << " cut at " << cut;
    }
}
