/*
 * Checks speakable(), which turns a whole Markdown answer into one line of text for the voice.
 * Code, links, emphasis, block markers, formulas, prices, science notation and pronunciations are
 * first tested by themselves and then together in complete answers, where the order of the steps
 * shows. Maths between dollar signs or backslash brackets is read by different rules from prose,
 * so several tables set the two side by side. The closing tests compare results across threads and
 * check the shape of the output for very long or broken input.
 */
#include "Text/SpeechTextNormalizer.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

struct Case {
    QString input;
    QString expected;
};

// Every table runs through the complete normalizer, so a change to one step can make tables for
// other steps fail.
void expectSpeakable(const QList<Case> &cases)
{
    for (const auto &c : cases)
        EXPECT_EQ(SpeechTextNormalizer::speakable(c.input), c.expected) << c.input.toStdString();
}

// What the Speaker may always rely on, whatever came in.
void expectSpeakerSafe(const QString &spoken, const QString &input)
{
    // Some inputs run to hundreds of thousands of characters, so a failure message quotes only the
    // first 60.
    const std::string what = input.left(60).toStdString();
    EXPECT_FALSE(spoken.contains(u'\n')) << what;
    EXPECT_FALSE(spoken.contains(u"  "_s)) << what;
    // An empty result is allowed, and front() and back() must not be called on an empty string.
    if (!spoken.isEmpty()) {
        EXPECT_FALSE(spoken.front().isSpace()) << what;
        EXPECT_FALSE(spoken.back().isSpace()) << what;
    }
}

} // namespace

TEST(SpeechTextNormalizer, RemovesCodeImagesAndLinkAddresses)
{
    // Fences pair up in order, so the text between two blocks survives, and a fence that is never
    // closed takes all that follows. Inline code and links keep their visible words, while an
    // image goes together with its label.
    expectSpeakable({
        {u"```python\nprint('hi')\n```"_s, u""_s},
        {u"Here:\n```\nnever closed"_s, u"Here:"_s},
        {u"Before ``` a ``` after ``` b ``` end"_s, u"Before after end"_s},
        {u"Run `make` now."_s, u"Run make now."_s},
        {u"Press `` now"_s, u"Press `` now"_s},
        {u"See [the guide](guide.html) now."_s, u"See the guide now."_s},
        {u"![diagram](d.png) Done."_s, u"Done."_s},
        {u"A [broken link( stays"_s, u"A [broken link( stays"_s},
    });
}

TEST(SpeechTextNormalizer, RemovesEmphasisButNotUnderscoresInsideWords)
{
    // Emphasis marks must touch the text they enclose, so the spaced stars in a * b * c stay, as
    // do underscores between letters.
    expectSpeakable({
        {u"**Note:** this is important"_s, u"Note: this is important"_s},
        {u"__Bold__ and _italic_ and *stars*"_s, u"Bold and italic and stars"_s},
        {u"snake_case_name"_s, u"snake_case_name"_s},
        {u"a * b * c"_s, u"a * b * c"_s},
    });
}

TEST(SpeechTextNormalizer, JoinsLinesIntoSentencesWithoutBlockMarkers)
{
    // A line break becomes a full stop unless the line already ends in punctuation: "Results"
    // gains one, "Steps:" does not, and the last line gets none. A bullet needs a blank after its
    // sign, and list numbers are kept because they are spoken.
    expectSpeakable({
        {u"## Results\nAll good"_s, u"Results. All good"_s},
        {u"- First\n- Second"_s, u"First. Second"_s},
        {u"* One\n+ Two\n> Quoted"_s, u"One. Two. Quoted"_s},
        {u"Steps:\n1. Mix"_s, u"Steps: 1. Mix"_s},
        {u"Really?\nYes!\nWell;\nso,\nthen.\nend"_s, u"Really? Yes! Well; so, then. end"_s},
        {u"\n\n  spaced \t out  \n\n"_s, u"spaced out"_s},
        {u"Windows line\r\nendings\r\n"_s, u"Windows line. endings"_s},
        {u"-not a bullet"_s, u"-not a bullet"_s},
        {u"   "_s, u""_s},
        {u""_s, u""_s},
    });
}

TEST(SpeechTextNormalizer, ReadsInlineAndDisplayMath)
{
    // Formulas have to be set apart before the line rules run: in the display block "- b" is a
    // minus, although at the start of a prose line the same characters would be a bullet.
    expectSpeakable({
        // Inline math gets no spaces added on either side.
        {u"The area is $\\pi r^2$."_s, u"The area is pi r squared."_s},
        {u"$$x = \\frac{1}{2}$$"_s, u"x equals 1 over 2"_s},
        {u"So \\(a \\cdot b\\) and \\[\\sqrt{x}\\] done"_s, u"So a times b and the square root of x done"_s},
        {u"Display:\n$$\n- b\n$$"_s, u"Display: minus b"_s},
        // Math is never read by the prose rules: H2O inside math is letters and digits.
        {u"$H2O$ or H2O"_s, u"H2 O or H 2 O"_s},
        {u"An unclosed $x + 1 stays prose"_s, u"An unclosed $x plus 1 stays prose"_s},
    });
}

