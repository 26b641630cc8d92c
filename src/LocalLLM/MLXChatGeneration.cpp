/*
 * Answers a chat from the loaded model on a worker. stream() returns at once and posts answer(),
 * which forwards the pieces, records the run and closes the stream; generate() awaits the same
 * generateAnswer() directly and leaves lastRun alone. generateAnswer() gathers cached states, has
 * promptState() continue from one that fits, decodes the rest and keeps the new snapshot for the
 * next question. The state's mutex is held for short reads and writes, never across a co_await.
 */
#include "LocalLLM/MLXChatModel.h"

#include "Concurrency/EventLoop.h"
#include "Concurrency/OnWorker.h"
#include "LocalLLM/DecodingLoop.h"
#include "LocalLLM/MLXChatState.h"
#include "LocalLLM/TokenIterator.h"

namespace kolu {

using detail::StatePtr;

namespace {

struct GenerationOutcome {
    MLXChatRun run;
    std::shared_ptr<const SystemPrefix> snapshot;
};

QList<TemplateMessage> templateMessages(const QString &systemPrompt, const ChatMessages &messages)
{
    QList<TemplateMessage> list{{{QStringLiteral("role"), QStringLiteral("system")},
                                 {QStringLiteral("content"), systemPrompt}}};
    for (const ChatMessage &m : messages)
        list.append({{QStringLiteral("role"), toString(m.role)}, {QStringLiteral("content"), m.text}});
    return list;
}

QCoro::Task<MLXChatRun> generateAnswer(StatePtr state, ChatMessages messages, ResponseFormat format, bool useCache,
                                       MLXChatModel::Emit deliver, std::stop_token stop)
{
    std::shared_ptr<LoadedModel> container;
    {
        std::lock_guard lock(state->mutex);
        // This reference keeps the model alive to the end of the answer, even if unload() drops
        // the shared one meanwhile.
        container = state->container;
    }
    if (!container)
        throw MLXChatError::notLoaded();
    const QString systemPrompt = detail::systemPromptOf(*state, format);

    StatesBox candidates;
    if (useCache) {
        // A missing prefix is built here, in a perform() of its own. It must be done before the
        // perform() below, since the model's lock cannot be taken twice by one thread.
        if (auto prefix = co_await detail::systemPrefixOf(state, format))
            candidates.states.push_back(std::move(prefix));
        std::lock_guard lock(state->mutex);
        if (auto snapshot = state->conversations.value(format.id))
            candidates.states.push_back(std::move(snapshot));
    }
    const QList<TemplateMessage> chat = templateMessages(systemPrompt, messages);
    const GenerateParameters parameters = detail::parametersOf(*state);
    // Taken before the work is queued, so times measured from here include waiting for the model
    // and processing the prompt.
    const auto start = std::chrono::steady_clock::now();

    auto work = [container, chat, candidates, parameters, useCache, deliver, stop, start]() {
        return container->perform([&](const LoadedModel::Parts &model) {
            // The whole conversation is rendered every time; what can be reused is found by
            // comparing tokens, not messages.
            const TokenIds prompt = model.tokenizer.applyChatTemplate(chat, std::nullopt, detail::templateContext());
            detail::PromptState prepared = detail::promptState(model, prompt, candidates, parameters, useCache);
            const std::unordered_set<int> stops = DecodingLoop::stopTokens(model.config, model.tokenizer);
            TokenIterator tokens(prepared.left, model.network, prepared.cache, parameters);
            GenerationOutcome outcome;
            outcome.run =
                DecodingLoop::run([&tokens] { return tokens.next(); }, model.tokenizer, stops, stop, start, deliver);
            // Counts what promptState() processed for the snapshot too: with 900 prompt tokens and
            // 700 reused this is 200, even if only 20 were left for the iterator.
            outcome.run.promptTokens = int(prompt.size()) - prepared.reused;
            outcome.run.reusedTokens = prepared.reused;
            outcome.snapshot = std::move(prepared.snapshot);
            return outcome;
        });
    };
    GenerationOutcome outcome = co_await onWorker(std::move(work));
    // A cancelled answer still leaves its snapshot: it was complete before decoding began.
    if (outcome.snapshot) {
        std::lock_guard lock(state->mutex);
        state->conversations.insert(format.id, outcome.snapshot);
    }
    co_return outcome.run;
}

// Ends the stream whatever happens, so that no reader waits forever.
QCoro::Task<> answer(StatePtr state, ChatMessages messages, ResponseFormat format,
                     AsyncStream<QString>::Continuation out)
{
    try {
        auto deliver = [out](const QString &piece) { out.yield(piece); };
        const MLXChatRun run = co_await generateAnswer(state, std::move(messages), std::move(format), true,
                                                       std::move(deliver), out.stopToken());
        {
            std::lock_guard lock(state->mutex);
            // Set before finish(), so a reader that sees the stream end finds this run's
            // statistics. A cancelled run that returns normally is recorded as well; one that
            // throws leaves the previous run in place.
            state->lastRun = run;
        }
        out.finish();
    } catch (...) {
        out.fail(std::current_exception());
    }
}

} // namespace

AsyncStream<QString> MLXChatModel::stream(ChatMessages messages)
{
    return stream(std::move(messages), ResponseFormat::spoken());
}

AsyncStream<QString> MLXChatModel::stream(ChatMessages messages, ResponseFormat format)
{
    auto [text, out] = AsyncStream<QString>::create();
    // Posting lets the caller have the stream before any work starts. answer() takes its arguments
    // by value because its coroutine outlives this lambda.
    postToCurrentThread([state = m_state, messages = std::move(messages), format = std::move(format),
                         out = out]() mutable { answer(std::move(state), std::move(messages), std::move(format), out); });
    return std::move(text);
}

QCoro::Task<MLXChatRun> MLXChatModel::generate(ChatMessages messages, ResponseFormat format, bool useCache, Emit deliver,
                                              std::stop_token stop)
{
    return generateAnswer(m_state, std::move(messages), std::move(format), useCache, std::move(deliver), std::move(stop));
}

} // namespace kolu
