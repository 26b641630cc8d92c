/*
 * Pins down how chemical formulas in prose are spelled out for speech and which similar-looking
 * words stay as they are. The table tests pass input and expected text through check() to
 * speakFormulas(), where whole sentences show that the text around a formula survives. The later
 * tests call formulaParts() and the symbol tables directly, then try very long and malformed
 * strings.
 */
#include "Text/ChemicalFormulas.h"

#include <QList>
#include <QString>

#include "TextCases.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

void check(const QList<TextCase> &cases)
{
    expectEach(cases, ChemicalFormulas::speakFormulas);
}

} // namespace

// Element symbols are split into capital letters, so NaCl gives "N A C L", while a number stays
// whole, as the 12 in C6H12O6 does. Subscript digits come out as ordinary ones.
TEST(ChemicalFormulas, ReadsFormulasSymbolBySymbol)
{
    check({
        {u"H2O"_s, u"H 2 O"_s},
        {u"2H2O"_s, u"2 H 2 O"_s},
        {u"CO₂"_s, u"C O 2"_s},
        {u"O2"_s, u"O 2"_s},
        {u"CH4"_s, u"C H 4"_s},
        {u"NaCl"_s, u"N A C L"_s},
        {u"HCl"_s, u"H C L"_s},
        {u"Ca(OH)2"_s, u"C A O H 2"_s},
        {u"(NH4)2SO4"_s, u"N H 4 2 S O 4"_s},
        {u"C6H12O6 is sugar."_s, u"C 6 H 12 O 6 is sugar."_s},
        // A parenthesised group is part of the body; parentheses are not read.
        {u"Water (H2O), salt."_s, u"Water H 2 O, salt."_s},
        {u"Fe₂O₃ rusts"_s, u"F E 2 O 3 rusts"_s},
    });
}

// A trailing sign is read as a charge only where the formula ends there: "H2-" gives "H 2 minus",
// but in "H2-O" a letter follows and the hyphen stays. A charge also makes a lone symbol a
// formula, so "Na+" is read although "He" is not.
TEST(ChemicalFormulas, ReadsCharges)
{
    check({
        {u"Na+ ions"_s, u"N A plus ions"_s},
        {u"Cl⁻"_s, u"C L minus"_s},
        {u"SO₄²⁻"_s, u"S O 4 2 minus"_s},
        {u"Ca²⁺"_s, u"C A 2 plus"_s},
        {u"Fe3+."_s, u"F E 3 plus."_s},
        {u"H2-"_s, u"H 2 minus"_s},
        {u"O2-\nnext"_s, u"O 2 minus\nnext"_s},
        {u"H2-O"_s, u"H 2-O"_s},
        {u"(H+)"_s, u"(H plus)"_s},
    });
}

// Without a digit or charge, capitals such as CO or NO stay words. A formula must also stand free:
// a letter, underscore, caret or backslash in front blocks it, and so does the "(l)" after H2O.
TEST(ChemicalFormulas, LeavesLookAlikesAlone)
{
    check({
        {u"CO"_s, u"CO"_s},
        {u"HI"_s, u"HI"_s},
        {u"NO"_s, u"NO"_s},
        {u"US"_s, u"US"_s},
        {u"CPU"_s, u"CPU"_s},
        {u"He"_s, u"He"_s},
        {u"In"_s, u"In"_s},
        {u"Hg"_s, u"Hg"_s},
        {u"DNA"_s, u"DNA"_s},
        {u"NASA"_s, u"NASA"_s},
        {u"Hello"_s, u"Hello"_s},
        {u"2B"_s, u"2B"_s},
        {u"3D"_s, u"3D"_s},
        {u"See He said Run"_s, u"See He said Run"_s},
        {u"x_H2O \\H2O ^H2O aH2O"_s, u"x_H2O \\H2O ^H2O aH2O"_s},
        {u"H2O(l) X2"_s, u"H2O(l) X2"_s},
        {u"plain lower case"_s, u"plain lower case"_s},
    });
}

TEST(ChemicalFormulas, SplitsBodiesIntoParts)
{
    // An empty body gives an empty list, which is distinct from the nullopt returned for text that
    // cannot be split into symbols and numbers.
    EXPECT_EQ(ChemicalFormulas::formulaParts(u""_s), QStringList{});
    EXPECT_EQ(ChemicalFormulas::formulaParts(u"Ca(OH)2"_s), (QStringList{u"Ca"_s, u"O"_s, u"H"_s, u"2"_s}));
    EXPECT_EQ(ChemicalFormulas::formulaParts(u"SO₄"_s), (QStringList{u"S"_s, u"O"_s, u"4"_s}));
    EXPECT_EQ(ChemicalFormulas::formulaParts(u"Xy"_s), std::nullopt);
    // One bad character rejects the whole body; the valid "H2" before it is not returned.
    EXPECT_EQ(ChemicalFormulas::formulaParts(u"H2x"_s), std::nullopt);
    EXPECT_EQ(ChemicalFormulas::elements().size(), 118);
    EXPECT_EQ(ChemicalFormulas::superscripts().size(), 15);
    EXPECT_EQ(ChemicalFormulas::subscripts().size(), 13);
    EXPECT_EQ(ChemicalFormulas::superscripts().value(QChar(0x02E3)), u'x');
    EXPECT_EQ(ChemicalFormulas::subscripts().value(QChar(0x1D62)), u'i');
}

TEST(ChemicalFormulas, SurvivesHostileInput)
{
    // The final x belongs to no element symbol, so the whole run must be rejected after 100,000
    // capitals that each look valid.
    QString capitals(100000, u'H');
    capitals += u'x';
    EXPECT_EQ(ChemicalFormulas::speakFormulas(capitals), capitals);

    QString many;
    while (many.size() < 100000)
        many += u"H2O (("_s;
    const QString out = ChemicalFormulas::speakFormulas(many);
    // The unclosed parentheses touch the next H2O, yet they stay in place and do not keep it from
    // being read.
    EXPECT_TRUE(out.startsWith(u"H 2 O ((H 2 O (("_s));

    // The combining accent separates Na from Cl, so that word stays untouched while the H2O beside
    // the lone surrogate is still read.
    const QString odd = QString(QChar(0xD800)) + u" H2O 😀 Na\u0301Cl"_s;
    EXPECT_EQ(ChemicalFormulas::speakFormulas(odd), QString(QChar(0xD800)) + u" H 2 O 😀 Na\u0301Cl"_s);
}
