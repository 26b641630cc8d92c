/*
 * Checks how a choice of model and effort is decoded, validated and priced. The three steps stay
 * separate: decoding keeps a model id the catalog lacks, validation swaps it for the default
 * model, and pricing does not validate, so it charges nothing for such an id.
 */
#include "Base/JsonReader.h"
#include "Cloud/OpenAICatalog.h"
#include "Cloud/OpenAIChoice.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

TEST(OpenAIChoice, ValidationFallsBackToTerraAndLiftsNoneWhereTheModelMustReason)
{
    struct Case {
        OpenAIChoice choice;
        OpenAIChoice expected;
    };
    // An unknown id changes only the model: gpt-7 with Medium becomes terra with Medium. None is
    // raised to Low for sol and astra but kept for luna and terra, and the higher efforts stay as
    // they are.
    const QList<Case> cases{
        {{u"gpt-6.1-sol"_s, OpenAIEffort::None}, {u"gpt-6.1-sol"_s, OpenAIEffort::Low}},
        {{u"gpt-6-astra"_s, OpenAIEffort::None}, {u"gpt-6-astra"_s, OpenAIEffort::Low}},
        {{u"gpt-6-luna"_s, OpenAIEffort::None}, {u"gpt-6-luna"_s, OpenAIEffort::None}},
        {{u"gpt-6-astra"_s, OpenAIEffort::High}, {u"gpt-6-astra"_s, OpenAIEffort::High}},
        {{u"gpt-7"_s, OpenAIEffort::None}, {u"gpt-6.1-terra"_s, OpenAIEffort::None}},
        {{u"gpt-7"_s, OpenAIEffort::Medium}, {u"gpt-6.1-terra"_s, OpenAIEffort::Medium}},
        {{u"GPT-6.1-TERRA"_s, OpenAIEffort::High}, {u"gpt-6.1-terra"_s, OpenAIEffort::High}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.choice.model.toStdString() + " " + toString(c.choice.effort).toStdString());
        EXPECT_EQ(c.choice.validated(), c.expected);
    }
    EXPECT_EQ(OpenAIChoice::defaultChoice(), (OpenAIChoice{u"gpt-6.1-terra"_s, OpenAIEffort::Low}));
}

TEST(OpenAIChoice, PricesOnlyTheNamedModelWithoutFallback)
{
    struct Case {
        QString model;
        CloudUsage usage;
        double dollars;
    };
    // Rates are per million tokens: 1,000 output tokens of astra cost 0.05 dollars, a rate of 50.
    // The last two counts add nothing, as luna's 9,000 and 9,000 show.
    const QList<Case> cases{
        {u"gpt-6.1-terra"_s, {1'000'000, 1'000'000, 0, 0}, 6.0},
        {u"gpt-6-astra"_s, {0, 1000, 0, 0}, 0.05},
        {u"gpt-6-luna"_s, {0, 0, 9'000, 9'000}, 0.0},
        {u"gpt-7"_s, {1'000'000, 1'000'000, 0, 0}, 0.0}, // validation would pick terra; pricing does not
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        EXPECT_NEAR((OpenAIChoice{c.model, OpenAIEffort::Low}.dollars(c.usage)), c.dollars, 1e-12);
    }
}

TEST(OpenAIChoice, DecodingNeedsBothKeysAndAKnownEffort)
{
    const auto decode = [](const char *json) {
        return OpenAIChoice::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
    };
    EXPECT_EQ(decode(R"({"model":"gpt-7","effort":"none"})"), (OpenAIChoice{u"gpt-7"_s, OpenAIEffort::None}));
    struct Bad {
        const char *json;
        const char *key;
    };
    for (const Bad &bad : {Bad{R"({"model":"gpt-6-luna"})", "effort"}, Bad{R"({"effort":"low"})", "model"},
                           Bad{R"({"model":"gpt-6-luna","effort":"minimal"})", "effort"}}) {
        SCOPED_TRACE(bad.json);
        try {
            (void)decode(bad.json);
            // Without this line a decode that wrongly succeeds would pass unnoticed, as the check
            // sits in the catch block.
            ADD_FAILURE() << "decoded";
        } catch (const JsonDecodeError &error) {
            EXPECT_EQ(error.keyPath(), QString::fromLatin1(bad.key));
        }
    }
    const OpenAIChoice choice{u"gpt-6-luna"_s, OpenAIEffort::High};
    EXPECT_EQ(OpenAIChoice::fromJson(choice.toJson()), choice);
    // Effort names match by exact case: "none" decodes above, "None" does not.
    EXPECT_EQ(openAIEffortFromString(u"None"_s), std::nullopt);
    EXPECT_EQ(OpenAICatalog::all().size(), 4);
    EXPECT_EQ(OpenAICatalog::model(u"gpt-6.1-sol"_s),
              (OpenAIModel{u"gpt-6.1-sol"_s, u"GPT-6.1 Sol"_s, 2.0, 10.0, false}));
}

} // namespace
