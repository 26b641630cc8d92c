#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// One message of a conversation sent to a Thinker. There is no system role: a
// system prompt never travels as a message, each Thinker composes its own.
struct ChatMessage {
    enum class Role { User, Assistant };

    Role role = Role::User;
    QString text;

    ChatMessage() = default;
    ChatMessage(Role r, QString t) : role(r), text(std::move(t)) {}

    bool operator==(const ChatMessage &) const = default;
};

// "user" / "assistant"; any other text (case-sensitive) gives no role.
[[nodiscard]] QString toString(ChatMessage::Role role);
[[nodiscard]] std::optional<ChatMessage::Role> roleFromString(const QString &raw);

using ChatMessages = QList<ChatMessage>;

} // namespace kolu
