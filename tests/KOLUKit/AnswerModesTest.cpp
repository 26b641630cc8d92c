/*
 * Checks which installed pack answers in each answer mode, what choosing a mode leads to, and the
 * words shown for a pack. The helpers build packs and catalogs in memory, so these tests need no
 * model files on disk. A test hands such a catalog to AnswerModes, or a single pack to
 * ModelSummary, and compares the plain values that come back. The larger tests walk a table and
 * stream the row's label or input into the expectation, so a failure names its row.
 */
#include "KOLUKit/AnswerModes.h"
#include "KOLUKit/ModelSummary.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Without a displayName the id doubles as the name, so tests that don't look at names can leave it
// out.
ModelPack packOf(const QString &id, ModelKind kind, const QString &engine, qint64 priority = 0,
                 const QString &displayName = {}, qint64 memoryMB = 0)
{
    return ModelPack(ModelManifest::make(id, kind, displayName.isEmpty() ? id : displayName, engine, priority, 8,
                                         memoryMB));
}

ModelPack thinker(const QString &id, const QString &engine, qint64 priority = 0)
{
    return packOf(id, ModelKind::Llm, engine, priority);
}

// Keeps the packs in the order given. The cases for ties and for the first cloud pack depend on
// that order.
ModelCatalog catalogOf(QList<ModelPack> packs)
{
    return ModelCatalog{std::move(packs), {}};
}

// Reduces a lookup to an id, so a missing pack compares as nullopt and a failure concerns a short
// string instead of a whole pack.
std::optional<QString> idOf(const std::optional<ModelPack> &pack)
{
    return pack ? std::optional<QString>(pack->id()) : std::nullopt;
}

} // namespace

TEST(AnswerMode, TextFormsAndNamesInListingOrder)
{
    EXPECT_EQ(allAnswerModes(), (QList<AnswerMode>{AnswerMode::Local, AnswerMode::Cloud}));
    EXPECT_EQ(toString(AnswerMode::Local), u"local"_s);
    EXPECT_EQ(toString(AnswerMode::Cloud), u"cloud"_s);
    // Each listed mode must survive the trip to text and back.
    for (AnswerMode mode : allAnswerModes())
        EXPECT_EQ(answerModeFromString(toString(mode)), mode);
    // Parsing is case sensitive: "Cloud" is the name shown to the user, "cloud" the text form, and
    // only the latter is read back.
    EXPECT_EQ(answerModeFromString(u"Cloud"_s), std::nullopt);
    EXPECT_EQ(name(AnswerMode::Local), u"On this computer"_s);
    EXPECT_EQ(name(AnswerMode::Cloud), u"Cloud"_s);
}

