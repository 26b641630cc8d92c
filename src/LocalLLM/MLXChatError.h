#pragma once

#include "Base/Error.h"

namespace kolu {

// Why the on-device Thinker cannot answer. Every case is spoken the same way.
class MLXChatError : public Error, public SpokenFailure {
public:
    enum class Kind { NotAnMLXPack, Unreadable, NotLoaded };

    [[nodiscard]] static MLXChatError notAnMLXPack(const QString &packId);
    [[nodiscard]] static MLXChatError unreadable(const QString &problem);
    [[nodiscard]] static MLXChatError notLoaded();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString spokenMessage() const override;

private:
    MLXChatError(Kind kind, QString description);
    Kind m_kind;
};

} // namespace kolu
