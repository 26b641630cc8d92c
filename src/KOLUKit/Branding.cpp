/*
 * Supplies the fixed English texts shown around the application, including a tooltip that follows
 * its current condition. The tooltip looks at the startup phase first and consults the pipeline
 * state only once the phase is ready.
 */
#include "KOLUKit/Branding.h"

#include "KOLUKit/TalkKey.h"

#ifndef KOLU_ORGANIZATION_NAME
// This must be a string literal, because it is joined to the neighbouring literals at compile
// time.
#define KOLU_ORGANIZATION_NAME "the KOLU project"
#endif

namespace kolu {

QString BrandingCopy::tagline()
{
    return QStringLiteral("Ask anything out loud. KOLU answers and draws what it explains.");
}

QString BrandingCopy::aboutCredits()
{
    return QStringLiteral("KOLU listens while you hold fn or Right Ctrl, answers out loud and draws what it "
                          "explains. Its Listener and Speaker run on this computer. Its Thinker answers on this "
                          "computer too; in Cloud mode, your questions go online to be answered.\n\n"
                          "Part of " KOLU_ORGANIZATION_NAME ".");
}

QString BrandingCopy::tooltip(AppPhase phase, PipelineState state)
{
    switch (phase) {
    case AppPhase::Idle:
    case AppPhase::WarmingUp:
        return QStringLiteral("KOLU is getting ready");
    case AppPhase::NoModels:
        return QStringLiteral("KOLU needs setup");
    case AppPhase::Failed:
        return QStringLiteral("KOLU could not start");
    case AppPhase::Ready:
        break;
    }
    switch (state) {
    case PipelineState::Idle: {
        // Only the sentence's first letter: the key names keep their capitals.
        QString title = TalkKeyCopy::title();
        // Indexing the first character needs a non-empty title, hence the check.
        if (!title.isEmpty())
            title[0] = title[0].toLower();
        return QStringLiteral("KOLU: ") + title;
    }
    case PipelineState::Listening:
        return QStringLiteral("KOLU is listening");
    case PipelineState::Transcribing:
    case PipelineState::Thinking:
        return QStringLiteral("KOLU is thinking");
    case PipelineState::Speaking:
        return QStringLiteral("KOLU is speaking");
    }
    // Reached only by a state value outside the cases above, so the tooltip is never empty.
    return QStringLiteral("KOLU");
}

} // namespace kolu