TEST(AnswerModes, PackServingEachMode)
{
    // Even a priority of 99 must not let a speech pack serve a mode.
    const ModelPack speech = packOf(u"ears"_s, ModelKind::Stt, u"pocketsphinx"_s, 99);
    // The two modes choose by different rules. Local takes the highest priority and, on a tie, the
    // earlier pack. Cloud takes the first cloud pack in the catalog, so c1 with priority 1 beats
    // c2 with 50. A Thinker whose engine is not recognised as a cloud engine counts as local,
    // which is why "Anthropic" with a capital letter lands there.
    const struct Case {
        const char *what;
        QList<ModelPack> packs;
        std::optional<QString> local;
        std::optional<QString> cloud;
    } cases[] = {
        {"no Thinker at all", {speech}, std::nullopt, std::nullopt},
        {"the higher priority wins", {thinker(u"low"_s, u"mlx"_s, 5), thinker(u"high"_s, u"mlx"_s, 9)}, u"high"_s,
         std::nullopt},
        {"the earlier wins a tie", {thinker(u"first"_s, u"mlx"_s, 5), thinker(u"second"_s, u"mlx"_s, 5)}, u"first"_s,
         std::nullopt},
        {"cloud and local apart, whatever their priorities",
         {thinker(u"cloudy"_s, u"anthropic"_s, 100), thinker(u"here"_s, u"mlx"_s, 1)}, u"here"_s, u"cloudy"_s},
        {"the first cloud pack, not the best",
         {thinker(u"c1"_s, u"gemini"_s, 1), thinker(u"c2"_s, u"openai"_s, 50)}, std::nullopt, u"c1"_s},
        {"engine names compare exactly", {thinker(u"odd"_s, u"Anthropic"_s, 3)}, u"odd"_s, std::nullopt},
        {"a cloud engine of another kind serves no mode", {packOf(u"x"_s, ModelKind::Stt, u"openai"_s)},
         std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        const AnswerModes modes{catalogOf(c.packs)};
        EXPECT_EQ(idOf(modes.pack(AnswerMode::Local)), c.local) << c.what;
        EXPECT_EQ(idOf(modes.pack(AnswerMode::Cloud)), c.cloud) << c.what;
        // Availability must agree with the lookup: a mode is available exactly when a pack serves
        // it.
        EXPECT_EQ(modes.isAvailable(AnswerMode::Local), c.local.has_value()) << c.what;
        EXPECT_EQ(modes.isAvailable(AnswerMode::Cloud), c.cloud.has_value()) << c.what;
    }
}

TEST(AnswerModes, ChoosingAModeSelectsDownloadsOrDoesNothing)
{
    using Action = AnswerModes::Action;
    // Empty of Thinkers, not of packs: the speech pack must not make a mode look served.
    const AnswerModes empty{catalogOf({packOf(u"ears"_s, ModelKind::Stt, u"pocketsphinx"_s)})};
    const AnswerModes both{catalogOf({thinker(u"cloudy"_s, u"anthropic"_s), thinker(u"here"_s, u"mlx"_s)})};
    // The rows hold references, so both AnswerModes objects have to outlive the table. The
    // download is the id of a pack that could be fetched. It matters only for the local mode, and
    // only while no local pack is installed.
    const struct Case {
        const char *what;
        const AnswerModes &modes;
        AnswerMode mode;
        std::optional<QString> download;
        Action expected;
    } cases[] = {
        {"local, nothing installed, nothing to download", empty, AnswerMode::Local, std::nullopt, Action::none()},
        {"local, nothing installed, a download", empty, AnswerMode::Local, u"qwen"_s, Action::download(u"qwen"_s)},
        {"cloud is never downloaded", empty, AnswerMode::Cloud, u"qwen"_s, Action::none()},
        {"cloud, nothing to download", empty, AnswerMode::Cloud, std::nullopt, Action::none()},
        {"an installed local pack wins over the download", both, AnswerMode::Local, u"qwen"_s,
         Action::select(u"here"_s)},
        {"an installed cloud pack", both, AnswerMode::Cloud, std::nullopt, Action::select(u"cloudy"_s)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.modes.action(c.mode, c.download), c.expected) << c.what;
}

TEST(AnswerModes, ModeOfTheSelectedPack)
{
    // The speech pack is in the catalog to show that this lookup, unlike pack(), does not ask for
    // a Thinker.
    const AnswerModes modes{catalogOf({thinker(u"cloudy"_s, u"anthropic"_s), thinker(u"here"_s, u"mlx"_s),
                                       packOf(u"ears"_s, ModelKind::Stt, u"pocketsphinx"_s)})};
    EXPECT_EQ(modes.mode(u"cloudy"_s), AnswerMode::Cloud);
    EXPECT_EQ(modes.mode(u"here"_s), AnswerMode::Local);
    EXPECT_EQ(modes.mode(u"ears"_s), AnswerMode::Local); // any installed pack counts
    EXPECT_EQ(modes.mode(u"gone"_s), std::nullopt);
    // Ids compare exactly, so a different capital is as unknown as a pack that is gone.
    EXPECT_EQ(modes.mode(u"Cloudy"_s), std::nullopt);
    EXPECT_EQ(modes.mode(std::nullopt), std::nullopt);
}

TEST(ModelSummary, RolesAndPlacement)
{
    EXPECT_EQ(ModelSummary::role(ModelKind::Llm), u"Thinker"_s);
    EXPECT_EQ(ModelSummary::role(ModelKind::Stt), u"Listener"_s);
    EXPECT_EQ(ModelSummary::role(ModelKind::Tts), u"Speaker"_s);
    EXPECT_EQ(ModelSummary::placement(thinker(u"a"_s, u"openai"_s)), ModelSummary::Placement::Cloud);
    // The engine alone decides the placement, so a Speaker on a cloud engine runs in the cloud
    // just as a Thinker does.
    EXPECT_EQ(ModelSummary::placement(packOf(u"b"_s, ModelKind::Tts, u"gemini"_s)), ModelSummary::Placement::Cloud);
    EXPECT_EQ(ModelSummary::placement(thinker(u"c"_s, u"mlx"_s)), ModelSummary::Placement::OnThisMac);
    // The trailing space keeps the engine from matching a cloud name, and whatever doesn't match
    // counts as local.
    EXPECT_EQ(ModelSummary::placement(thinker(u"d"_s, u"anthropic "_s)), ModelSummary::Placement::OnThisMac);
}

TEST(ModelSummary, NamesDropTheProductPrefixAndNameTheListenersLanguage)
{
    // The prefix is "KOLU" with its space, in that exact case, and it stays when nothing would be
    // left after it. For a Listener the rest is then read as a language: "KOLU Listening,
    // Français" becomes "Listening, Français" and then "Français", while a bare "Listening" means
    // English. Without the comma, or for another kind, the text stays as it is.
    const struct Case {
        ModelKind kind;
        QString displayName;
        QString expected;
    } cases[] = {
        {ModelKind::Llm, u"KOLU Brain"_s, u"Brain"_s},
        {ModelKind::Llm, u"KOLU "_s, u"KOLU "_s},
        {ModelKind::Llm, u"KOLUX Brain"_s, u"KOLUX Brain"_s},
        {ModelKind::Llm, u"kolu Brain"_s, u"kolu Brain"_s},
        {ModelKind::Stt, u"KOLU Listening"_s, u"English"_s},
        {ModelKind::Stt, u"Listening"_s, u"English"_s},
        {ModelKind::Stt, u"Listening, Deutsch"_s, u"Deutsch"_s},
        {ModelKind::Stt, u"KOLU Listening, Français"_s, u"Français"_s},
        {ModelKind::Stt, u"Listening Deutsch"_s, u"Listening Deutsch"_s},
        {ModelKind::Tts, u"Listening"_s, u"Listening"_s},
        {ModelKind::Tts, u"Listening, Deutsch"_s, u"Listening, Deutsch"_s},
        {ModelKind::Llm, u"Listening"_s, u"Listening"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ModelSummary::name(packOf(u"p"_s, c.kind, u"mlx"_s, 0, c.displayName)), c.expected)
            << c.displayName.toStdString() << " as " << toString(c.kind).toStdString();
}

TEST(ModelSummary, DetailSaysWhereItRunsAndTheMemoryInDecimalGigabytes)
{
    const QString before = u"Runs privately on this computer and works offline. Uses about "_s;
    const QString after = u" GB of memory while loaded."_s;
    // Megabytes are divided by 1000, not 1024, and shown with one decimal: 1960 gives 1.96 and so
    // "2.0", 1024 gives "1.0". Zero is still printed as a figure.
    const struct Case {
        qint64 megabytes;
        QString figure;
    } cases[] = {{2400, u"2.4"_s}, {900, u"0.9"_s}, {12000, u"12.0"_s}, {0, u"0.0"_s}, {1024, u"1.0"_s},
                 {1960, u"2.0"_s}};
    for (const Case &c : cases)
        EXPECT_EQ(ModelSummary::detail(packOf(u"p"_s, ModelKind::Llm, u"mlx"_s, 0, {}, c.megabytes)),
                  before + c.figure + after)
            << c.megabytes;
    // The pack states 2400 MB, yet a cloud pack's sentence leaves memory out.
    EXPECT_EQ(ModelSummary::detail(packOf(u"p"_s, ModelKind::Llm, u"anthropic"_s, 0, {}, 2400)),
              u"Answers from the cloud, quick and best at drawing. Needs an internet connection."_s);
}
