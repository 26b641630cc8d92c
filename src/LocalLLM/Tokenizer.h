#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace kolu {

using TokenIds = std::vector<int>;
// One chat message for template rendering: "role" and "content" texts.
using TemplateMessage = QVariantMap;

// The tokenizer as the on-device model code sees it. Implementations must be
// safe to use from any thread once loaded.
class Tokenizer {
public:
    virtual ~Tokenizer() = default;

    [[nodiscard]] virtual TokenIds encode(const QString &text, bool addSpecialTokens) const = 0;
    [[nodiscard]] virtual QString decode(const TokenIds &ids, bool skipSpecialTokens) const = 0;
    [[nodiscard]] virtual std::optional<int> tokenId(const QString &token) const = 0;
    [[nodiscard]] virtual std::optional<QString> token(int id) const = 0;
    [[nodiscard]] virtual std::optional<QString> bosToken() const = 0;
    [[nodiscard]] virtual std::optional<QString> eosToken() const = 0;
    [[nodiscard]] virtual std::optional<QString> unknownToken() const = 0;
    // The prompt's token ids, with the generation prompt of the assistant's
    // turn at the end. Throws LocalModelError::missingChatTemplate when the
    // tokenizer has no template it can render.
    [[nodiscard]] virtual TokenIds applyChatTemplate(const QList<TemplateMessage> &messages,
                                                     const std::optional<QList<QVariantMap>> &tools,
                                                     const std::optional<QVariantMap> &context) const = 0;
};

// Builds the tokenizer of a model folder; throws when it cannot.
class TokenizerLoader {
public:
    virtual ~TokenizerLoader() = default;
    [[nodiscard]] virtual std::shared_ptr<const Tokenizer> load(const QString &folder) const = 0;
};

} // namespace kolu
