// speakable() on the pieces of a long answer, as the speaking road feeds it:
// the answer is cut by the sentence chunker and cleaned for display first.
#include "Text/DisplayTextHumanizer.h"
#include "Text/SentenceChunker.h"
#include "Text/SpeechTextNormalizer.h"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Paragraphs in the mix a science-minded assistant writes: plain prose,
// markdown lists and headings, inline and display math, chemistry, units,
// ranges, ratios, scientific notation, roots and symbols.
const QStringList &paragraphs()
{
    // Built on the first call and kept for the rest of the run, so every call hands back the same
    // list. Adjacent literals join into one paragraph, and a doubled backslash stands for a single
    // one, so the text itself reads \lambda.
    static const QStringList texts = {
        u"## Why the sky is blue\n\nSunlight looks white, but it is a mix of every colour of the rainbow. "
        u"When it passes through the atmosphere, it meets nitrogen and oxygen molecules that are much smaller "
        u"than its wavelength. Those molecules scatter short wavelengths far more strongly than long ones, "
        u"which is why we see blue light coming from every part of the sky on a clear afternoon."_s,
        u"The strength of this **Rayleigh scattering** grows as $1/\\lambda^4$, so light at 450 nm is scattered "
        u"about 4.4 times more than light at 700 nm. At sunset the light crosses far more air, most of the blue "
        u"is scattered away before it reaches you, and the reds and oranges are what remain."_s,
        u"- Water, H2O, boils at 100 °C at sea level.\n- Table salt, NaCl, dissolves to give Na+ and Cl- ions.\n"
        u"- Carbon dioxide, CO₂, makes up about 0.04% of the air.\n- A 3:1 ratio of sand to cement works well."_s,
        u"To solve a quadratic equation, use $x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}$. For example, if "
        u"x^2 - 5x + 6 = 0, then x = 2 or x = 3. You can check it by putting each value back into the equation."_s,
        u"$$E = mc^2$$\n\nEinstein's equation says that mass and energy are equivalent. A single gram of matter "
        u"holds about 9e13 J of energy, roughly what a large power station makes in a day. The speed of light is "
        u"about 3 × 10⁸ m/s, and squaring it gives the enormous factor in the formula."_s,
        u"The pH of pure water is 7, and [H+] equals 1e-7 mol/L at 25 °C. Lemon juice has a pH of about 2-3, "
        u"while household bleach sits near 12 or 13. Each step on the scale means a tenfold change in the "
        u"concentration of hydrogen ions, so small numbers hide very large differences."_s,
        u"A car moving at 60 km/h covers 1 km every minute. If it brakes with a deceleration of 5 m/s², it "
        u"stops in about 2.8 s and travels roughly 14 m. The kinetic energy it loses is ½ m v², which turns "
        u"into heat in the brake discs and pads."_s,
        u"In a right triangle, c = √(a² + b²), so a triangle with sides 3 and 4 has a hypotenuse of 5. The "
        u"angle θ opposite the side a satisfies sin θ = a/c, and π radians equal 180°. As x → ∞, the fraction "
        u"1/x tends to zero, which is why the curve flattens out."_s,
        u"You can run the script with `python3 solve.py --steps 100`, then open [the results page](results.html) "
        u"to see the plots. If anything goes wrong, the log file shows each step and its time in ms."_s,
        u"Photosynthesis turns 6CO2 + 6H2O into C6H12O6 + 6O2, using energy from light. Plants capture about "
        u"1-2% of the sunlight that falls on them, and the glucose they make feeds almost every food chain on "
        u"Earth, either directly or through the animals that eat them."_s,
        u"### Quick facts\n\n1. The Moon is about 384,400 km away.\n2. Light takes 1.28 s to reach us from it.\n"
        u"3. Its surface gravity is about 1.62 m/s², roughly a sixth of ours.\n4. A day there lasts about "
        u"29.5 Earth days."_s,
        u"Ohm's law says V = I R, so a current of 2 A through a resistance of 10 Ω needs 20 V. The power is "
        u"P = V I, which gives 40 W here, and a 1 kW heater running for 3 h uses 3 kWh of energy."_s,
    };
    return texts;
}

