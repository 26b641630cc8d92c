/*
 * Turns one sentence into the text to speak plus speed, pitch, gain and trailing pause, using
 * nothing but its punctuation, its word count and fixed English cue phrases. The plan starts from
 * neutral values, and each matching cue adds its own offset, so several can stack on one sentence.
 * Pause is different: later rules replace or raise it, so their order matters. Speed, pitch and
 * gain are clamped and rounded only at the end; no state is kept between calls.
 */
#include "Pipeline/ProsodyPlanner.h"

#include "Text/SentenceChunker.h"
#include "Text/Trim.h"

#include <QLatin1StringView>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace kolu {
namespace {

using namespace Qt::StringLiterals;
using Cues = std::span<const QLatin1StringView>;

// Plain substring tests on the lower-cased text, not whole words.
constexpr std::array livelyOpeners = {"oh,"_L1, "oh!"_L1, "wow"_L1, "ah,"_L1,
                                      "ooh"_L1, "great question"_L1, "love this"_L1, "fascinating"_L1};
constexpr std::array thinkingOpeners = {"hmm"_L1, "well,"_L1, "let me think"_L1, "good question"_L1};
// The trailing space in "may " keeps "maybe" from counting as a hedge.
constexpr std::array hedges = {"not sure"_L1, "uncertain"_L1, "unclear"_L1, "might"_L1,
                               "may "_L1, "possibly"_L1, "perhaps"_L1, "i don't know"_L1,
                               "we don't know"_L1, "it depends"_L1, "hard to say"_L1};
constexpr std::array emphasisWords = {"really"_L1, "remarkable"_L1, "amazing"_L1, "incredible"_L1,
                                      "surprising"_L1, "beautiful"_L1, "exactly"_L1};

bool containsAny(const QString &text, Cues cues)
{
    return std::any_of(cues.begin(), cues.end(), [&](QLatin1StringView cue) { return text.contains(cue); });
}

bool startsWithAny(const QString &text, Cues cues)
{
    return std::any_of(cues.begin(), cues.end(), [&](QLatin1StringView cue) { return text.startsWith(cue); });
}

// A cue counts at the start or after a space, so "pharaoh," does not match "oh,".
bool opensLively(const QString &text)
{
    return std::any_of(livelyOpeners.begin(), livelyOpeners.end(), [&](QLatin1StringView cue) {
        return text.startsWith(cue) || text.contains(u' ' + QString(cue));
    });
}

float clamped(float value, ProsodyPlanner::Range range)
{
    return std::clamp(value, range.lower, range.upper);
}

// round() of a float rounds halves away from zero.
float roundedTo(float value, float step)
{
    return std::round(value / step) * step;
}

} // namespace

SpokenLine ProsodyPlanner::plan(const QString &sentence)
{
    QString text = sentence.trimmed();
    float speed = 1.0f;
    float pitch = 0.0f;
    float gain = 0.0f;

    // Both parentheses must be present, so the text has at least two characters and the length
    // passed to mid() cannot go negative. The cues below then see the inner text: "(Really?)"
    // still counts as a question.
    if (text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')'))) {
        // Spaces and tabs only: an aside keeps its line breaks.
        text = trimmedOfSpacesAndTabs(QStringView(text).mid(1, text.size() - 2));
        speed = 1.04f;
        pitch = -20.0f;
        gain = -3.5f;
    }

    // The cue lists are lower case and compared case-sensitively; the returned text keeps its
    // capitals.
    const QString lower = text.toLower();
    const qsizetype words = SentenceChunker::words(text);
    const bool question = text.endsWith(QLatin1Char('?'));

    qint64 pause = 140;
    if (text.endsWith(QLatin1Char('!'))) {
        speed += 0.06f;
        pitch += 45.0f;
        gain += 1.5f;
        pause = 180;
    }
    if (question) {
        pause = 260;
        pitch += 25.0f;
    }
    if (opensLively(lower)) {
        pitch += 35.0f;
        gain += 0.5f;
    }
    if (startsWithAny(lower, thinkingOpeners)) {
        speed -= 0.08f;
        pitch -= 10.0f;
        // Replaces the 180 of an exclamation, while a question keeps its 260.
        pause = question ? 260 : 220;
    }
    if (containsAny(lower, hedges)) {
        speed -= 0.05f;
        pitch -= 20.0f;
        gain -= 1.0f;
    }
    if (containsAny(lower, emphasisWords)) {
        gain += 0.75f;
        pitch += 10.0f;
    }
    // Lifts a pause of 140 or 180 to 200 and leaves longer ones alone. "Wow!" as one word ends at
    // speed 1.0 (+0.06, -0.06), pitch 80 (45 + 35), gain 2.0 and pause 200, before clamping.
    if (words <= 3) {
        speed -= 0.06f;
        pause = std::max<qint64>(pause, 200);
    } else if (words >= 25) {
        speed += 0.03f;
    }

    const Prosody prosody{roundedTo(clamped(speed, speedRange), 0.001f),
                          roundedTo(clamped(pitch, pitchRange), 0.1f),
                          roundedTo(clamped(gain, gainRange), 0.01f),
                          pause};
    return SpokenLine{text, prosody};
}

} // namespace kolu
