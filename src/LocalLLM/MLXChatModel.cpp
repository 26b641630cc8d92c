/*
 * Keeps a loaded model with the processed system prompt of each answer format, and prepares the
 * cache a prompt is decoded from. load() reads the folder on a worker, publishes the model and
 * builds both prefixes; systemPrefixOf() returns a stored prefix or builds it, and promptState()
 * runs inside perform() to extend a copy of a cached state. All of them share one MLXChatState,
 * whose mutex is released before any model work. Without a loaded model, building a prefix throws
 * notLoaded.
 */
#include "LocalLLM/MLXChatModel.h"

#include "Concurrency/OnWorker.h"
#include "Local/PromptPrefix.h"
#include "LocalLLM/MLXChatState.h"
#include "LocalLLM/PackTokenizer.h"
#include "Models/SystemPrompt.h"

namespace kolu {
namespace detail {

const QVariantMap &templateContext()
{
    // The prefix and the full prompt must be rendered with the same context, or their tokens could
    // differ and the cached prefix would not match the prompt's start.
    static const QVariantMap context{{QStringLiteral("enable_thinking"), false}};
    return context;
}

GenerateParameters parametersOf(const MLXChatState &state)
{
    GenerateParameters p;
    // Clamped while still 64 bits wide: -5 becomes 0, and 3000000000 becomes 2147483647 instead of
    // wrapping in the cast.
    p.maxTokens = int(std::clamp<qint64>(state.settings.maxTokens, 0, std::numeric_limits<int>::max()));
    p.prefillStep = 512;
    if (const auto *sampled = std::get_if<MLXChatModel::Sampled>(&state.sampling)) {
        p.temperature = sampled->temperature;
        p.topP = sampled->topP;
        p.topK = sampled->topK;
        p.seed = sampled->seed;
    } else {
        p.temperature = 0.0f;
        p.topP = 1.0f;
        p.topK = 0;
    }
    return p;
}

QString systemPromptOf(const MLXChatState &state, const ResponseFormat &format)
{
    return SystemPrompt::compose(state.persona, state.settings.systemPrompt, format);
}

// Extends the cache by all of tokens. prepare() returns what it left unprocessed, and forward()
// runs that rest only for its effect on the cache, so its output is dropped.
void prefill(const TokenIds &tokens, KVCache &cache, const Transformer &network, int window)
{
    if (tokens.empty())
        return;
    const TokenIds rest = network.prepare(tokens, cache, window);
    if (!rest.empty())
        (void)network.forward(rest, cache);
}

QCoro::Task<std::shared_ptr<const SystemPrefix>> systemPrefixOf(StatePtr state, ResponseFormat format)
{
    std::shared_ptr<LoadedModel> container;
    {
        std::lock_guard lock(state->mutex);
        if (const auto found = state->prefixes.value(format.id))
            co_return found;
        container = state->container;
    }
    if (!container)
        throw MLXChatError::notLoaded();
    // Read without the lock: persona, settings and sampling are set at construction and not
    // changed here afterwards.
    const QString systemPrompt = systemPromptOf(*state, format);
    const GenerateParameters parameters = parametersOf(*state);

    auto build = [container, systemPrompt, parameters]() -> std::shared_ptr<const SystemPrefix> {
        return container->perform([&](const LoadedModel::Parts &model) -> std::shared_ptr<const SystemPrefix> {
            // Both renderings end with the same invisible user turn, so the
            // system part is what the first has in front of the second.
            const TemplateMessage user{{QStringLiteral("role"), QStringLiteral("user")},
                                       {QStringLiteral("content"), QString(QChar(0x2063))}};
            const TemplateMessage system{{QStringLiteral("role"), QStringLiteral("system")},
                                         {QStringLiteral("content"), systemPrompt}};
            const TokenIds withSystem = model.tokenizer.applyChatTemplate({system, user}, std::nullopt, templateContext());
            const TokenIds userOnly = model.tokenizer.applyChatTemplate({user}, std::nullopt, templateContext());
            const auto tokens = PromptPrefix::systemPrefix(withSystem, userOnly);
            if (!tokens)
                return nullptr;
            KVCache cache = model.network.newCache();
            prefill(*tokens, cache, model.network, parameters.prefillStep);
            // The tokens are stored beside the cache because promptState() decides by them whether
            // the cache fits a prompt.
            return std::make_shared<const SystemPrefix>(SystemPrefix{*tokens, std::move(cache)});
        });
    };
    std::shared_ptr<const SystemPrefix> prefix = co_await onWorker(std::move(build));
    // A null prefix is not stored, so a template without a separable system part is tried again on
    // the next call. If two callers build the same prefix at once, the later insert replaces the
    // earlier.
    if (prefix) {
        std::lock_guard lock(state->mutex);
        state->prefixes.insert(format.id, prefix);
    }
    co_return prefix;
}

// Example: with 900 prompt tokens, 700 reused and a checkpoint at 880, tokens 700 to 879 are
// processed here, the snapshot covers 0 to 879, and 880 to 899 are left for decoding.
PromptState promptState(const LoadedModel::Parts &model, const TokenIds &prompt, const StatesBox &candidates,
                        const GenerateParameters &parameters, bool makeSnapshot)
{
    PromptState state;
    std::vector<PromptPrefix::Tokens> tokenLists;
    // The lists keep the order of the candidates, so the chosen index is valid for both.
    // Candidates must not be null.
    for (const auto &candidate : candidates.states)
        tokenLists.push_back(candidate->tokens);
    if (const auto chosen = PromptPrefix::longest(tokenLists, prompt)) {
        const SystemPrefix &from = *candidates.states[*chosen];
        state.cache = from.cache; // a copy: cached states never change
        state.reused = int(from.tokens.size());
    } else {
        state.cache = model.network.newCache();
    }

    std::size_t start = std::size_t(state.reused);
    if (makeSnapshot) {
        if (const auto turnStart = model.tokenizer.tokenId(QStringLiteral("<|im_start|>"))) {
            const auto checkpoint = PromptPrefix::checkpoint(prompt, *turnStart);
            // A checkpoint inside the reused part brings nothing new, and the cache is already
            // past it. Then no snapshot is made and the caller keeps the one it has.
            if (checkpoint && *checkpoint > std::size_t(state.reused)) {
                const TokenIds middle(prompt.begin() + state.reused, prompt.begin() + std::ptrdiff_t(*checkpoint));
                prefill(middle, state.cache, model.network, parameters.prefillStep);
                // The cache is copied now, before decoding adds the rest of the prompt and the
                // answer to it.
                state.snapshot = std::make_shared<const SystemPrefix>(
                    SystemPrefix{TokenIds(prompt.begin(), prompt.begin() + std::ptrdiff_t(*checkpoint)), state.cache});
                start = *checkpoint;
            }
        }
    }
    state.left.assign(prompt.begin() + std::ptrdiff_t(start), prompt.end());
    return state;
}

} // namespace detail

using detail::MLXChatState;
using detail::StatePtr;

namespace {

QCoro::Task<> loadModel(StatePtr state)
{
    {
        std::lock_guard lock(state->mutex);
        // An already loaded model also skips the warm-up below.
        if (state->container)
            co_return;
    }
    auto read = [folder = state->directory]() -> std::shared_ptr<LoadedModel> {
        // Whatever the configuration, weights or tokenizer report reaches the caller as the one
        // kind, unreadable, with the original text kept.
        try {
            return LoadedModel::load(folder, PackTokenizerLoader());
        } catch (const Error &error) {
            throw MLXChatError::unreadable(error.description());
        } catch (const std::exception &error) {
            throw MLXChatError::unreadable(QString::fromUtf8(error.what()));
        }
    };
    const std::shared_ptr<LoadedModel> model = co_await onWorker(std::move(read));
    {
        std::lock_guard lock(state->mutex);
        state->container = model;
        // Cleared under the same lock that publishes the model, so nobody can pair the new network
        // with states computed by an earlier one.
        state->prefixes.clear();
        state->conversations.clear();
    }
    // Processing both system prompts is the warm-up.
    (void)co_await detail::systemPrefixOf(state, ResponseFormat::spoken());
    (void)co_await detail::systemPrefixOf(state, ResponseFormat::sketch());
}

} // namespace

MLXChatModel::MLXChatModel(const ModelPack &pack, Persona persona, Sampling sampling)
{
    const ModelManifest &m = pack.manifest;
    // The directory is optional and is dereferenced below, so this check has to come first.
    if (m.kind != ModelKind::Llm || m.engine != engineName || !pack.directory)
        throw MLXChatError::notAnMLXPack(m.id);
    m_state = std::make_shared<MLXChatState>(m, *pack.directory, m.llm.value_or(LLMSettings{}), std::move(persona),
                                             std::move(sampling));
}

const ModelManifest &MLXChatModel::manifest() const
{
    return m_state->manifest;
}

QCoro::Task<> MLXChatModel::load()
{
    return loadModel(m_state);
}

QCoro::Task<> MLXChatModel::unload()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Running generations keep their own reference; the memory goes with the last one.
        m_state->container.reset();
        m_state->prefixes.clear();
        m_state->conversations.clear();
    }
    co_return;
}

QCoro::Task<> MLXChatModel::prepare(ResponseFormat format)
{
    (void)co_await detail::systemPrefixOf(m_state, std::move(format));
}

QCoro::Task<std::shared_ptr<const SystemPrefix>> MLXChatModel::systemPrefix(ResponseFormat format)
{
    return detail::systemPrefixOf(m_state, std::move(format));
}

std::optional<MLXChatRun> MLXChatModel::lastRun() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lastRun;
}

std::shared_ptr<const SystemPrefix> MLXChatModel::cachedPrefix(const QString &formatId) const
{
    std::lock_guard lock(m_state->mutex);
    // Gives null when nothing is stored; unlike systemPrefix() it never builds one.
    return m_state->prefixes.value(formatId);
}

std::shared_ptr<const SystemPrefix> MLXChatModel::cachedSnapshot(const QString &formatId) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->conversations.value(formatId);
}

bool MLXChatModel::isLoaded() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->container != nullptr;
}

} // namespace kolu
