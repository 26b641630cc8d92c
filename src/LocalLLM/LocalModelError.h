#pragma once

#include "Base/Error.h"

namespace kolu {

// Errors of the on-device model code itself: reading a model folder,
// rendering prompts and running the network.
class LocalModelError : public Error {
public:
    enum class Kind { MissingChatTemplate, UnsupportedModel, BadConfig, MissingTensor, BadTensor, Unreadable };

    [[nodiscard]] static LocalModelError missingChatTemplate();
    [[nodiscard]] static LocalModelError unsupportedModel(const QString &modelType);
    [[nodiscard]] static LocalModelError badConfig(const QString &problem);
    [[nodiscard]] static LocalModelError missingTensor(const QString &name);
    [[nodiscard]] static LocalModelError badTensor(const QString &name, const QString &problem);
    [[nodiscard]] static LocalModelError unreadable(const QString &problem);

    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    LocalModelError(Kind kind, QString description);
    Kind m_kind;
};

} // namespace kolu
