/*
 * Checks the chosen Gemini model and thinking level: repair of unknown models, price, JSON form
 * and the catalog behind them. Decoding and validating are separate steps: fromJson() insists on a
 * known thinking level but takes any model id, and validated() later replaces an id the catalog
 * lacks.
 */
#include "Base/JsonReader.h"
#include "Cloud/GeminiCatalog.h"
#include "Cloud/GeminiChoice.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Ids match by exact case, so the upper-case spelling counts as unknown. The replacement touches
// the model alone, and High stays High.
TEST(GeminiChoice, ValidationFallsBackToFlashAndKeepsTheThinkingLevel)
{
    struct Case {
        GeminiChoice choice;
        GeminiChoice expected;
    };
    const QList<Case> cases{
        {{u"gemini-4-argon"_s, GeminiThinking::High}, {u"gemini-4-argon"_s, GeminiThinking::High}},
        {{u"GEMINI-4-ARGON"_s, GeminiThinking::High}, {u"gemini-3.8-flash"_s, GeminiThinking::High}},
        {{u""_s, GeminiThinking::Medium}, {u"gemini-3.8-flash"_s, GeminiThinking::Medium}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.choice.model.toStdString());
        EXPECT_EQ(c.choice.validated(), c.expected);
    }
    EXPECT_EQ(GeminiChoice::defaultChoice(), (GeminiChoice{u"gemini-3.8-flash"_s, GeminiThinking::Low}));
}

// The four counts are input, output and two for the cache. Both flash rows fit rates of 0.75 and
// 3.75 dollars per million: 2000 * 0.75 + 500 * 3.75 = 3375, divided by a million gives 0.003375.
// A model outside the catalog costs 0.
TEST(GeminiChoice, PricesInputAndOutputAtTheModelsRates)
{
    struct Case {
        QString model;
        CloudUsage usage;
        double dollars;
    };
    const QList<Case> cases{
        {u"gemini-3.8-flash"_s, {1'000'000, 1'000'000, 0, 0}, 4.5},
        {u"gemini-3.8-flash"_s, {2000, 500, 0, 0}, 0.003375},
        {u"gemini-4-argon"_s, {0, 1'000'000, 0, 0}, 10.0},
        {u"gemini-4-argon"_s, {0, 0, 5'000'000, 7'000'000}, 0.0}, // cache counts are not priced
        {u"gemini-9"_s, {1'000'000, 1'000'000, 0, 0}, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        // The extra parentheses stop the macro from splitting the braces at their comma. The
        // tolerance absorbs the rounding of binary fractions.
        EXPECT_NEAR((GeminiChoice{c.model, GeminiThinking::Low}.dollars(c.usage)), c.dollars, 1e-12);
    }
}

TEST(GeminiChoice, DecodingNeedsBothKeysAndAKnownThinkingLevel)
{
    const auto decode = [](const char *json) {
        return GeminiChoice::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
    };
    // "gemini-7" is not in the catalog, but decoding keeps it.
    EXPECT_EQ(decode(R"({"model":"gemini-7","thinking":"high"})"), (GeminiChoice{u"gemini-7"_s, GeminiThinking::High}));
    struct Bad {
        const char *json;
        const char *key;
    };
    for (const Bad &bad : {Bad{R"({"model":"gemini-4-argon"})", "thinking"},
                           Bad{R"({"thinking":"low"})", "model"},
                           Bad{R"({"model":"gemini-4-argon","thinking":"Low"})", "thinking"},
                           Bad{R"({"model":"gemini-4-argon","thinking":"max"})", "thinking"}}) {
        SCOPED_TRACE(bad.json);
        try {
            (void)decode(bad.json);
            // Reached when nothing was thrown. The error must name the key at fault, whether it is
            // absent or holds an unknown level such as "Low" or "max".
            ADD_FAILURE() << "decoded";
        } catch (const JsonDecodeError &error) {
            EXPECT_EQ(error.keyPath(), QString::fromLatin1(bad.key));
        }
    }
    const GeminiChoice choice{u"gemini-4-argon"_s, GeminiThinking::Medium};
    EXPECT_EQ(GeminiChoice::fromJson(choice.toJson()), choice);
    EXPECT_EQ(choice.toJson().value(u"thinking"_s).toString(), u"medium"_s);
}

TEST(GeminiChoice, ThinkingLevelsAndCatalogAreExact)
{
    EXPECT_EQ(geminiThinkingFromString(u"low"_s), GeminiThinking::Low);
    EXPECT_EQ(geminiThinkingFromString(u"Low"_s), std::nullopt);
    EXPECT_EQ(allGeminiThinkings(), (QList<GeminiThinking>{GeminiThinking::Low, GeminiThinking::Medium,
                                                           GeminiThinking::High}));
    // The next check reads entry 1, so a shorter list has to end the test here.
    ASSERT_EQ(GeminiCatalog::all().size(), 2);
    EXPECT_EQ(GeminiCatalog::all()[1],
              (GeminiModel{u"gemini-4-argon"_s, u"Gemini 4 Argon"_s, {2.0, 10.0}, u"Doubles on 1 December 2026."_s}));
    EXPECT_EQ(GeminiCatalog::model(u"gemini-3.8-flash"_s)->priceNote, u"Doubles on 1 January 2027."_s);
    // Lookup is by exact case too, and an unknown id gives an empty optional.
    EXPECT_EQ(GeminiCatalog::model(u"Gemini-3.8-flash"_s), std::nullopt);
}

} // namespace
