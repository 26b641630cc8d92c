#pragma once

#include "LocalLLM/Tokenizer.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace kolu {

namespace detail {
struct BpeTables;
}

// A byte-level BPE tokenizer read from a model folder's tokenizer.json and
// tokenizer_config.json (the Hugging Face formats), with the chat template
// rendered by family. Immutable once built, so any thread may use it.
class BpeTokenizer {
public:
    // Throws TokenizerError. Strict mode refuses every setting it cannot
    // reproduce exactly (another model type, byte fallback, unknown
    // normalizers, pre-tokenizers or decoders) instead of guessing.
    [[nodiscard]] static std::shared_ptr<const BpeTokenizer> load(const QString &folder, bool strict);
    // The same from the files' bytes; an empty config is no config.
    [[nodiscard]] static std::shared_ptr<const BpeTokenizer> fromJson(const QByteArray &tokenizerJson,
                                                                     const QByteArray &configJson, bool strict,
                                                                     const QString &chatTemplateFile = {});

    [[nodiscard]] TokenIds encode(const QString &text, bool addSpecialTokens) const;
    // Invalid UTF-8 in the tokens' bytes becomes U+FFFD.
    [[nodiscard]] QString decode(const TokenIds &ids, bool skipSpecialTokens) const;
    // The vocabulary's own spelling of a token (byte-level form, "Ġthe").
    [[nodiscard]] std::optional<int> tokenId(const QString &token) const;
    [[nodiscard]] std::optional<QString> token(int id) const;
    [[nodiscard]] std::optional<QString> bosToken() const;
    [[nodiscard]] std::optional<QString> eosToken() const;
    [[nodiscard]] std::optional<QString> unknownToken() const;
    // Throws TokenizerError: MissingChatTemplate without a template of a
    // known family, TemplateFailure for messages it cannot render.
    [[nodiscard]] TokenIds applyChatTemplate(const QList<TemplateMessage> &messages,
                                             const std::optional<QList<QVariantMap>> &tools,
                                             const std::optional<QVariantMap> &context) const;

    explicit BpeTokenizer(std::shared_ptr<const detail::BpeTables> tables);

private:
    std::shared_ptr<const detail::BpeTables> m_tables;
};

} // namespace kolu
