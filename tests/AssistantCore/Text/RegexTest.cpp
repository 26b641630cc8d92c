/*
 * Fixes the contract of the regex helpers: replacing() rewrites each match through a callback,
 * matches() collects one group, and the Regex class offers searching and match positions. The
 * tables cover the edge cases that callers rely on, such as bad patterns, empty matches and groups
 * that took no part. The last tests cover long input and how a search that stopped early is
 * reported.
 */
#include "Text/Regex.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

struct ReplaceCase {
    const char *name;
    QString text;
    QString pattern;
    // Receives the captures of one match, with the whole match at index 0 and the groups after it.
    std::function<QString(const QStringList &)> with;
    QString expected;
};

// Makes the number of captures visible: "[ab|]" proves that the unmatched group is passed as an
// empty string, so callbacks can index it.
QString joinCaptures(const QStringList &c) { return u'[' + c.join(u'|') + u']'; }

} // namespace

// A callback's result is inserted as it stands, so "$1" in it is not expanded. Empty matches still
// advance: x* on "ab" matches at positions 0, 1 and 2, giving "-a-b-".
TEST(Replacing, FollowsTheTextRuleContract)
{
    const QList<ReplaceCase> cases = {
        {"every match left to right", u"a1b22c"_s, uR"(\d+)"_s, [](const QStringList &c) { return u'<' + c[0] + u'>'; }, u"a<1>b<22>c"_s},
        {"anchors match at line starts", u"one\ntwo"_s, u"^(\\w)"_s, [](const QStringList &c) { return c[1].toUpper(); }, u"One\nTwo"_s},
        {"anchors match at line ends", u"a.\nb."_s, uR"(\.$)"_s, [](const QStringList &) { return u"!"_s; }, u"a!\nb!"_s},
        {"replacement is literal", u"x"_s, u"(x)"_s, [](const QStringList &) { return uR"($1\0)"_s; }, uR"($1\0)"_s},
        {"unmatched group is empty", u"ab"_s, u"a(z)?b"_s, joinCaptures, u"[ab|]"_s},
        {"bad pattern leaves text unchanged", u"keep (me"_s, u"(unclosed"_s, [](const QStringList &) { return u"X"_s; }, u"keep (me"_s},
        {"no match leaves text unchanged", u"abc"_s, u"z"_s, [](const QStringList &) { return u"X"_s; }, u"abc"_s},
        {"empty matches do not loop", u"ab"_s, u"x*"_s, [](const QStringList &) { return u"-"_s; }, u"-a-b-"_s},
        {"astral characters kept whole", u"a😀b"_s, u"b"_s, [](const QStringList &) { return u"c"_s; }, u"a😀c"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(replacing(c.text, c.pattern, c.with), c.expected) << c.name;
}

// Unlike replacing(), matches() does not let ^ match after a line feed, and it drops a group that
// took no part instead of returning an empty string. A result can thus be shorter than the number
// of matches.
TEST(Matches, ReturnsOneGroupOfEveryMatchSkippingNonParticipants)
{
    struct Case {
        const char *name;
        QString text;
        QString pattern;
        int group;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"group texts in order", u"x=1, y=22"_s, uR"((\w)=(\d+))"_s, 2, {u"1"_s, u"22"_s}},
        {"whole match", u"ab ab"_s, u"ab"_s, 0, {u"ab"_s, u"ab"_s}},
        {"non-participating group skipped", u"a1 b"_s, uR"(\w(\d)?)"_s, 1, {u"1"_s}},
        {"bad pattern gives nothing", u"abc"_s, u"[a"_s, 0, {}},
        {"group beyond the pattern gives nothing", u"abc"_s, u"a"_s, 3, {}},
        {"anchors do not match at lines", u"a\nb"_s, u"^b"_s, 0, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(matches(c.text, c.pattern, c.group), c.expected) << c.name;
}

TEST(Regex, SurvivesHostileInput)
{
    QString huge(100000, u'a');
    huge[5000] = QChar(0xD800); // lone surrogate
    EXPECT_EQ(replacing(huge, u"b+"_s, [](const QStringList &) { return u"c"_s; }), huge);
    // The surrogate splits the run into 5,000 and 94,999 letters, which hold 1,666 and 31,666
    // groups of three, 33,332 together.
    EXPECT_EQ(matches(huge, u"a{3}"_s, 0).size(), 33332);
    // Both options are needed: the X is upper case and stands on the middle line.
    const Regex options(u"^x$"_s, Regex::CaseInsensitive | Regex::AnchorsMatchLines);
    EXPECT_TRUE(options.search(u"a\nX\nb"_s));
    EXPECT_FALSE(Regex(u"("_s).isValid());
}

TEST(Regex, SpansTellWhetherTheSearchReachedTheEnd)
{
    bool finished = false;
    // Spans are half-open: "12" fills positions 1 and 2 and is reported as {1, 3}.
    EXPECT_EQ(Regex(u"\\d+"_s).spans(u"a12 b3"_s, &finished), (QList<Regex::Span>{{1, 3}, {5, 6}}));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(Regex(u"x"_s).spans(u"abc"_s, &finished).isEmpty());
    // Finding nothing still counts as finished, so callers must read the flag, not the empty list,
    // to learn whether the whole text was searched.
    EXPECT_TRUE(finished);
    // Exponential backtracking stops at the search budget instead of running for ever.
    (void)Regex(u"(a|aa)+$"_s).spans(QString(200, u'a') + u'!', &finished);
    EXPECT_FALSE(finished);
    (void)Regex(u"("_s).spans(u"abc"_s, &finished);
    // An invalid pattern reports an unfinished search as well.
    EXPECT_FALSE(finished);
}
