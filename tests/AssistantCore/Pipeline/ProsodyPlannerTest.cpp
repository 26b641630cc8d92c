/*
 * Feeds single sentences to ProsodyPlanner::plan and checks the SpokenLine that comes back: the
 * text to speak and its speed, pitch, gain and following pause. One test pins exact results in a
 * table, which shows how cues such as a question mark, parentheses, hesitant words or a short
 * length combine. The other checks properties that must hold whatever the cues: values inside the
 * planner's published ranges, rounding to a grid, and a pause from a fixed set. Every call is
 * independent, so the sentences can be reordered freely.
 */
#include "Pipeline/ProsodyPlanner.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Thirty words, far longer than the other table entries, so the long-sentence speed of 1.03 shows
// up with no other cue mixed in.
QString thirtyWords()
{
    QStringList list;
    for (int i = 1; i <= 30; ++i)
        list.append(u"w%1"_s.arg(i));
    return list.join(u' ') + u'.';
}

} // namespace

TEST(ProsodyPlanner, CuesShapeSpeedPitchGainAndPause)
{
    // Speed is a factor where 1.0 is neutral, pitch is in cents, gain in dB and the pause in
    // milliseconds.
    struct Case {
        QString sentence;
        QString text;
        float speed;
        float pitch;
        float gain;
        qint64 pause;
    };
    // Ten words with no cue, the baseline from which the other rows depart.
    const QString statement = u"The river runs past the old mill and the bridge."_s;
    // Speed, pitch and gain effects add up and are then limited. "It might rain." is short (-0.06)
    // and unsure (-0.05), giving 0.89. "Hmm, not sure." would reach 0.81 but stops at 0.85, and
    // the pitch of "Wow, that is really amazing!" stops at 80 rather than 90. A cue that occurs
    // twice counts once. Three words are short, four are not, and empty text counts as short.
    // Pauses are chosen, not added: a question's 260 wins over a hesitation's 220, which wins over
    // the 200 of a short line.
    const QList<Case> cases = {
        {statement, statement, 1.0f, 0.0f, 0.0f, 140},
        {u"  "_s + statement + u"\n"_s, statement, 1.0f, 0.0f, 0.0f, 140},
        {u"Do you know where the old mill by the river is?"_s, u"Do you know where the old mill by the river is?"_s,
         1.0f, 25.0f, 0.0f, 260},
        {u"The view from the top of the hill is amazing!"_s, u"The view from the top of the hill is amazing!"_s,
         1.06f, 55.0f, 2.25f, 180},
        {u"Hmm!"_s, u"Hmm!"_s, 0.92f, 35.0f, 1.5f, 220},
        {u"(The old mill was built long before the bridge was.)"_s,
         u"The old mill was built long before the bridge was."_s, 1.04f, -20.0f, -3.5f, 140},
        {u"It might rain."_s, u"It might rain."_s, 0.89f, -20.0f, -1.0f, 200},
        {thirtyWords(), thirtyWords(), 1.03f, 0.0f, 0.0f, 140},
        {u""_s, u""_s, 0.94f, 0.0f, 0.0f, 200},
        {u"(Just kidding!)"_s, u"Just kidding!"_s, 1.04f, 25.0f, -2.0f, 200},
        {u"(a) and (b)"_s, u"a) and (b"_s, 0.98f, -20.0f, -3.5f, 200},
        {u"(only starts an aside"_s, u"(only starts an aside"_s, 1.0f, 0.0f, 0.0f, 140},
        {u"( \tquiet\n)"_s, u"quiet\n"_s, 0.98f, -20.0f, -3.5f, 200},
        {u"Wow, that is really amazing!"_s, u"Wow, that is really amazing!"_s, 1.06f, 80.0f, 2.75f, 180},
        {u"Well, do you think the old mill by the river is still standing?"_s,
         u"Well, do you think the old mill by the river is still standing?"_s, 0.92f, 15.0f, 0.0f, 260},
        {u"Good question."_s, u"Good question."_s, 0.86f, -10.0f, 0.0f, 220},
        {u"Great question, the answer lies in how the mill works."_s,
         u"Great question, the answer lies in how the mill works."_s, 1.0f, 35.0f, 0.5f, 140},
        {u"So I said, oh, that is the old mill by the river."_s,
         u"So I said, oh, that is the old mill by the river."_s, 1.0f, 35.0f, 0.5f, 140},
        {u"Wowed by the old mill and the quiet river view."_s,
         u"Wowed by the old mill and the quiet river view."_s, 1.0f, 35.0f, 0.5f, 140},
        {u"The mighty river runs past the old mill and the bridge."_s,
         u"The mighty river runs past the old mill and the bridge."_s, 0.95f, -20.0f, -1.0f, 140},
        {u"It might possibly rain on the old mill today."_s, u"It might possibly rain on the old mill today."_s,
         0.95f, -20.0f, -1.0f, 140},
        {u"It is really, really amazing to see the old mill."_s,
         u"It is really, really amazing to see the old mill."_s, 1.0f, 10.0f, 0.75f, 140},
        {u"Hmm, not sure."_s, u"Hmm, not sure."_s, 0.85f, -30.0f, -1.0f, 220},
        {u"I DON'T KNOW what the old mill was used for."_s, u"I DON'T KNOW what the old mill was used for."_s,
         0.95f, -20.0f, -1.0f, 140},
        {u"I don’t know what the old mill was used for."_s, u"I don’t know what the old mill was used for."_s,
         1.0f, 0.0f, 0.0f, 140},
        {u"Oh! Wow! Ooh! Amazing! Incredible!"_s, u"Oh! Wow! Ooh! Amazing! Incredible!"_s, 1.06f, 80.0f, 2.75f, 180},
    };
    for (const auto &c : cases) {
        // Parentheses are removed when they are the first and last characters after trimming,
        // without matching pairs, so "(a) and (b)" becomes "a) and (b". Whitespace after the
        // opening one goes too, while whitespace before the closing one stays.
        const SpokenLine line = ProsodyPlanner::plan(c.sentence);
        const std::string name = c.sentence.toStdString();
        EXPECT_EQ(line.text, c.text) << name;
        EXPECT_FLOAT_EQ(line.prosody.speed, c.speed) << name;
        EXPECT_FLOAT_EQ(line.prosody.pitchCents, c.pitch) << name;
        EXPECT_FLOAT_EQ(line.prosody.gainDB, c.gain) << name;
        EXPECT_EQ(line.prosody.pauseAfterMs, c.pause) << name;
    }
    // Goes through Prosody's own equality, unlike the table, whose float checks allow a few units
    // of rounding error.
    EXPECT_EQ(ProsodyPlanner::plan(statement).prosody, Prosody::neutral());
}

