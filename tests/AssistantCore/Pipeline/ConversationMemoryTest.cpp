/*
 * Checks how past exchanges are cut down to what is sent with a new question, and how a request to
 * start afresh is recognised. The limits come from the pack's settings and are clamped first. The
 * history then keeps the latest turns and spends a word budget on them from the newest backwards,
 * yet returns them oldest first. The helpers build numbered texts, a memory with given limits, and
 * the message list expected from a list of exchanges.
 */
#include "Pipeline/ConversationMemory.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// "p1 p2 ... pn"
QString words(int n, const QString &prefix = u"w"_s)
{
    QStringList list;
    for (int i = 1; i <= n; ++i)
        list.append(prefix + QString::number(i));
    return list.join(u' ');
}

// An empty optional leaves that limit to its default. Inside this function the parameter hides the
// words() helper.
ConversationMemory memory(std::optional<qint64> turns, std::optional<qint64> words)
{
    LLMSettings settings;
    settings.contextTurns = turns;
    settings.contextWords = words;
    return ConversationMemory(settings);
}

// An exchange always gives two messages, user then assistant, even when the answer is empty.
ChatMessages messages(const Exchanges &exchanges)
{
    ChatMessages out;
    for (const auto &e : exchanges) {
        out.append(ChatMessage(ChatMessage::Role::User, e.user));
        out.append(ChatMessage(ChatMessage::Role::Assistant, e.assistant));
    }
    return out;
}

} // namespace

TEST(ConversationMemory, PackLimitsAreClampedIntoRange)
{
    struct Case {
        std::optional<qint64> turns;
        std::optional<qint64> words;
        int expectedTurns;
        int expectedWords;
    };
    // Turns are held to 1..50 and words to 50..20000, with 3 and 600 when the pack sets nothing.
    // The last row needs the clamp to happen in 64 bits: cut to 32 bits first, 2^40 would become 0
    // and give 1 turn instead of 50.
    const QList<Case> cases = {
        {std::nullopt, std::nullopt, 3, 600},
        {0, std::nullopt, 1, 600},
        {-4, std::nullopt, 1, 600},
        {80, std::nullopt, 50, 600},
        {7, std::nullopt, 7, 600},
        {std::nullopt, 20, 3, 50},
        {std::nullopt, 30000, 3, 20000},
        {std::nullopt, 1200, 3, 1200},
        {qint64(1) << 40, -(qint64(1) << 40), 50, 50},
    };
    for (const auto &c : cases) {
        const auto m = memory(c.turns, c.words);
        // The -999 stands for an unset limit in the failure message only.
        EXPECT_EQ(m.maxTurns(), c.expectedTurns) << c.turns.value_or(-999);
        EXPECT_EQ(m.maxWords(), c.expectedWords) << c.words.value_or(-999);
    }
    const ConversationMemory noPack;
    EXPECT_EQ(noPack.maxTurns(), ConversationMemory::defaultTurns);
    EXPECT_EQ(noPack.maxWords(), ConversationMemory::defaultWords);
}

