/*
 * Builds the errors of the on-device chat, each a kind with a detailed description, while the
 * spoken message is one sentence for every kind.
 */
#include "LocalLLM/MLXChatError.h"

namespace kolu {

MLXChatError::MLXChatError(Kind kind, QString description)
    : Error(std::move(description)), m_kind(kind)
{
}

MLXChatError MLXChatError::notAnMLXPack(const QString &packId)
{
    return {Kind::NotAnMLXPack, QStringLiteral("Pack ") + packId
                                    + QStringLiteral(" is not an on-device (mlx) language model pack.")};
}

MLXChatError MLXChatError::unreadable(const QString &problem)
{
    // The detail after the colon is the text of the error that loadModel() caught while reading
    // the folder.
    return {Kind::Unreadable, QStringLiteral("The on-device model could not be loaded: ") + problem};
}

MLXChatError MLXChatError::notLoaded()
{
    return {Kind::NotLoaded, QStringLiteral("The on-device model is not loaded.")};
}

QString MLXChatError::spokenMessage() const
{
    return QStringLiteral("My offline model could not start.");
}

} // namespace kolu
