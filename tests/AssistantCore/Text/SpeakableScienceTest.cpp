/*
 * Checks the rule that makes scientific prose speakable: formulas, units, ratios, ranges, powers,
 * roots and symbols. Most tables go through speakScience, which chains several steps, so an
 * expected text shows the joint result and depends on their order. speakRoots is also tested
 * alone, because its output is an intermediate \sqrt command that a later step reads as words.
 * Ordinary English has to come through unchanged, and the last test feeds long repeats and broken
 * Unicode.
 */
#include "Text/SpeakableScience.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::SpeakableScience;
using namespace Qt::StringLiterals;

namespace {

struct Case {
    QString input;
    QString expected;
};

// Taking the rule as a plain function pointer lets the same helper serve speakScience and
// speakRoots. EXPECT_EQ carries on after a mismatch, and the streamed input tells which case
// failed.
void expectAll(const QList<Case> &cases, QString (*rule)(const QString &))
{
    for (const auto &c : cases)
        EXPECT_EQ(rule(c.input), c.expected) << c.input.toStdString();
}

} // namespace

TEST(SpeakableScience, LeavesPlainEnglishUnchanged)
{
    // He and In are also the symbols of helium and indium, and US and DNA are made of letters that
    // stand for elements, yet none of them may be read as a formula. The colon in 10:30 and the
    // hyphen in the phone number must stay as well.
    const QList<QString> inputs = {
        u"See the Run button. He said no, In fact It was fine!"_s,
        u"Meet me at 10:30 on the 3rd floor, 50% off."_s,
        u"Call 555-1234x now"_s,
        u"The CPU and the US team met NASA about DNA."_s,
        u"Write to someone@example.com today"_s,
        u"Snowman ☃, emoji 😀, accents e\u0301 and café."_s,
        u""_s,
    };
    for (const auto &input : inputs)
        EXPECT_EQ(speakScience(input), input) << input.toStdString();
}

TEST(SpeakableScience, ReadsPScaleRatiosRangesAndConcentrations)
{
    // Brackets mean a concentration when they hold a charged formula such as Na+, so the link
    // label [Note] is left alone. A ratio is read through its whole chain, 1:2:4 giving two "to"s,
    // and pHx stays because the p-scale names count only as whole words.
    expectAll({
                  {u"The pH is 7."_s, u"The P H is 7."_s},
                  {u"Its pKa and pKb differ, pOH too."_s, u"Its P K A and P K B differ, P O H too."_s},
                  {u"Its pHx stays"_s, u"Its pHx stays"_s},
                  {u"Mix in a 3:1 ratio."_s, u"Mix in a 3 to 1 ratio."_s},
                  {u"Use a 1:2:4 ratio"_s, u"Use a 1 to 2 to 4 ratio"_s},
                  {u"Take 2-3 tablets."_s, u"Take 2 to 3 tablets."_s},
                  {u"2.5-3.5"_s, u"2.5 to 3.5"_s},
                  {u"From 2020-2024 only"_s, u"From 2020 to 2024 only"_s},
                  {u"[H+] rises"_s, u"the concentration of H plus rises"_s},
                  {u"[Na+] and [Cl-] fall"_s, u"the concentration of N A plus and the concentration of C L minus fall"_s},
                  {u"See [Note](x)"_s, u"See [Note](x)"_s},
              },
              speakScience);
}

TEST(SpeakableScience, ReadsScientificNotationDegreesAndOhms)
{
    // Ω is read as ohms in one sentence and as the letter omega in another, so its surroundings
    // decide. The space before omega is expected: symbol words get blanks around them, and
    // speakScience does not trim the ends of its result.
    expectAll({
                  {u"1.5e-3"_s, u"1.5 times 10 to the power of minus 3"_s},
                  {u"6E23"_s, u"6 times 10 to the power of 23"_s},
                  {u"About 3e+8 now"_s, u"About 3 times 10 to the power of 8 now"_s},
                  {u"It is 25°C today."_s, u"It is 25 degrees Celsius today."_s},
                  {u"Bake at 350 °F."_s, u"Bake at 350 degrees Fahrenheit."_s},
                  {u"a 90° angle"_s, u"a 90 degrees angle"_s},
                  {u"resistance in Ω"_s, u"resistance in ohms"_s},
                  {u"Ω is a letter"_s, u" omega is a letter"_s},
              },
              speakScience);
}

TEST(SpeakableScience, TurnsSuperscriptsSubscriptsRootsAndSymbolsIntoWords)
{
    // A root takes two steps: √(x+1) first turns into \sqrt{x+1}, and the maths wording then gives
    // "the square root of x plus 1".
    expectAll({
                  {u"E = mc²"_s, u"E equals m c squared"_s},
                  {u"x₁ and x₂"_s, u"x 1 and x 2"_s},
                  {u"√2 ≈ 1.414"_s, u" the square root of 2 is approximately 1.414"_s},
                  {u"3 × 4 = 12"_s, u"3 times 4 equals 12"_s},
                  {u"α particles"_s, u" alpha particles"_s},
                  {u"½ cup"_s, u" one half cup"_s},
                  {u"x ≠ y and a ≤ b"_s, u"x is not equal to y and a is less than or equal to b"_s},
                  {u"A ⇌ B"_s, u"A is in equilibrium with B"_s},
                  {u"√(x+1) grows"_s, u" the square root of x plus 1 grows"_s},
              },
              speakScience);
}

