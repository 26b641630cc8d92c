/*
 * Maps message roles to fixed lowercase words and back, so both functions must change together.
 */
#include "Engines/ChatMessage.h"

namespace kolu {

QString toString(ChatMessage::Role role)
{
    // Anything but User becomes "assistant".
    return role == ChatMessage::Role::User ? QStringLiteral("user") : QStringLiteral("assistant");
}

std::optional<ChatMessage::Role> roleFromString(const QString &raw)
{
    if (raw == u"user")
        return ChatMessage::Role::User;
    if (raw == u"assistant")
        return ChatMessage::Role::Assistant;
    return std::nullopt;
}

} // namespace kolu
