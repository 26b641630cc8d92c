// Text work on a streamed spoken answer: the sentence chunker, display
// cleanup, and the math, formula, unit and power rules over each sentence.
// The answer is a few thousand words of science prose with inline and
// display math, formulas, units and typographic punctuation, streamed in
// small pieces the way a language model delivers it.

#include "Text/ChemicalFormulas.h"
#include "Text/DisplayTextHumanizer.h"
#include "Text/Regex.h"
#include "Text/SentenceChunker.h"
#include "Text/SpeakableMath.h"
#include "Text/Units.h"

#include <benchmark/benchmark.h>

#include <QStringList>

namespace {

using namespace kolu;

// Built from fixed sentences without randomness, so every run works on the same text.
QString realisticAnswer()
{
    // Formulas appear both with plain digits and with Unicode subscripts. Periods in "Dr.", "e.g."
    // and "9.8" do not end a sentence, which gives the chunker harder cases than plain prose.
    const QStringList sentences = {
        QStringLiteral("Great question \u2014 let\u2019s walk through it step by step."),
        QStringLiteral("Water (H2O) boils at 100 \u00B0C at sea level, which is about 373 K."),
        QStringLiteral("When you dissolve NaCl in water, it splits into Na+ and Cl\u207B ions that move freely."),
        QStringLiteral("The kinetic energy is $E = \\frac{1}{2} m v^2$, so doubling the speed quadruples it."),
        QStringLiteral("A car moving at 60 km/h covers 1 km in one minute, roughly 16.7 m/s."),
        QStringLiteral("Photosynthesis turns 6 CO\u2082 and 6 H\u2082O into C6H12O6 and oxygen."),
        QStringLiteral("The sulfate ion, SO\u2084\u00B2\u207B, carries a charge of minus two."),
        QStringLiteral("In practice, most people never notice the difference\u2026 but engineers do."),
        QStringLiteral("Gravity accelerates objects at 9.8 m/s\u00B2 near the surface of the Earth."),
        QStringLiteral("The quadratic formula is $x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}$ for any a that is not zero."),
        QStringLiteral("A typical phone battery stores about 15 Wh, or 54 kJ, of energy."),
        QStringLiteral("Calcium hydroxide, Ca(OH)2, is what makes lime water turn cloudy with CO2."),
        QStringLiteral("The resistor draws 20 mA from a 5 V supply, so its resistance is 250 \u03A9."),
        QStringLiteral("As \u201Cnormal\u201D conditions go, room temperature is around 20 to 25 degrees."),
        QStringLiteral("The area of a circle is $\\pi r^2$, and its circumference is $2\\pi r$."),
        QStringLiteral("A 1 kg mass on Earth weighs about 9.8 N, while on the Moon it weighs 1.6 N."),
        QStringLiteral("Dr. Smith measured 3.50 mL of the solution with a pipette, e.g. for titration."),
        QStringLiteral("Iron oxide, Fe2O3, forms when iron reacts with oxygen and moisture over time."),
        QStringLiteral("The series $\\sum_{n=1}^{\\infty} \\frac{1}{n^2}$ converges to $\\frac{\\pi^2}{6}$, a famous result."),
        QStringLiteral("Sound travels at roughly 343 m/s in air but about 1500 m/s in water."),
        QStringLiteral("Here is the short version, in plain words, before we get into the details."),
        QStringLiteral("Light from the Sun takes 8 min and 20 s to reach us, crossing 150 million km."),
        QStringLiteral("Glucose releases about 2800 kJ per mole when it is fully oxidised to CO2 and water."),
        QStringLiteral("If you heat 1 L of water by 1 \u00B0C, you need about 4.2 kJ of energy."),
    };
    const QString display = QStringLiteral("\n\n$$\\int_0^1 x^2 \\, dx = \\frac{1}{3}$$\n\n");
    const QString list = QStringLiteral("\n\n\u2014 First, measure the mass.\n\u2014 Then, record the volume.\n\n");
    QString answer;
    int words = 0;
    // The limit is tested only between rounds, so the answer always holds whole rounds and ends
    // somewhat above 4000 words.
    for (int round = 0; words < 4000; ++round) {
        for (int i = 0; i < sentences.size(); ++i) {
            // Each round uses every sentence once but starts seven further on: at 0, then 7, then
            // 14. As 7 and 24 share no factor, the order repeats only after 24 rounds.
            const QString &s = sentences[(i + round * 7) % sentences.size()];
            answer += s + u' ';
            // Words are spaces plus one, so "Water (H2O) boils" counts three. The display and list
            // blocks are not counted.
            words += int(s.count(u' ')) + 1;
            // True after the 8th, 16th and 24th sentence, giving three blocks a round: lists in
            // even rounds, display math in odd ones.
            if (i % 8 == 7)
                answer += (round % 2) ? display : list;
        }
    }
    return answer;
}

// Built on the first call and then shared by all the benchmarks; a caller that wants to change the
// text must take a copy.
const QString &answer()
{
    static const QString text = realisticAnswer();
    return text;
}

// Streams the answer in pieces of a few characters, like model tokens.
QStringList streamedPieces()
{
    QStringList pieces;
    const QString &text = answer();
    // Cuts fall wherever four UTF-16 units end, even inside a formula: "Water (H2O) " arrives as
    // "Wate", "r (H", "2O) ". The last piece may be shorter.
    for (qsizetype i = 0; i < text.size(); i += 4)
        pieces << text.mid(i, 4);
    return pieces;
}

QStringList chunk(const QStringList &pieces)
{
    // A new chunker for each call, so no unfinished text carries over from one iteration to the
    // next.
    SentenceChunker chunker(30, 5);
    QStringList sentences;
    for (const QString &piece : pieces)
        sentences += chunker.append(piece);
    // Text still held back when the pieces run out comes only from flush(); without it the end of
    // the answer would be lost.
    if (auto rest = chunker.flush())
        sentences << *rest;
    return sentences;
}

// The rules of this module as the speaking road applies them: cleanup, then
// math spans read as math and the prose between them read for formulas and
// units, then the caret rules over the whole.
QString speakSentence(const QString &sentence)
{
    // Compiled once, on first use. One of the four groups is filled per match. The single-dollar
    // form may not cross a line break, so a stray dollar sign cannot pair with one in a later
    // line; the other three may span lines.
    static const Regex mathSpans(QStringLiteral(R"(\$\$([\s\S]+?)\$\$|\\\[([\s\S]+?)\\\]|\\\(([\s\S]+?)\\\)|\$([^$\n]+?)\$)"));
    // Every position below refers to this cleaned text, not to the sentence passed in.
    const QString clean = DisplayTextHumanizer().humanize(sentence);
    const auto prose = [](const QString &text) { return Units::speakUnits(ChemicalFormulas::speakFormulas(text)); };
    QString out;
    qsizetype done = 0;
    const QList<QStringList> spans = mathSpans.captures(clean);
    qsizetype from = 0;
    for (const QStringList &span : spans) {
        // The captures hold text but no positions, so each span is looked up again. Searching from
        // the end of the previous one lets a repeated "$x$" find its own place instead of the
        // first.
        const qsizetype at = clean.indexOf(span[0], from);
        out += prose(clean.mid(done, at - done));
        for (int g = 1; g <= 4; ++g) {
            if (!span[g].isEmpty()) {
                // The first three forms get a space on both sides so that their words do not run
                // into the neighbouring prose; single-dollar math is put in as it stands.
                out += g == 4 ? SpeakableMath::speakMath(span[g]) : u' ' + SpeakableMath::speakMath(span[g]) + u' ';
                break;
            }
        }
        done = at + span[0].size();
        from = done;
    }
    // Handles the prose after the last span, or the whole sentence when it has no math.
    out += prose(clean.mid(done));
    // Runs last, over the joined text, so it reaches carets in the prose as well as any left by
    // the math rule.
    return SpeakableMath::speakPowers(out);
}

double averageWords(const QStringList &sentences)
{
    qsizetype words = 0;
    for (const QString &s : sentences)
        words += SentenceChunker::words(s);
    // An empty list gives 0 instead of a division by zero.
    return sentences.isEmpty() ? 0 : double(words) / double(sentences.size());
}

void setPerSentence(benchmark::State &state, const QStringList &sentences)
{
    state.counters["sentences"] = double(sentences.size());
    state.counters["words/sentence"] = averageWords(sentences);
    // The value is the sentences of a single pass; the library multiplies by the iterations,
    // divides by the time and inverts. Ten passes over 300 sentences in 3 s give 1 ms per
    // sentence.
    state.counters["time/sentence"] = benchmark::Counter(
        double(sentences.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ChunkStreamedAnswer(benchmark::State &state)
{
    const QStringList pieces = streamedPieces();
    // Declared outside the loop so that the last pass's result is left for the counters; every
    // pass yields the same sentences.
    QStringList sentences;
    for (auto _ : state) {
        sentences = chunk(pieces);
        benchmark::DoNotOptimize(sentences);
    }
    setPerSentence(state, sentences);
}
BENCHMARK(BM_ChunkStreamedAnswer)->Unit(benchmark::kMillisecond);

void BM_RulesPerSentence(benchmark::State &state)
{
    // Chunking happens once before the loop, so only the rules are timed.
    const QStringList sentences = chunk(streamedPieces());
    for (auto _ : state) {
        for (const QString &s : sentences)
            benchmark::DoNotOptimize(speakSentence(s));
    }
    setPerSentence(state, sentences);
}
BENCHMARK(BM_RulesPerSentence)->Unit(benchmark::kMillisecond);

void BM_ChunkAndRules(benchmark::State &state)
{
    const QStringList pieces = streamedPieces();
    QStringList sentences;
    for (auto _ : state) {
        sentences = chunk(pieces);
        // The rules start once the whole answer is chunked, so this times the total work of both
        // stages, not how soon a first sentence is ready.
        for (const QString &s : sentences)
            benchmark::DoNotOptimize(speakSentence(s));
    }
    setPerSentence(state, sentences);
}
BENCHMARK(BM_ChunkAndRules)->Unit(benchmark::kMillisecond);

// The displayed answer is the cleaned form of all text so far, recomputed
// after every piece; this is one such call on the whole answer.
void BM_HumanizeWholeAnswer(benchmark::State &state)
{
    const QString &text = answer();
    for (auto _ : state)
        benchmark::DoNotOptimize(DisplayTextHumanizer().humanize(text));
    // A QString holds two bytes per UTF-16 unit, hence the factor of two.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_HumanizeWholeAnswer)->Unit(benchmark::kMicrosecond);

void BM_HumanizePlainAnswer(benchmark::State &state)
{
    // A copy, because the shared answer must keep its characters for the other benchmarks.
    // Removing everything listed in touched leaves humanize() a text with none of those
    // characters.
    QString text = answer();
    for (const QChar ch : DisplayTextHumanizer::touched)
        text.remove(ch);
    for (auto _ : state)
        benchmark::DoNotOptimize(DisplayTextHumanizer().humanize(text));
    // The size is taken after the removal. This text is shorter than the full answer, so compare
    // the two benchmarks by bytes per second rather than by time.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_HumanizePlainAnswer)->Unit(benchmark::kMicrosecond);

} // namespace