// About 3,500 words: the paragraphs repeated, as one streamed answer.
QStringList answerSentences()
{
    // The blank line after each paragraph keeps a heading or the last item of a list from running
    // into the text that follows. Twelve paragraphs taken six times make 72.
    QString answer;
    for (int round = 0; round < 6; ++round) {
        for (const QString &paragraph : paragraphs())
            answer += paragraph + u"\n\n"_s;
    }
    // One chunker serves the whole stream, because it carries unfinished text from one append() to
    // the next.
    SentenceChunker chunker(30, 5);
    const DisplayTextHumanizer humanizer;
    QStringList sentences;
    // Streamed in small pieces, as a Thinker writes.
    for (qsizetype at = 0; at < answer.size(); at += 12) {
        // Steps of 12 UTF-16 units; mid() stops at the end of the text, so 30 units would arrive
        // as 12, 12 and 6. One call may complete no sentence or several, hence the inner loop. No
        // character in the paragraphs needs a surrogate pair, so a cut cannot split one; an emoji
        // added there could be split.
        for (const QString &piece : chunker.append(answer.mid(at, 12)))
            sentences.append(humanizer.humanize(piece));
    }
    // The end of the answer may still sit in the chunker after the last append(); without this
    // step it would be missing from the sentences.
    if (const auto rest = chunker.flush())
        sentences.append(humanizer.humanize(*rest));
    return sentences;
}

// One iteration runs speakable() over the whole prepared answer, so the reported time is per
// answer and the counters bring it down to a single sentence.
void BM_SpeakableAnswer(benchmark::State &state)
{
    // Chunking and display cleaning happen here, ahead of the timed loop, so their cost stays out
    // of the figure.
    const QStringList sentences = answerSentences();
    qsizetype words = 0;
    // Counted on the cleaned pieces, the same strings that speakable() receives, and outside the
    // timed loop.
    for (const QString &s : sentences)
        words += SentenceChunker::words(s);
    for (auto _ : state) {
        // The result is otherwise unused; DoNotOptimize keeps the call from being dropped as dead
        // work.
        for (const QString &s : sentences)
            benchmark::DoNotOptimize(SpeechTextNormalizer::speakable(s));
    }
    state.counters["sentences"] = double(sentences.size());
    state.counters["words_per_sentence"] = double(words) / double(sentences.size());
    // The rate flag multiplies the count by the iterations and divides by the elapsed time, and
    // kInvert turns that into seconds per sentence. With 300 sentences, 10 iterations and 0.6 s:
    // 3000 / 0.6 = 5000 a second, shown as 0.0002 s, or 200 µs.
    state.counters["time_per_sentence"] = benchmark::Counter(double(sentences.size()),
                                                             benchmark::Counter::kIsIterationInvariantRate
                                                                 | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpeakableAnswer)->Unit(benchmark::kMillisecond);

// One typical 15-word sentence of each kind.
void BM_SpeakableSentence(benchmark::State &state)
{
    // The benchmark argument is an index into this list, so the order decides which run measures
    // which kind of sentence.
    static const QStringList samples = {
        u"Sunlight looks white, but it is really a mix of every colour of the rainbow."_s,
        u"A car moving at 60 km/h covers 1 km every minute, which is 1000 m."_s,
        u"Table salt, NaCl, dissolves in water to give Na+ and Cl- ions in solution."_s,
        u"The strength of this scattering grows as $1/\\lambda^4$, so blue light wins easily."_s,
        u"In a right triangle, c = √(a² + b²), so sides 3 and 4 give 5."_s,
    };
    // Picked before the loop, so the lookup is not timed. The reference stays valid because the
    // list is static and const.
    const QString &sentence = samples[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(SpeechTextNormalizer::speakable(sentence));
    // The first 40 characters tell the runs apart in the report, where the name alone shows just
    // the index.
    state.SetLabel(sentence.left(40).toStdString());
}
// Both ends are included, so 0 to 4 gives five runs, one per sample. The upper bound has to stay
// one below the length of the list: a sixth sample needs 5 here, and a shorter list would be
// indexed past its end.
BENCHMARK(BM_SpeakableSentence)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

} // namespace