TEST(SpeechTextNormalizer, ReadsDollarAmountsAsPricesNotFormulas)
{
    // Two prices in one sentence look like a pair of formula signs around "5 or ", so the blank
    // before the second sign matters. In $5-$10 the word dollars is said once, after the range,
    // and with $3 million it moves behind the scale word. Only exactly 1 is singular, so 1,200
    // takes the plural.
    expectSpeakable({
        {u"It costs $5 or $10."_s, u"It costs 5 dollars or 10 dollars."_s},
        {u"Only $1 today"_s, u"Only 1 dollar today"_s},
        {u"Plans cost $5-$10, or $2.50 a month, up to $3 million."_s,
         u"Plans cost 5 to 10 dollars, or 2.50 dollars a month, up to 3 million dollars."_s},
        {u"It costs $5 and $x$ is the count."_s, u"It costs 5 dollars and x is the count."_s},
        {u"A $1,200 laptop"_s, u"A 1,200 dollars laptop"_s},
    });
}

TEST(SpeechTextNormalizer, StillReadsFormulasThatStartWithADigit)
{
    // A leading digit does not settle the matter; a fitting closing sign does. In the bytes
    // example the sign after "for " cannot close what $5 opened, so $5 is a price and that sign
    // opens 2^{10} instead.
    expectSpeakable({
        {u"The answer is $10$."_s, u"The answer is 10."_s},
        {u"So $2x + 1 = 5$ here"_s, u"So 2 x plus 1 equals 5 here"_s},
        {u"Pay $5 for $2^{10}$ bytes"_s, u"Pay 5 dollars for 2 to the power of 10 bytes"_s},
        // A closing sign before a blank or a digit ends no formula.
        {u"From $5 to $ 7"_s, u"From 5 dollars to $ 7"_s},
        // The formula is found after an earlier, unmatched copy of its text.
        {u"Costs $2$5 or $2$."_s, u"Costs $25 dollars or 2."_s},
    });
}

TEST(SpeechTextNormalizer, AppliesPronunciationsToWholeWordsOnly)
{
    // Matching ignores case but needs a word boundary on both sides; an apostrophe is one, so the
    // possessive is changed too. The replacement has one fixed spelling, whatever capitals came
    // in.
    expectSpeakable({
        {u"Ask kolu anything"_s, u"Ask Koloo anything"_s},
        {u"KOLU, Kolu's and kOlU"_s, u"Koloo, Koloo's and Koloo"_s},
        {u"Kolumbus and akolu stay"_s, u"Kolumbus and akolu stay"_s},
    });
}

TEST(SpeechTextNormalizer, BlockMarkersAreNotReadAsOperators)
{
    // If the markers were still there when the operators are read, "- x = 5" would begin with
    // "minus" and "* 2 + 2" with "times". A formula on the line before must not hide that the next
    // line starts with a marker.
    expectSpeakable({
        {u"- x = 5\n- y = 2x"_s, u"x equals 5. y equals 2 x"_s},
        {u"* 2 + 2 = 4\n+ a/b\n> E = mc²"_s, u"2 plus 2 equals 4. a over b. E equals m c squared"_s},
        {u"Then $x$\n- y + 1"_s, u"Then x. y plus 1"_s},
        // Mid-line, a minus stays a minus.
        {u"So $x$ - y = 2"_s, u"So x minus y equals 2"_s},
    });
}

TEST(SpeechTextNormalizer, ReadsWholeAnswers)
{
    // These answers mix steps that could disturb each other. For example 1 mol/L gives the
    // singular "1 mole per liter", while the mol in "per mol" has no number before it and stays,
    // and the pronunciation also applies to words taken from inline code.
    expectSpeakable({
        {u"## How to make tea\n\n1. Boil **water** to 100 °C.\n2. Steep for 3-5 min.\n- Add *milk* if you like"_s,
         u"How to make tea. 1. Boil water to 100 degrees Celsius. 2. Steep for 3 to 5 minutes. Add milk if you like"_s},
        {u"To install, run `pip install kolu`:\n```bash\npip install kolu\n```\n"
         u"See [the docs](https://kolu.app/docs) or ![logo](logo.png) the logo."_s,
         u"To install, run pip install Koloo: See the docs or the logo."_s},
        {u"The quadratic formula is $x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}$.\n$$E = mc^2$$\n"
         u"Water, H₂O, has a pH of 7."_s,
         u"The quadratic formula is x equals minus b plus or minus the square root of b squared minus 4 a c "
         u"over 2 a. E equals m c squared. Water, H 2 O, has a P H of 7."_s},
        {u"> Note: mix in a 3:1 ratio at 20-25 °C.\n* Speed: 60 km/h, or 1 m/s.\n"
         u"* Avogadro: 6.022e23 per mol.\n* √2 ≈ 1.414 and π ≈ 3.14"_s,
         u"Note: mix in a 3 to 1 ratio at 20 to 25 degrees Celsius. Speed: 60 kilometers per hour, or 1 meter "
         u"per second. Avogadro: 6.022 times 10 to the power of 23 per mol. the square root of 2 is "
         u"approximately 1.414 and pi is approximately 3.14"_s},
        {u"Dissolve 58.44 g of NaCl in 1 L of water; [Na+] = 1 mol/L and the pH stays near 7."_s,
         u"Dissolve 58.44 grams of N A C L in 1 liter of water; the concentration of N A plus equals 1 mole "
         u"per liter and the P H stays near 7."_s},
        {u"The speed of light is about 3 × 10⁸ m/s, and E = mc²."_s,
         u"The speed of light is about 3 times 10 to the power of 8 meters per second, and E equals m c squared."_s},
        {u"√(a² + b²) gives the hypotenuse; ∞ is not a number, and Δx → 0."_s,
         u"the square root of a squared plus b squared gives the hypotenuse; infinity is not a number, and "
         u"delta x gives 0."_s},
    });
}

