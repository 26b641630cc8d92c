/*
 * Runs the text rules from several threads at once and compares every result with one computed
 * beforehand on a single thread. Each round sends the inputs through a chain of rules and then
 * through a sentence chunker. A difference would point to state shared between calls.
 */
#include "Text/ChemicalFormulas.h"
#include "Text/DisplayTextHumanizer.h"
#include "Text/EnglishLetters.h"
#include "Text/SentenceChunker.h"
#include "Text/SpeakableMath.h"
#include "Text/Units.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Each rule works on the output of the one before it, so the order is part of the expected result.
QString allRules(const QString &text)
{
    QString out = DisplayTextHumanizer().humanize(text);
    out = EnglishLetters::romanize(out);
    out = Units::speakUnits(ChemicalFormulas::speakFormulas(out));
    return SpeakableMath::speakMath(out);
}

QStringList oneRound(const QStringList &inputs)
{
    QStringList out;
    for (const auto &input : inputs)
        out << allRules(input);
    // The chunker keeps text between calls, so each round needs its own.
    SentenceChunker chunker(30, 5);
    return out + chunker.append(inputs.join(u' ') + u' ');
}

} // namespace

TEST(TextRulesConcurrency, GiveTheSameResultsOnManyThreadsAtOnce)
{
    const QStringList inputs = {
        u"Привет — “мир”: H2O at 5 km/h, x^2 + \\frac{1}{2}."_s,
        u"Αθήνα… SO₄²⁻ weighs 1 kg — e^{i\\pi} and 9.8 m/s²."_s,
        u"東京 1990–2000, NaCl and \\sqrt{x_1} at 3 μm."_s,
    };
    const QStringList expected = oneRound(inputs);
    // Three rule results and four chunks.
    ASSERT_EQ(expected.size(), 7);

    std::vector<QList<QStringList>> results(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // t is copied because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round)
                results[t] << oneRound(inputs);
        });
    }
    for (auto &thread : threads)
        thread.join();

    for (const auto &rounds : results) {
        for (const auto &round : rounds)
            ASSERT_EQ(round, expected);
    }
}
