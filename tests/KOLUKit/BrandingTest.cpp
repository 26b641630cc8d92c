/*
 * Checks the wording that BrandingCopy gives for the tooltip, the about text and the tagline. The
 * tooltip goes by the app phase first, and the pipeline state counts only once the phase is Ready.
 * The first test therefore has one table for each side of that rule.
 */
#include "KOLUKit/Branding.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace kolu;

TEST(BrandingCopy, TooltipSaysWhatKoluIsDoing)
{
    // Each phase in the next table is tried with all five states, 4 * 5 = 20 combinations, so that
    // a state cannot leak into the text before the app is ready.
    constexpr std::array<PipelineState, 5> states{PipelineState::Idle, PipelineState::Listening,
                                                   PipelineState::Transcribing, PipelineState::Thinking,
                                                   PipelineState::Speaking};
    const struct {
        AppPhase phase;
        QString anyState;
    } notReady[]{
        {AppPhase::Idle, "KOLU is getting ready"},
        {AppPhase::WarmingUp, "KOLU is getting ready"},
        {AppPhase::NoModels, "KOLU needs setup"},
        {AppPhase::Failed, "KOLU could not start"},
    };
    for (const auto &c : notReady) {
        for (PipelineState state : states)
            EXPECT_EQ(BrandingCopy::tooltip(c.phase, state), c.anyState) << int(c.phase) << ", " << int(state);
    }

    // Transcribing and Thinking share a text, so five states give four different tooltips.
    const struct {
        PipelineState state;
        QString expected;
    } ready[]{
        {PipelineState::Idle, "KOLU: hold fn or Right Ctrl to talk"},
        {PipelineState::Listening, "KOLU is listening"},
        {PipelineState::Transcribing, "KOLU is thinking"},
        {PipelineState::Thinking, "KOLU is thinking"},
        {PipelineState::Speaking, "KOLU is speaking"},
    };
    for (const auto &c : ready)
        EXPECT_EQ(BrandingCopy::tooltip(AppPhase::Ready, c.state), c.expected) << int(c.state);
}

TEST(BrandingCopy, AboutTextIsTwoParagraphs)
{
    const QStringList paragraphs = BrandingCopy::aboutCredits().split(QStringLiteral("\n\n"));
    // An ASSERT, because the checks below index both paragraphs and must not run when one is
    // lacking.
    ASSERT_EQ(paragraphs.size(), 2);
    EXPECT_EQ(paragraphs[0],
              "KOLU listens while you hold fn or Right Ctrl, answers out loud and draws what it explains. "
              "Its Listener and Speaker run on this computer. Its Thinker answers on this computer too; "
              "in Cloud mode, your questions go online to be answered.");
    // The second names the publisher, which the build chooses.
    EXPECT_TRUE(paragraphs[1].startsWith("Part of ")) << paragraphs[1].toStdString();
    EXPECT_TRUE(paragraphs[1].endsWith('.')) << paragraphs[1].toStdString();
    // "Part of ." has 9 characters, so anything longer has a name between the fixed words and the
    // full stop.
    EXPECT_GT(paragraphs[1].size(), QString("Part of .").size());
    // The split looks for double line breaks only, so a single one inside the paragraph has to be
    // ruled out separately.
    EXPECT_FALSE(paragraphs[1].contains('\n'));
}

TEST(BrandingCopy, TaglineAndTextsNameNoMacPlace)
{
    EXPECT_EQ(BrandingCopy::tagline(), "Ask anything out loud. KOLU answers and draws what it explains.");
    // The Ready and Idle tooltip is included because it is the one that names keys.
    for (const QString &text : {BrandingCopy::tagline(), BrandingCopy::aboutCredits(),
                                BrandingCopy::tooltip(AppPhase::Ready, PipelineState::Idle)})
        EXPECT_FALSE(text.contains("Mac")) << text.toStdString();
}