TEST(SpeechTextNormalizer, LeavesPlainNumbersAndEmojiForTheSpeaker)
{
    // Years, percentages, ordinals, times and phone numbers are not spelt out at this stage.
    expectSpeakable({
        {u"In 1999, 3.5% of 1,000 people came 2nd 😀."_s, u"In 1999, 3.5% of 1,000 people came 2nd 😀."_s},
        {u"Call 0800 123 456 at 10:30 on May 3rd."_s, u"Call 0800 123 456 at 10:30 on May 3rd."_s},
    });
}

TEST(SpeechTextNormalizer, GivesTheSameResultsFromManyThreadsAtOnce)
{
    const QList<QString> inputs = {
        u"## Sky\n- It costs $5 or $10.\n- The area is $\\pi r^2$ and H2O boils at 100 °C."_s,
        u"√(a² + b²) gives the hypotenuse; 3 × 10⁸ m/s and [Na+] = 1 mol/L."_s,
        u"Run `make`, see [docs](d.html), ask kolu: x = 5, y = 2x + 1."_s,
    };
    // The reference results are made on one thread before the others start, so any difference
    // later comes from running in parallel.
    QStringList expected;
    for (const auto &input : inputs)
        expected.append(SpeechTextNormalizer::speakable(input));

    // The vector has its final size before the threads start; growing it later would invalidate
    // the references they hold. Each thread appends to its own list, so the normalizer is the only
    // thing they all work with.
    std::vector<QStringList> results(4);
    std::vector<std::thread> threads;
    for (auto &result : results) {
        threads.emplace_back([&inputs, &result] {
            for (int round = 0; round < 50; ++round) {
                for (const auto &input : inputs)
                    result.append(SpeechTextNormalizer::speakable(input));
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (const auto &result : results) {
        // 50 rounds of 3 inputs give 150 results. The size is asserted first because the loop
        // below pairs results with inputs by position, for example result 7 with input 1.
        ASSERT_EQ(result.size(), 50 * inputs.size());
        for (qsizetype i = 0; i < result.size(); ++i)
            EXPECT_EQ(result[i], expected[i % inputs.size()]);
    }
}

TEST(SpeechTextNormalizer, NeverCrashesOrHangsOnBadInput)
{
    const QString high(QChar(0xD800));
    const QString low(QChar(0xDC00));
    // No exact text is expected here. Each input must return at all and meet the conditions of
    // expectSpeakerSafe; no time limit is measured.
    const QList<QString> inputs = {
        u"**bold *nested* __mixed** text__"_s,
        u"[outer [inner](a)](b) ![x](![y](z))"_s,
        u"``` `inline` ```` ` `` ```"_s,
        u"$$ never closed \\[ nor \\( this $ or $$"_s,
        u"$a$b$c$$d$$e$"_s,
        u"\\frac{\\frac{1}{\\sqrt{\\sqrt{2}}}{"_s,
        u"# \n> \n- \n* \n+ \n####### x"_s,
        high + u"**"_s + low + u" $"_s + high + u"$ √"_s + low,
        u"👩‍👩‍👧‍👦 + 🇫🇷 = e\u0301\u0301 × ñ̃ and 😀²"_s,
        QString(100'000, u'x'),
        QString(100'000, u' '),
        QString(100'000, u'\n'),
        QString(100'000, u'$'),
        QString(100'000, u'*'),
        QString(100'000, u'`'),
        u"*a "_s.repeated(30'000),
        u"[a]("_s.repeated(25'000),
        u"$x"_s.repeated(50'000),
        u"- x = 5\n"_s.repeated(12'000),
        u"H2O 5 kg 3e8 ≈ √2 pH "_s.repeated(5'000),
        u"\\alpha"_s.repeated(15'000),
    };
    for (const auto &input : inputs)
        expectSpeakerSafe(SpeechTextNormalizer::speakable(input), input);
}