TEST(ProsodyPlanner, ResultsStayInRangeOnAGridAndUseOnlyKnownPauses)
{
    // Piles up cues that pull the same way and adds bare punctuation and empty parentheses, where
    // there are no words to count.
    const QStringList sentences = {
        u"Hmm, well, perhaps it might possibly be unclear?"_s, u"Oh!"_s, u"(Hmm, not sure.)"_s,
        u"Wow! Really? Amazing!"_s, u"(Great question!)"_s, u"?"_s, u"!"_s, u"()"_s, u"Let me think about it."_s,
    };
    for (const auto &s : sentences) {
        const Prosody p = ProsodyPlanner::plan(s).prosody;
        const std::string name = s.toStdString();
        EXPECT_GE(p.speed, ProsodyPlanner::speedRange.lower) << name;
        EXPECT_LE(p.speed, ProsodyPlanner::speedRange.upper) << name;
        EXPECT_GE(p.pitchCents, ProsodyPlanner::pitchRange.lower) << name;
        EXPECT_LE(p.pitchCents, ProsodyPlanner::pitchRange.upper) << name;
        EXPECT_GE(p.gainDB, ProsodyPlanner::gainRange.lower) << name;
        EXPECT_LE(p.gainDB, ProsodyPlanner::gainRange.upper) << name;
        // Rounding to the nearest step must give the value back: 0.98 passes, while 0.9804 would
        // become 0.98 and fail.
        EXPECT_FLOAT_EQ(p.speed, std::round(p.speed / 0.001f) * 0.001f) << name;
        EXPECT_FLOAT_EQ(p.gainDB, std::round(p.gainDB / 0.01f) * 0.01f) << name;
        EXPECT_TRUE(QList<qint64>({140, 180, 200, 220, 260}).contains(p.pauseAfterMs)) << name;
    }
}
