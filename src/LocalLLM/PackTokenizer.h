#pragma once

#include "LocalLLM/Tokenizer.h"

namespace kolu {

// The tokenizer loader the on-device model uses: it reads the pack folder's
// own tokenizer files strictly and reports a missing chat template as
// LocalModelError::missingChatTemplate, the one error the model code knows
// for that case.
class PackTokenizerLoader final : public TokenizerLoader {
public:
    // Throws TokenizerError when the folder's files cannot be read.
    [[nodiscard]] std::shared_ptr<const Tokenizer> load(const QString &folder) const override;
};

} // namespace kolu
