#include "Text/Regex.h"

#include "CpuTimer.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using namespace Qt::StringLiterals;

TEST(RegexReuse, ReplacementMayRunTheSamePatternAgain)
{
    static const Regex braces(uR"(\{([^{}]*)\})"_s);
    // The replacement function searches with the same pattern while the outer
    // walk is still going; both walks must see their own text.
    const QString out = braces.replace(u"a{x}b{y}c"_s, [](const QStringList &c) {
        return braces.replace(u"{"_s + c[1] + u"}{"_s + c[1] + u"}"_s, [](const QStringList &inner) { return inner[1].toUpper(); });
    });
    EXPECT_EQ(out, u"aXXbYYc"_s);
}

TEST(RegexReuse, ShortLivedPatternsNeverSeeAnotherPatternsMatcher)
{
    // Many patterns made and dropped in turn, as tests and callers with
    // local patterns do: each must answer for itself.
    for (int i = 0; i < 600; ++i) {
        const auto digits = std::make_unique<Regex>(uR"(\d+)"_s);
        const auto letters = std::make_unique<Regex>(u"[a-z]+"_s);
        ASSERT_EQ(digits->captures(u"ab12cd345"_s).size(), 2) << i;
        ASSERT_EQ(letters->replace(u"ab12cd"_s, [](const QStringList &) { return u"_"_s; }), u"_12_"_s) << i;
        ASSERT_TRUE(digits->matchesWhole(u"123"_s)) << i;
    }
}

TEST(RegexReuse, QuadraticSearchesStopWithinTheirBudget)
{
    // Every start position inside the run scans the rest of it: 10^10 steps
    // without a budget.
    const QString text = u"a"_s + QString(100000, u' ') + u"b"_s;
    const kolu::testing::CpuTimer timer;
    EXPECT_EQ(replacing(text, uR"(\s*x)"_s, [](const QStringList &) { return u"-"_s; }), text);
    EXPECT_FALSE(Regex(uR"(\s*x)"_s).search(text));
    EXPECT_LT(timer.elapsed(), 20000);

    // Matches found before the budget ran out are still replaced.
    const QString mixed = u"x x x"_s + QString(100000, u' ') + u"b"_s;
    EXPECT_TRUE(replacing(mixed, uR"(\s*x)"_s, [](const QStringList &) { return u"-"_s; }).startsWith(u"---"_s));
}
