/*
 * Checks how DecodingLoop turns a sequence of token ids into visible text, a stop reason and
 * timings, without a real model. Script plays the model: it hands out listed ids one by one,
 * collects the emitted pieces and advances a fake clock on each request, so durations are exact.
 * WordTokenizer supplies the text for an id, including tags and fragments of tags. The last two
 * tests cover the building of the stop token set and the speed calculation.
 */
#include "LocalLLM/DecodingLoop.h"
#include "LocalLLM/ModelConfig.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using StoppedBy = MLXChatRun::StoppedBy;

namespace {

// Each id decodes to one fixed text; 0 is the stop token.
class WordTokenizer final : public Tokenizer {
public:
    explicit WordTokenizer(QStringList words) : m_words(std::move(words)) {}

    TokenIds encode(const QString &, bool) const override { return {}; }
    // An id outside the list adds an empty string, so a wrong id in a test shows up as missing
    // text and not as a crash.
    QString decode(const TokenIds &ids, bool) const override
    {
        QString out;
        for (const int id : ids)
            out += m_words.value(id);
        return out;
    }
    std::optional<int> tokenId(const QString &token) const override
    {
        const qsizetype i = m_words.indexOf(token);
        return i < 0 ? std::nullopt : std::optional<int>(int(i));
    }
    std::optional<QString> token(int id) const override { return m_words.value(id); }
    std::optional<QString> bosToken() const override { return std::nullopt; }
    // Named even if the word list lacks it, so a list without this word models a tokenizer whose
    // end token has no id.
    std::optional<QString> eosToken() const override { return u"<eos>"_s; }
    std::optional<QString> unknownToken() const override { return std::nullopt; }
    TokenIds applyChatTemplate(const QList<TemplateMessage> &, const std::optional<QList<QVariantMap>> &,
                               const std::optional<QVariantMap> &) const override
    {
        return {};
    }

private:
    QStringList m_words;
};

struct Script {
    WordTokenizer tokenizer{{u"<eos>"_s, u"Hello"_s, u"<think>"_s, u"plan"_s, u"</think>"_s, u" Hi"_s, u"x<th"_s,
                             u" more"_s, u"<|im_end|>"_s}};
    std::vector<int> tokens;
    std::size_t next = 0;
    QStringList pieces;
    std::stop_source stop;
    std::function<void(const QString &)> onPiece;
    std::chrono::steady_clock::time_point clock{};

    MLXChatRun run()
    {
        const auto start = clock;
        return DecodingLoop::run(
            [this]() -> std::optional<int> {
                // Moves on for the final request too, the one that finds no token left: five
                // tokens take 600 ms.
                clock += 100ms; // every token takes a tenth of a second
                if (next >= tokens.size())
                    return std::nullopt;
                return tokens[next++];
            },
            tokenizer, {0}, stop.get_token(), start,
            [this](const QString &piece) {
                // Stored before the hook runs, so a hook that looks at the number of pieces
                // already counts the current one.
                pieces.append(piece);
                if (onPiece)
                    onPiece(piece);
            },
            [this] { return clock; });
    }
};

} // namespace

TEST(DecodingLoop, AStopTokenFirstGivesNoText)
{
    Script s;
    s.tokens = {0, 1};
    const auto r = s.run();
    EXPECT_TRUE(s.pieces.isEmpty());
    EXPECT_EQ(r.generatedTokens, 0);
    EXPECT_EQ(r.stoppedBy, StoppedBy::EndOfText);
    // The stop token is neither shown nor counted, yet its arrival sets the time to the first
    // token.
    EXPECT_EQ(r.firstToken, 100ms);
}

TEST(DecodingLoop, NoTokensAtAllIsTheTokenLimit)
{
    Script s;
    const auto r = s.run();
    EXPECT_TRUE(s.pieces.isEmpty());
    EXPECT_EQ(r.generatedTokens, 0);
    EXPECT_EQ(r.stoppedBy, StoppedBy::TokenLimit);
    EXPECT_EQ(r.firstToken, r.total);
}

TEST(DecodingLoop, ReasoningIsRemovedAndTheAnswerTrimmed)
{
    Script s;
    s.tokens = {1, 2, 3, 4, 5};
    const auto r = s.run();
    // The ids spell "Hello<think>plan</think> Hi". The tagged part disappears and so does the
    // space that followed it, while the count below still includes all five tokens.
    EXPECT_EQ(s.pieces, (QStringList{u"Hello"_s, u"Hi"_s}));
    EXPECT_EQ(r.generatedTokens, 5);
    EXPECT_EQ(r.stoppedBy, StoppedBy::TokenLimit);
    EXPECT_EQ(r.firstToken, 100ms);
    EXPECT_EQ(r.total, 600ms);
}