TEST(ConversationMemory, FreshStartIsAnchoredCaseInsensitiveAndKeepsTheRest)
{
    struct Case {
        QString text;
        std::optional<QString> rest;
    };
    // An empty rest and no value mean different things: the first is a fresh start with no
    // question after it, the second is no fresh start at all. The phrase must stand at the start,
    // after optional lead-in words, and must end there or be followed by punctuation or a joining
    // "and" or "then". That is why "new chat about cats" stays an ordinary question.
    const QList<Case> cases = {
        {u"Okay, new chat."_s, u""_s},
        {u"Hey kolu, start over and then tell me a joke"_s, u"tell me a joke"_s},
        {u"FORGET EVERYTHING! What is 2+2?"_s, u"What is 2+2?"_s},
        {u"Can you reset the conversation please"_s, u""_s},
        {u"  new chat"_s, u""_s},
        {u"Let's start a new conversation then what is a quark?"_s, u"what is a quark?"_s},
        {u"lets begin from the beginning and explain tides"_s, u"explain tides"_s},
        {u"So, well, could we open a clean session?!  Why is the sky blue?\n"_s, u"Why is the sky blue?"_s},
        {u"Clear your memory now; who won?"_s, u"who won?"_s},
        {u"forget all of that we talked about."_s, u""_s},
        {u"Forget what we spoke about"_s, u""_s},
        {u"New topic.\nWhat is a quark?\n"_s, u"What is a quark?"_s},
        {u"start fresh then"_s, std::nullopt}, // "then" needs white space after it
        {u"I want a new chat app"_s, std::nullopt},
        {u"new chat about cats"_s, std::nullopt},
        {u"start overall"_s, std::nullopt},
        {u"What is a new chat?"_s, std::nullopt},
        {u"newchat"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConversationMemory::freshStart(c.text), c.rest) << c.text.toStdString();
}

TEST(ConversationMemory, WindowKeepsTheLatestTurnsOldestFirst)
{
    Exchanges ten;
    for (int i = 1; i <= 10; ++i)
        ten.append({u"q%1"_s.arg(i), u"a%1"_s.arg(i)});
    // Three turns out of ten are q8 to q10, still in the order they were spoken.
    EXPECT_EQ(memory(3, std::nullopt).history(ten), messages(ten.last(3)));
    EXPECT_EQ(memory(50, std::nullopt).history(ten), messages(ten));
    EXPECT_TRUE(ConversationMemory().history({}).isEmpty());
}

TEST(ConversationMemory, WordBudgetFavoursTheNewestExchange)
{
    struct Case {
        const char *name;
        int maxWords;
        Exchanges exchanges;
        Exchanges expected;
    };
    // The question is charged before its answer, and a question that uses up what is left ends the
    // walk. In the shortening row the newest exchange costs 10 + 20, leaving 20 of 50; the older
    // question takes 5, so 15 words of its answer remain. Only spaces separate words: with 2 words
    // left, "one  two\nthree four" keeps "one" and "two\nthree", and joining them again loses the
    // double space. An answer that fits is passed on untouched.
    const QList<Case> cases = {
        {"a long newest answer is cut and nothing older is sent", 600,
         {{u"old"_s, u"older answer"_s}, {words(10, u"q"_s), words(700)}},
         {{words(10, u"q"_s), words(590)}}},
        {"a question as long as the budget sends nothing", 50,
         {{u"older"_s, u"fine"_s}, {words(50), u"answer"_s}},
         {}},
        {"a question reaching the remaining budget stops the walk", 50,
         {{words(5, u"o"_s), u"old answer"_s}, {words(5), words(40, u"a"_s)}},
         {{words(5), words(40, u"a"_s)}}},
        {"only the oldest kept answer is shortened", 50,
         {{words(5, u"o"_s), words(30, u"x"_s)}, {words(10), words(20, u"a"_s)}},
         {{words(5, u"o"_s), words(15, u"x"_s)}, {words(10), words(20, u"a"_s)}}},
        {"an exhausted budget stops before a tiny older exchange", 50,
         {{u"hi"_s, u"hello"_s}, {words(10), words(40, u"a"_s)}},
         {{words(10), words(40, u"a"_s)}}},
        {"an answer that fits keeps its spacing and line breaks", 600,
         {{u"q  with\tspace"_s, u"one  two\n\nthree "_s}},
         {{u"q  with\tspace"_s, u"one  two\n\nthree "_s}}},
        {"a shortened answer loses space runs but keeps line breaks inside words", 50,
         {{words(48), u"one  two\nthree four"_s}},
         {{words(48), u"one two\nthree"_s}}},
        {"an empty answer counts nothing and is sent empty", 50,
         {{u"first"_s, u""_s}, {words(48), u""_s}},
         {{u"first"_s, u""_s}, {words(48), u""_s}}},
    };
    // Fifty turns is far more than a row holds, so only the word budget can cut here.
    for (const auto &c : cases)
        EXPECT_EQ(memory(50, c.maxWords).history(c.exchanges), messages(c.expected)) << c.name;
}