TEST(SpeakableScience, RunsFormulasAndUnitsInTheirPlaceAmongTheSteps)
{
    // With the caret step first, the unit step would no longer find the ² in 20 m². In 10⁻³ mol
    // the superscript 3 serves as the number before the unit, which is why mol becomes moles.
    expectAll({
                  // Formulas, then units.
                  {u"Water is H2O."_s, u"Water is H 2 O."_s},
                  {u"It weighs 5 kg."_s, u"It weighs 5 kilograms."_s},
                  {u"A force of 10 N acts."_s, u"A force of 10 newtons acts."_s},
                  // Units take the superscript power before superscripts become carets.
                  {u"an area of 20 m²"_s, u"an area of 20 meters squared"_s},
                  // Units, then scientific notation.
                  {u"light moves at 3e8 m/s"_s, u"light moves at 3 times 10 to the power of 8 meters per second"_s},
                  // A superscript exponent becomes a caret group read by the equation step.
                  {u"about 10⁻³ mol left"_s, u"about 10 to the power of minus 3 moles left"_s},
                  {u"CO₂ + H₂O → H₂CO₃"_s, u"C O 2 plus H 2 O gives H 2 C O 3"_s},
              },
              speakScience);
}

TEST(SpeakableScience, ReadsSlashPairsAndTidiesSpaces)
{
    // Three outcomes for a slash: and/or and either/or just lose it, pairs of opposites like
    // he/she get "or", and other words get "over". The original capitals are kept.
    expectAll({
                  {u"and/or"_s, u"and or"_s},
                  {u"he/she"_s, u"he or she"_s},
                  {u"Either/Or"_s, u"Either Or"_s},
                  {u"YES/NO"_s, u"YES or NO"_s},
                  {u"client/server"_s, u"client over server"_s},
                  {u"Hello , world !"_s, u"Hello, world!"_s},
                  {u"a  \t b"_s, u"a b"_s},
              },
              speakScience);
}

TEST(SpeakableScience, RootSignsBecomeSquareRootCommands)
{
    // Without a parenthesis the root takes the letters, digits and decimal points that follow, so
    // 3.5cm goes in whole, while a minus or a blank ends it and may leave the group empty. Inner
    // braces are dropped, so the group's own pair is the only one, and inner parentheses are
    // matched by depth.
    expectAll({
                  {u"√2"_s, u" \\sqrt{2}"_s},
                  {u"√3.5cm left"_s, u" \\sqrt{3.5cm} left"_s},
                  {u"√(x+1)"_s, u" \\sqrt{x+1}"_s},
                  {u"√(a{b}c)"_s, u" \\sqrt{abc}"_s},
                  {u"√((a+b)c) end"_s, u" \\sqrt{(a+b)c} end"_s},
                  {u"√(1+2"_s, u" \\sqrt{1+2}"_s},
                  {u"√ alone"_s, u" \\sqrt{} alone"_s},
                  {u"√-1"_s, u" \\sqrt{}-1"_s},
                  {u"√x\u0302y"_s, u" \\sqrt{x\u0302y}"_s},
                  {u"√√2"_s, u" \\sqrt{} \\sqrt{2}"_s},
                  {u"no root"_s, u"no root"_s},
              },
              speakRoots);
}

// Long hostile lines end to end are covered by the normalizer's tests.
TEST(SpeakableScience, HandlesHostileInputWithoutLosingText)
{
    const QString roots = speakScience(QString(30'000, u'√'));
    EXPECT_FALSE(roots.contains(u'√'));
    // Every root sign must leave one word behind; with an empty group the command is spoken by its
    // bare name sqrt.
    EXPECT_EQ(roots.count(u"sqrt"_s), 30'000);
    // A root whose parenthesis never closes takes the rest of the text.
    EXPECT_TRUE(speakScience(u"√("_s.repeated(9'000)).startsWith(u" sqrt{√(√("_s));
    const QString brackets = u"[H"_s.repeated(9'000);
    EXPECT_EQ(speakScience(brackets), brackets);
    // Ranges are read in separate pairs: once 1-1 is taken, the next hyphen has no free number on
    // its left and stays.
    EXPECT_TRUE(speakScience(u"1-"_s.repeated(12'000)).startsWith(u"1 to 1-1 to 1-"_s));
    const QString scripts = speakScience(u"²₂"_s.repeated(12'000));
    EXPECT_FALSE(scripts.contains(u'²') || scripts.contains(u'₂') || scripts.contains(u'^'));
    EXPECT_FALSE(speakScience(u"a/b/"_s.repeated(7'500)).contains(u'/'));

    // Lone surrogates, emoji sequences and combining marks pass through.
    const QString high(QChar(0xD800));
    const QString low(QChar(0xDC00));
    // The first ≈ touches its neighbours and gains blanks, while the second already has them and
    // must not end up with two.
    EXPECT_EQ(speakScience(u"x"_s + high + u"≈"_s + low + u" ≈ "_s + high),
              u"x"_s + high + u" is approximately "_s + low + u" is approximately "_s + high);
    EXPECT_EQ(speakScience(u"😀‍👩 × e\u0301\u0301"_s), u"😀‍👩 times e\u0301\u0301"_s);
}
