/*
 * Checks the two halves of resuming a conversation. ResumeRequest::parse decides whether a typed
 * sentence asks to go on with an earlier conversation and hands back whatever follows the request.
 * ResumePoint::fromSaved turns the saved exchanges of a conversation into the recent turns to
 * carry over, or into nothing when none is usable.
 */
#include "Pipeline/ResumePoint.h"
#include "Pipeline/ResumeRequest.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

TEST(ResumeRequest, RecognisesAnchoredRequestsAndKeepsTheQuestion)
{
    // An absent question means the text is no request at all; an empty one means a request with
    // nothing after it.
    struct Case {
        QString text;
        std::optional<QString> question;
    };
    // Matching ignores case and repeated spaces but is tied to the start, so "Why did we continue
    // where we left off?" is refused. After the phrase, punctuation and spaces are dropped from
    // the remainder, but a tab is kept, as "\tthe moons" shows.
    const QList<Case> cases = {
        {u"Let's pick up where we left off"_s, u""_s},
        {u"ok kolu, continue our last conversation. What did we say about Mars?"_s, u"What did we say about Mars?"_s},
        {u"resume the previous chat, and tell me more"_s, u"and tell me more"_s},
        {u"Can we continue where we left off?"_s, u""_s},
        {u"  CARRY ON FROM WHERE WE LEFT OFF!!  \n"_s, u""_s},
        {u"I'd like you to resume my last topic:\tthe moons"_s, u"\tthe moons"_s},
        {u"please pick   up the previous session;  ok?"_s, u"ok?"_s},
        {u"Continue"_s, std::nullopt},
        {u"continue the story"_s, std::nullopt},
        {u"Why did we continue where we left off?"_s, std::nullopt},
        {u"resume where we left"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto request = ResumeRequest::parse(c.text);
        EXPECT_EQ(request.has_value(), c.question.has_value()) << c.text.toStdString();
        // Both sides must hold a value before they are dereferenced; a mismatch has already been
        // reported above.
        if (request && c.question) {
            EXPECT_EQ(request->question, *c.question) << c.text.toStdString();
        }
    }
    EXPECT_EQ(ResumeRequest{u"a"_s}, ResumeRequest{u"a"_s});
    EXPECT_NE(ResumeRequest{u"a"_s}, ResumeRequest{u"b"_s});
}

TEST(ResumePoint, CarriesTheLastFiftyAnsweredExchanges)
{
    const QUuid id = QUuid::createUuid();
    QList<ResumePoint::Saved> many;
    // With 120 exchanges and a limit of 50, the first one kept is 120 - 50 = 70 and the last is
    // 119, still in their saved order.
    for (int i = 0; i < 120; ++i)
        many.append({u"q%1"_s.arg(i), u"a%1"_s.arg(i), true});
    const auto point = ResumePoint::fromSaved(id, many);
    // ASSERT leaves the test here, since the lines below dereference the optional.
    ASSERT_TRUE(point);
    EXPECT_EQ(point->conversationID, id);
    ASSERT_EQ(point->recentTurns.size(), 50);
    EXPECT_EQ(point->recentTurns.first(), (Exchange{u"q70"_s, u"a70"_s}));
    EXPECT_EQ(point->recentTurns.last(), (Exchange{u"q119"_s, u"a119"_s}));

    // An exchange is dropped when its flag is false, even with partial text, or when its answer is
    // empty. An empty question alone does not drop it.
    const QList<ResumePoint::Saved> mixed = {
        {u"unanswered"_s, u"partial"_s, false},
        {u""_s, u"answer to nothing"_s, true},
        {u"empty answer"_s, u""_s, true},
        {u"kept"_s, u"yes"_s, true},
    };
    const auto filtered = ResumePoint::fromSaved(id, mixed);
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->recentTurns, (Exchanges{{u""_s, u"answer to nothing"_s}, {u"kept"_s, u"yes"_s}}));

    // Every entry fails one of the two conditions or both, which must give the same result as an
    // empty list.
    const QList<ResumePoint::Saved> nothing = {
        {u"a"_s, u"b"_s, false}, {u"c"_s, u""_s, true}, {u"d"_s, u""_s, false},
    };
    EXPECT_FALSE(ResumePoint::fromSaved(id, nothing));
    EXPECT_FALSE(ResumePoint::fromSaved(id, {}));
}
