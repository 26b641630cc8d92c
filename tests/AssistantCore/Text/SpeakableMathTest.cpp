/*
 * Runs two rules that turn maths notation into spoken words through tables of input and expected
 * text. speakPowers is checked alone for carets, and speakMath for whole expressions, where
 * commands, powers, subscripts, operators and spacing meet. The remaining tests look at the word
 * tables behind the commands and at very long, deeply nested or badly formed text. Each table goes
 * through expectEach, so one failing pair does not hide the others.
 */
#include "Text/SpeakableMath.h"

#include <QList>
#include <QString>

#include "TextCases.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

TEST(SpeakableMath, ReadsPowersWithTheCaretRules)
{
    // The exponent is taken whole before its wording is chosen: 23 starts with a 2 but reads as a
    // power, and only a lone 2 or 3 gives squared or cubed. A caret with nothing after it stays as
    // it is.
    const QList<TextCase> cases = {
        {u"x^2"_s, u"x squared"_s},
        {u"x^{2}"_s, u"x squared"_s},
        {u"a^3 b"_s, u"a cubed b"_s},
        {u"x^{10}"_s, u"x to the power of 10"_s},
        {u"x^23"_s, u"x to the power of 23"_s},
        {u"x^2}"_s, u"x to the power of 2}"_s},
        {u"e^{-x}"_s, u"e to the power of -x"_s},
        {u"2^n"_s, u"2 to the power of n"_s},
        {u"no caret"_s, u"no caret"_s},
        {u"x^"_s, u"x^"_s},
    };
    expectEach(cases, SpeakableMath::speakPowers);
}

TEST(SpeakableMath, ReadsLatexInWords)
{
    // Pairs of letters such as xy, ij and if are spelt apart as products, while sin, Max and abcd
    // stay whole. Operators become words, so a/b and \frac share the wording "over".
    const QList<TextCase> cases = {
        {u"x^2 + y^2"_s, u"x squared plus y squared"_s},
        {u"a^3"_s, u"a cubed"_s},
        {u"x^{10}"_s, u"x to the power of 10"_s},
        {u"x^23"_s, u"x to the power of 23"_s},
        {u"x^2y"_s, u"x squared y"_s},
        {u"\\frac{a+b}{c}"_s, u"a plus b over c"_s},
        {u"\\frac{1}{\\sqrt{2}}"_s, u"1 over the square root of 2"_s},
        {u"\\sqrt{\\frac{\\sqrt{x}}{2}}"_s, u"the square root of the square root of x over 2"_s},
        {u"2x"_s, u"2 x"_s},
        {u"xy"_s, u"x y"_s},
        {u"\\sin x"_s, u"sin x"_s},
        {u"sin x"_s, u"sin x"_s},
        {u"Max(a, b)"_s, u"Max(a, b)"_s},
        {u"abcd"_s, u"abcd"_s},
        {u"e^{i\\pi}"_s, u"e to the power of i pi"_s},
        {u"x_1"_s, u"x 1"_s},
        {u"a_{ij}"_s, u"a i j"_s},
        {u"\\alpha + \\beta"_s, u"alpha plus beta"_s},
        {u"x \\to \\infty"_s, u"x tends to infinity"_s},
        {u"a \\cdot b"_s, u"a times b"_s},
        {u"\\left( x \\right)"_s, u"( x )"_s},
        {u"\\foo"_s, u"foo"_s},
        {u"\\text{if} x"_s, u"i f x"_s},
        {u"-3"_s, u"minus 3"_s},
        {u"a/b"_s, u"a over b"_s},
        {u"a < b > c * d"_s, u"a is less than b is greater than c times d"_s},
        {u"\\Delta G \\Rightarrow \\rightarrow"_s, u"delta G implies gives"_s},
        {u"x \\overcomma 2"_s, u"x, over 2"_s},
        {u"f \\of x"_s, u"f of x"_s},
        {u"\\mathbf{v} \\neq 0"_s, u"v is not equal to 0"_s},
        {u"  a ,\n b  "_s, u"a, b"_s},
        {u""_s, u""_s},
    };
    expectEach(cases, SpeakableMath::speakMath);
}

TEST(SpeakableMath, LeavesMalformedInputUnrepaired)
{
    // A command without its full arguments falls back to its bare name, so \frac{1} gives "frac
    // 1", and stray braces and backslashes vanish from the result.
    const QList<TextCase> cases = {
        {u"\\frac{1}"_s, u"frac 1"_s},
        {u"{{x}"_s, u"x"_s},
        {u"}}\\"_s, u""_s},
        {u"\\"_s, u""_s},
        {u"a \\\\ b"_s, u"a b"_s},
        {u"x^{"_s, u"x^"_s},
        {u"\\sqrt{"_s, u"sqrt"_s},
        {u"(x😀y\u0301)"_s, u"(x😀y\u0301)"_s},
    };
    expectEach(cases, SpeakableMath::speakMath);
}

TEST(SpeakableMath, TablesHaveTheirEntries)
{
    // These sizes are fixed on purpose: adding or removing a table entry means changing the number
    // here too.
    EXPECT_EQ(SpeakableMath::commands().size(), 91);
    EXPECT_EQ(SpeakableMath::mathWords().size(), 16);
    EXPECT_EQ(SpeakableMath::commandWords(u"Rightarrow"_s), u"implies"_s);
    EXPECT_EQ(SpeakableMath::commandWords(u"rightarrow"_s), u"gives"_s);
    // An empty entry says nothing aloud, which differs from an unknown command, whose own name
    // comes back.
    EXPECT_EQ(SpeakableMath::commandWords(u"quad"_s), u""_s);
    EXPECT_EQ(SpeakableMath::commandWords(u"unknown"_s), u"unknown"_s);
}

TEST(SpeakableMath, SurvivesHostileInput)
{
    QString nested;
    // Each round puts the previous text in a new numerator, so 200 rounds must give 200 times
    // "over 2"; a nesting limit below that depth fails here.
    for (int i = 0; i < 200; ++i)
        nested = u"\\frac{"_s + nested + u"}{2}"_s;
    const QString spoken = SpeakableMath::speakMath(nested);
    EXPECT_EQ(spoken.count(u"over 2"_s), 200);

    // Thousands of levels: the nesting passes are capped, so this stays linear
    // in the length instead of taking minutes.
    const QString deep = u"\\sqrt{"_s.repeated(14000) + u"x"_s + u"}"_s.repeated(14000);
    // Only the innermost root is checked, since levels beyond the cap need not be read in full.
    EXPECT_TRUE(SpeakableMath::speakMath(deep).contains(u"the square root of x"_s));

    const QString lone = QString(QChar(0xD800)) + u"x^2"_s + QChar(0xDC00);
    EXPECT_EQ(SpeakableMath::speakMath(lone), QString(QChar(0xD800)) + u"x squared"_s + QChar(0xDC00));

    QString longLine;
    // One piece is 20 characters, so 5,000 pieces are joined, each leaving a brace open.
    while (longLine.size() < 100000)
        longLine += u"x_{1} + \\alpha^2 - {"_s;
    const QString out = SpeakableMath::speakMath(longLine);
    EXPECT_TRUE(out.startsWith(u"x 1 plus alpha squared minus x 1"_s));
    EXPECT_FALSE(out.contains(u'{'));
}
