/*
 * Maps between an answer mode, its stored text and the Thinker pack that serves it. pack()
 * searches the catalog, action() turns its result into a select, a download or nothing, and mode()
 * goes the other way from a pack id.
 */
#include "KOLUKit/AnswerModes.h"

#include "KOLUKit/ModelSummary.h"

namespace kolu {

QString toString(AnswerMode mode)
{
    return mode == AnswerMode::Cloud ? QStringLiteral("cloud") : QStringLiteral("local");
}

std::optional<AnswerMode> answerModeFromString(const QString &raw)
{
    // Comparing with toString() keeps both directions in step; "Cloud" with a capital finds
    // nothing.
    for (AnswerMode mode : allAnswerModes())
        if (toString(mode) == raw)
            return mode;
    return std::nullopt;
}

const QList<AnswerMode> &allAnswerModes()
{
    static const QList<AnswerMode> modes{AnswerMode::Local, AnswerMode::Cloud};
    return modes;
}

QString name(AnswerMode mode)
{
    return mode == AnswerMode::Cloud ? QStringLiteral("Cloud") : QStringLiteral("On this computer");
}

std::optional<ModelPack> AnswerModes::pack(AnswerMode mode) const
{
    std::optional<ModelPack> found;
    // Cloud returns at its first match, while Local must see the whole list: priorities 5, 9, 9
    // give the second pack.
    for (const ModelPack &candidate : catalog.packsOf(ModelKind::Llm)) {
        const bool cloud = ModelSummary::isCloud(candidate);
        if (mode == AnswerMode::Cloud && cloud)
            return candidate;
        // Strictly higher, so the earlier pack keeps a tie.
        if (mode == AnswerMode::Local && !cloud
            && (!found || candidate.manifest.priority > found->manifest.priority))
            found = candidate;
    }
    return found;
}

AnswerModes::Action AnswerModes::action(AnswerMode mode, const std::optional<QString> &download) const
{
    if (const std::optional<ModelPack> found = pack(mode))
        return Action::select(found->id());
    // Reached only when no installed pack serves the mode, so an installed one wins over a
    // download.
    if (mode == AnswerMode::Local && download)
        return Action::download(*download);
    return Action::none();
}

std::optional<AnswerMode> AnswerModes::mode(const std::optional<QString> &selected) const
{
    if (!selected)
        return std::nullopt;
    // An id can outlive its pack, so an unknown one gives no mode instead of a default.
    const std::optional<ModelPack> found = catalog.pack(*selected);
    if (!found)
        return std::nullopt;
    return ModelSummary::placement(*found) == ModelSummary::Placement::Cloud ? AnswerMode::Cloud : AnswerMode::Local;
}

} // namespace kolu
