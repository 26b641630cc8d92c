/*
 * Builds the errors of the model code: each factory pairs a kind, for callers to branch on, with
 * the text that describes it, and the private constructor keeps the two together.
 */
#include "LocalLLM/LocalModelError.h"

namespace kolu {

LocalModelError::LocalModelError(Kind kind, QString description)
    : Error(std::move(description)), m_kind(kind)
{
}

LocalModelError LocalModelError::missingChatTemplate()
{
    return {Kind::MissingChatTemplate, QStringLiteral("The model has no chat template that can be rendered.")};
}

LocalModelError LocalModelError::unsupportedModel(const QString &modelType)
{
    return {Kind::UnsupportedModel, QStringLiteral("Unsupported model type \"%1\".").arg(modelType)};
}

LocalModelError LocalModelError::badConfig(const QString &problem)
{
    return {Kind::BadConfig, QStringLiteral("Bad config.json: %1").arg(problem)};
}

LocalModelError LocalModelError::missingTensor(const QString &name)
{
    return {Kind::MissingTensor, QStringLiteral("The weights have no tensor %1.").arg(name)};
}

LocalModelError LocalModelError::badTensor(const QString &name, const QString &problem)
{
    // The problem continues the sentence: "w" and "has no rows" give "The tensor w has no rows."
    return {Kind::BadTensor, QStringLiteral("The tensor %1 %2.").arg(name, problem)};
}

LocalModelError LocalModelError::unreadable(const QString &problem)
{
    // Unlike the other factories this adds nothing, so callers pass a whole sentence.
    return {Kind::Unreadable, problem};
}

} // namespace kolu
