/*
 * Checks that a byte stream is cut into the same server-sent events however the bytes arrive. The
 * main table runs each body through two parsers, one fed in a single call and one fed byte by
 * byte, and expects equal events from both and an equal leftover from finish(). The other tests
 * cover state held between calls: characters split across feeds, the reset done by finish(), and
 * copies taken in the middle of a line.
 */
#include "Cloud/ServerSentEventParser.h"
#include "CloudTestValues.h"

#include <gtest/gtest.h>

#include <string>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Builds an event that had no event line. This differs from named(QString(), ...), which is what
// an "event:" line with an empty value gives.
ServerSentEvent data(const QString &text)
{
    return {std::nullopt, text};
}

ServerSentEvent named(const QString &name, const QString &text)
{
    return {name, text};
}

// Makes line ends visible in failure output, where rows that differ only in CR and LF would
// otherwise look alike.
std::string show(const std::string &bytes)
{
    std::string out;
    for (const char c : bytes) {
        if (c == '\n')
            out += "<LF>";
        else if (c == '\r')
            out += "<CR>";
        else
            out += c;
    }
    return out;
}

} // namespace

TEST(ServerSentEventParser, ParsesBodiesByteByByteAndAtOnceAlike)
{
    struct Case {
        std::string body;
        QList<ServerSentEvent> events;             // from feeding
        // Input may stop without a closing blank line, and finish() then hands out the data
        // gathered so far. A name without data, as in "event: only", gives nothing.
        std::optional<ServerSentEvent> finished; // from finish()
    };
    // One space after the colon is dropped, so "data:  x" keeps its second space and a tab stays.
    // LF ends a line and takes one CR before it along: "x\r\r\n" leaves "x\r", and a CR elsewhere
    // is data. A blank line without data yields no event but still clears the name, so "ping" does
    // not reach the next event. The row with a NUL gives its length, 11, since the string would
    // otherwise end there. The literal split before "A" keeps that letter out of the hex escape.
    const QList<Case> cases = {
        {"data: a\ndata: b\n\n", {data(u"a\nb"_s)}, {}},
        {"event: ping\n\ndata: x\n\n", {data(u"x"_s)}, {}},
        {"data:x\n\n", {data(u"x"_s)}, {}},
        {"data: x\n\n", {data(u"x"_s)}, {}},
        {"data:  x\n\n", {data(u" x"_s)}, {}},
        {"data:\tx\n\n", {data(u"\tx"_s)}, {}},
        {"data\n\n", {data(QString())}, {}},
        {"data:\n\n", {data(QString())}, {}},
        {"data:\ndata:\n\n", {data(u"\n"_s)}, {}},
        {"data: a:b: c\n\n", {data(u"a:b: c"_s)}, {}},
        {": keep-alive\nid: 7\nretry: 10\n\n", {}, {}},
        {"data: y\n: comment\nid: 1\nretry: 5\n\n", {data(u"y"_s)}, {}},
        {":data: no\n\n", {}, {}},
        {"Data: x\nDATA: y\nevent : z\n\n", {}, {}},
        {"event: e\r\ndata: x\r\n\r\n", {named(u"e"_s, u"x"_s)}, {}},
        {"data: a\rb\n\n", {data(u"a\rb"_s)}, {}},
        {"data: x\r\r\n\n", {data(u"x\r"_s)}, {}},
        {"data: a\n\r\n", {data(u"a"_s)}, {}},
        {"data: x\r", {}, data(u"x\r"_s)},
        {"data: x", {}, data(u"x"_s)},
        {"data: x\n", {}, data(u"x"_s)},
        {"event: only", {}, {}},
        {"", {}, {}},
        {"\n\n\n", {}, {}},
        {"event: a\nevent: b\ndata: d\n\n", {named(u"b"_s, u"d"_s)}, {}},
        {"event:\ndata: d\n\n", {named(QString(), u"d"_s)}, {}},
        {"event: x\ndata: a\n\ndata: b\n\n", {named(u"x"_s, u"a"_s), data(u"b"_s)}, {}},
        {"data: 1\n\ndata: 2\n\ndata: 3", {data(u"1"_s), data(u"2"_s)}, data(u"3"_s)},
        {std::string("data: a\0b\n\n", 11), {data(QString(u"a\0b"_s))}, {}},
        {"data: caf\xC3\xA9\n\n", {data(u"café"_s)}, {}},
        // Each maximal ill-formed subsequence becomes one replacement character.
        {"data: \xE2\x82" "A\n\n", {data(u"\uFFFDA"_s)}, {}},
        {"data: \xC0\xAF\n\n", {data(u"\uFFFD\uFFFD"_s)}, {}},
        {"data: \xF0\x9F\x98\n\n", {data(u"\uFFFD"_s)}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(show(c.body));

        ServerSentEventParser whole;
        // The explicit length carries the NUL row through whole.
        EXPECT_EQ(whole.feed(QByteArrayView(c.body.data(), qsizetype(c.body.size()))), c.events);
        EXPECT_EQ(whole.finish(), c.finished);

        ServerSentEventParser single;
        QList<ServerSentEvent> events;
        for (const char byte : c.body) {
            // One byte can complete at most one event, so this overload returns an optional
            // instead of a list.
            if (auto event = single.feed(byte))
                events.append(*event);
        }
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(single.finish(), c.finished);
    }
}

TEST(ServerSentEventParser, KeepsACharacterSplitAcrossFeeds)
{
    ServerSentEventParser parser;
    // C3 A9 is one character and F0 9F 98 80 another, and both are cut in the middle. Decoding
    // each feed by itself would give replacement characters.
    EXPECT_TRUE(parser.feed("data: \xC3").isEmpty());
    EXPECT_EQ(parser.feed("\xA9 \xF0\x9F"), QList<ServerSentEvent>());
    EXPECT_EQ(parser.feed("\x98\x80\n\n"), QList<ServerSentEvent>{data(u"\u00E9 \U0001F600"_s)});
}

TEST(ServerSentEventParser, IsEmptyAndReusableAfterFinish)
{
    ServerSentEventParser parser;
    (void)parser.feed("event: old\ndata: half");
    EXPECT_EQ(parser.finish(), named(u"old"_s, u"half"_s));
    // A second finish() finds nothing, so the first one cleared the data as well as returning it.
    EXPECT_EQ(parser.finish(), std::nullopt);
    // The expected event has no name: "old" must not leak into input that follows finish().
    EXPECT_EQ(parser.feed("data: new\n\n"), QList<ServerSentEvent>{data(u"new"_s)});
}

TEST(ServerSentEventParser, CopyCarriesTheStateOnItsOwn)
{
    ServerSentEventParser original;
    (void)original.feed("event: e\ndata: a\nda");
    // Copied with the name "e", the finished line "a" and the partial line "da" pending. Each
    // parser then completes that line differently, which would mix up if they shared a buffer.
    ServerSentEventParser copy = original;

    EXPECT_EQ(original.feed("ta: b\n\n"), QList<ServerSentEvent>{named(u"e"_s, u"a\nb"_s)});
    EXPECT_EQ(copy.feed("ta: c\n\n"), QList<ServerSentEvent>{named(u"e"_s, u"a\nc"_s)});
}
