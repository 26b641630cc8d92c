#include "Text/EquationsInProse.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::EquationsInProse;
using namespace Qt::StringLiterals;

namespace {

struct Case {
    QString input;
    QString expected;
};

} // namespace

TEST(EquationsInProse, ReadsRunsHoldingAnOperatorAndAnOperand)
{
    const QList<Case> cases = {
        {u"The answer is x = 5."_s, u"The answer is x equals 5."_s},
        {u"x = 5, y = 6"_s, u"x equals 5, y equals 6"_s},
        {u"f(x) = 2x + 1"_s, u"f of x equals 2 x plus 1"_s},
        {u"(a+b)/2"_s, u"a plus b, over 2"_s},
        {u"2 + 2 = 4!"_s, u"2 plus 2 equals 4!"_s},
        {u"x^2"_s, u"x squared"_s},
        {u"a/b"_s, u"a over b"_s},
        // A short word missing from the prose list is a variable and gets spelled.
        {u"1/2 cup"_s, u"1 over 2 c u p"_s},
        // Operators written as commands by the symbol step.
        {u"3  \\times  4 = 12"_s, u"3 times 4 equals 12"_s},
        {u"so \\sqrt{2} is irrational"_s, u"so the square root of 2 is irrational"_s},
        // Function names are operands, not prose.
        {u"We know sin x / 2 here"_s, u"We know sin x over 2 here"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(speakEquations(c.input), c.expected) << c.input.toStdString();
}

TEST(EquationsInProse, KeepsWhiteSpaceAroundAnEquationAndBetweenWords)
{
    EXPECT_EQ(speakEquations(u"  x = 5  "_s), u"  x equals 5  "_s);
    EXPECT_EQ(speakEquations(u"Then\t x+1 \nhere"_s), u"Then\t x plus 1 \nhere"_s);
    EXPECT_EQ(speakEquations(u"word   word =  word"_s), u"word   word =  word"_s);
}

TEST(EquationsInProse, LeavesTextWithoutAnEquationExactlyAsItWas)
{
    const QList<QString> inputs = {
        u"x is 5"_s,
        u"the year 2024"_s,
        u"state-of-the-art"_s,
        u"e-mail"_s,
        u"and/or"_s,             // no operand: both words are prose
        u"Wait = really?"_s,     // "=" with prose words only
        u"a   b\t\tc"_s,
        u"Café au lait, n'est-ce pas?"_s,
        u""_s,
        u"=+/^"_s,
        u"😀 = ☃"_s,
    };
    for (const auto &input : inputs)
        EXPECT_EQ(speakEquations(input), input) << input.toStdString();
}

TEST(EquationsInProse, ClassifiesTokensByTheirFirstCharacter)
{
    const QList<std::pair<QString, TokenKind>> cases = {
        {u""_s, TokenKind::Space},
        {u" \t"_s, TokenKind::Space},
        {u"\u00A0"_s, TokenKind::Space},
        {u"\\times"_s, TokenKind::Strong},
        {u"\\overcomma"_s, TokenKind::Strong},
        {u"\\Rightarrow"_s, TokenKind::Strong},
        {u"\\rightArrow"_s, TokenKind::Operand}, // command names are matched with their case
        {u"\\alpha"_s, TokenKind::Operand},
        {u"42"_s, TokenKind::Operand},
        {u"3.14"_s, TokenKind::Operand},
        {u"٣"_s, TokenKind::Operand},             // any Unicode number
        {u"x"_s, TokenKind::Operand},
        {u"cup"_s, TokenKind::Operand},
        {u"The"_s, TokenKind::Text},
        {u"NOW"_s, TokenKind::Text},
        {u"sin"_s, TokenKind::Operand},
        {u"Log"_s, TokenKind::Operand},
        {u"word"_s, TokenKind::Text},
        {u"é"_s, TokenKind::Operand},
        {u"e\u0301"_s, TokenKind::Operand},       // one user-perceived letter
        {u"="_s, TokenKind::Strong},
        {u"^"_s, TokenKind::Strong},
        {u"/"_s, TokenKind::Strong},
        {u"-"_s, TokenKind::Symbol},
        {u"|"_s, TokenKind::Symbol},
        {u"{"_s, TokenKind::Symbol},
        {u"."_s, TokenKind::Text},
        {u"%"_s, TokenKind::Text},
        {u"😀"_s, TokenKind::Text},
    };
    for (const auto &[token, kind] : cases)
        EXPECT_EQ(tokenKind(token), kind) << token.toStdString();
}

TEST(EquationsInProse, CountsLettersOfAShortWordAsUserPerceivedCharacters)
{
    // Four code points, three characters: still short, and not a prose word.
    EXPECT_EQ(tokenKind(u"ab\u0301c"_s), TokenKind::Operand);
    EXPECT_EQ(tokenKind(u"abcd"_s), TokenKind::Text);
}

// Long hostile lines end to end are covered by the normalizer's tests.
TEST(EquationsInProse, HandlesHostileInputWithoutLosingText)
{
    const QString high(QChar(0xD800));
    const QString low(QChar(0xDC00));
    // Operators without operands, and a command too long to be one: untouched.
    const QString equalsOnly(30'000, u'=');
    EXPECT_EQ(speakEquations(equalsOnly), equalsOnly);
    const QString longCommand = u"\\"_s + QString(15'000, u'a');
    EXPECT_EQ(speakEquations(longCommand), longCommand);

    const QString chain = speakEquations(u"x="_s.repeated(15'000));
    EXPECT_FALSE(chain.contains(u'='));
    EXPECT_EQ(chain.count(u"equals"_s), 15'000);
    EXPECT_EQ(speakEquations(u"(("_s.repeated(9'000) + u"x=1"_s), u"x equals 1"_s);
    const QString quotients = speakEquations(u"f(x)/"_s.repeated(6'000));
    EXPECT_FALSE(quotients.contains(u'/'));
    EXPECT_TRUE(quotients.startsWith(u"f of x, over f of x"_s));

    // Lone surrogates and emoji are prose; they are kept exactly.
    EXPECT_EQ(speakEquations(u"a "_s + high + u" = b"_s), u"a "_s + high + u" equals b"_s);
    EXPECT_EQ(speakEquations(u"a "_s + high + u" = "_s + low + u" b"_s), u"a "_s + high + u" = "_s + low + u" b"_s);
    EXPECT_EQ(speakEquations(u"x = 😀 + e\u0301"_s), u"x equals 😀 plus e\u0301"_s);
}
