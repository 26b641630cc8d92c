/*
 * Wraps a BpeTokenizer so that callers see the general Tokenizer interface and, for a missing chat
 * template, the model code's own error. The loader reads the folder and hands the result to the
 * wrapper, which forwards each call and translates that one failure in applyChatTemplate().
 */
#include "LocalLLM/PackTokenizer.h"

#include "LocalLLM/BpeTokenizer.h"
#include "LocalLLM/LocalModelError.h"
#include "LocalLLM/TokenizerError.h"

namespace kolu {
namespace {

// Passes everything through to the pack's tokenizer unchanged.
class PackTokenizer final : public Tokenizer {
public:
    explicit PackTokenizer(std::shared_ptr<const BpeTokenizer> upstream) : m_upstream(std::move(upstream)) {}

    TokenIds encode(const QString &text, bool addSpecialTokens) const override
    {
        return m_upstream->encode(text, addSpecialTokens);
    }
    QString decode(const TokenIds &ids, bool skipSpecialTokens) const override
    {
        return m_upstream->decode(ids, skipSpecialTokens);
    }
    std::optional<int> tokenId(const QString &token) const override { return m_upstream->tokenId(token); }
    std::optional<QString> token(int id) const override { return m_upstream->token(id); }
    std::optional<QString> bosToken() const override { return m_upstream->bosToken(); }
    std::optional<QString> eosToken() const override { return m_upstream->eosToken(); }
    std::optional<QString> unknownToken() const override { return m_upstream->unknownToken(); }

    TokenIds applyChatTemplate(const QList<TemplateMessage> &messages, const std::optional<QList<QVariantMap>> &tools,
                               const std::optional<QVariantMap> &context) const override
    {
        // The one call that can't be forwarded as it is, since a missing template has to surface
        // as a LocalModelError.
        try {
            return m_upstream->applyChatTemplate(messages, tools, context);
        } catch (const TokenizerError &error) {
            if (error.kind() == TokenizerError::Kind::MissingChatTemplate)
                throw LocalModelError::missingChatTemplate();
            // A bare throw passes the original exception on with its full type and kind, so other
            // template failures still reach the caller as TokenizerError.
            throw;
        }
    }

private:
    // Dereferenced without a check in every method, so it must not be null.
    std::shared_ptr<const BpeTokenizer> m_upstream;
};

} // namespace

std::shared_ptr<const Tokenizer> PackTokenizerLoader::load(const QString &folder) const
{
    // Errors from reading the files leave here untranslated, because no wrapper exists yet.
    return std::make_shared<const PackTokenizer>(BpeTokenizer::load(folder, true));
}

} // namespace kolu
