#pragma once

#include "Base/Error.h"

namespace kolu {

// Errors of the pack's tokenizer files and their chat template.
class TokenizerError : public Error {
public:
    enum class Kind { Unreadable, Unsupported, MissingChatTemplate, TemplateFailure };

    TokenizerError(Kind kind, QString description) : Error(std::move(description)), m_kind(kind) {}

    [[nodiscard]] static TokenizerError missingChatTemplate()
    {
        return {Kind::MissingChatTemplate, QStringLiteral("The tokenizer has no chat template.")};
    }

    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace kolu