TEST(DecodingLoop, HeldBackTagStartIsFlushedUnlessCancelled)
{
    struct Case {
        std::vector<int> tokens;
        bool cancelAfterLastPiece;
        StoppedBy reason;
        QStringList pieces;
    };
    // "x<th" shows "x" at once but holds back "<th", as it may grow into "<think>". When the
    // tokens end, it can no longer do so and is shown as plain text; a cancelled run drops it.
    const QList<Case> cases = {
        {{1, 6, 0}, false, StoppedBy::EndOfText, {u"Hello"_s, u"x"_s, u"<th"_s}},
        {{1, 6}, false, StoppedBy::TokenLimit, {u"Hello"_s, u"x"_s, u"<th"_s}},
        {{1, 6, 7}, true, StoppedBy::Cancelled, {u"Hello"_s, u"x"_s}},
    };
    for (const Case &c : cases) {
        Script s;
        s.tokens = c.tokens;
        if (c.cancelAfterLastPiece)
            s.onPiece = [&s](const QString &piece) {
                if (piece == u"x")
                    s.stop.request_stop();
            };
        const auto r = s.run();
        EXPECT_EQ(r.stoppedBy, c.reason) << toString(c.reason).toStdString();
        EXPECT_EQ(s.pieces, c.pieces) << toString(c.reason).toStdString();
    }
}

TEST(DecodingLoop, UnclosedReasoningShowsNothingAfterTheTag)
{
    Script s;
    s.tokens = {1, 2, 3, 5, 7};
    (void)s.run();
    // Without a closing tag, " Hi" and " more" count as reasoning up to the end.
    EXPECT_EQ(s.pieces, QStringList{u"Hello"_s});
}

TEST(DecodingLoop, CancellationEndsTheRunAtTheNextToken)
{
    Script s;
    s.tokens = {1, 7, 7, 7, 7, 7};
    s.onPiece = [&s](const QString &) {
        if (s.pieces.size() == 2)
            s.stop.request_stop();
    };
    const auto r = s.run();
    EXPECT_EQ(r.stoppedBy, StoppedBy::Cancelled);
    // The stop is requested during the second piece, so four of the six tokens remain unused.
    EXPECT_EQ(r.generatedTokens, 2);
    EXPECT_EQ(s.pieces.size(), 2);
    EXPECT_EQ(toString(r.stoppedBy), u"cancelled"_s);
}

TEST(DecodingLoop, StopSetJoinsConfigurationTokenizerAndMarkers)
{
    ModelConfig config;
    config.eosTokenIds = {42, 43};
    const WordTokenizer tokenizer({u"<eos>"_s, u"a"_s, u"<|im_end|>"_s, u"b"_s, u"<|endoftext|>"_s});
    // 42 and 43 come from the configuration, 0 is the tokenizer's end token, and 2 and 4 are the
    // positions of the two known markers.
    EXPECT_EQ(DecodingLoop::stopTokens(config, tokenizer), (std::unordered_set<int>{42, 43, 0, 2, 4}));
    const WordTokenizer bare({u"a"_s});
    // "<eos>" has no id in this list, so it is left out instead of adding an invalid one.
    EXPECT_EQ(DecodingLoop::stopTokens(ModelConfig{}, bare), std::unordered_set<int>{});
}

TEST(MLXChatRun, SpeedCountsTokensAfterTheFirst)
{
    MLXChatRun run;
    run.generatedTokens = 11;
    run.firstToken = 500ms;
    run.total = 2500ms;
    // Ten tokens after the first in 2500 - 500 = 2000 ms make 5 per second. A single token, or no
    // time after the first, gives 0 and avoids a division by zero.
    EXPECT_DOUBLE_EQ(run.tokensPerSecond(), 5.0);
    run.generatedTokens = 1;
    EXPECT_EQ(run.tokensPerSecond(), 0.0);
    run.generatedTokens = 5;
    run.total = 500ms;
    EXPECT_EQ(run.tokensPerSecond(), 0.0);

    for (const StoppedBy reason : {StoppedBy::EndOfText, StoppedBy::TokenLimit, StoppedBy::Cancelled})
        EXPECT_EQ(stoppedByFromString(toString(reason)), reason);
    EXPECT_EQ(toString(StoppedBy::TokenLimit), u"tokenLimit"_s);
    // Names are matched with their case: "cancelled" is known, "Cancelled" is not.
    EXPECT_EQ(stoppedByFromString(u"Cancelled"_s), std::nullopt);
}
