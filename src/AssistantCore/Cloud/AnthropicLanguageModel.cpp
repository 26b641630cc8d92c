/*
 * Answers a chat as a stream of text through AnthropicClient and keeps account of what the answers
 * cost. stream() posts the work to the session's thread, where answer builds the request, passes
 * text on as it arrives and notes how the request ended. Usage and price are added to the shared
 * state before the text stream closes, so a consumer that has seen the end finds its answer in the
 * statistics. Running answers share that state with the model, and a mutex guards the part that
 * changes.
 */
#include "Cloud/AnthropicLanguageModel.h"

#include "Cloud/AnthropicClient.h"
#include "Cloud/AnthropicError.h"
#include "Cloud/AnthropicRequest.h"
#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"
#include "Models/SystemPrompt.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QThread>

#include <mutex>

using namespace Qt::StringLiterals;

namespace kolu {
namespace {

// Refuses every cookie, so the cloud session keeps none and sends none.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// The latest progress the client reported for one answer.
class Progress {
public:
    // Each report replaces the one before it, so value() gives the latest totals and not a sum. It
    // is empty until the first report.
    void set(const InferenceProgress &progress)
    {
        std::lock_guard lock(m_mutex);
        m_value = progress;
    }
    [[nodiscard]] std::optional<InferenceProgress> value() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<InferenceProgress> m_value;
};

} // namespace

namespace detail {

// Shared by the model and its running answers. The const members are set once and read without the
// lock; the statistics are touched only while holding the mutex.
struct AnthropicModelState {
    AnthropicModelState(ModelManifest m, LLMSettings s, CloudChoice pack, AnthropicLanguageModel::ChoiceProvider c,
                        Persona p, AnthropicClient cl, double timeout, QThread *t)
        : manifest(std::move(m))
        , settings(std::move(s))
        , packChoice(std::move(pack))
        , choice(std::move(c))
        , persona(std::move(p))
        , client(std::move(cl))
        , requestTimeout(timeout)
        , thread(t)
    {
    }

    const ModelManifest manifest;
    const LLMSettings settings;
    const CloudChoice packChoice;
    const AnthropicLanguageModel::ChoiceProvider choice;
    const Persona persona;
    const AnthropicClient client;
    const double requestTimeout;
    // A QPointer turns null when the thread object is destroyed, where a plain pointer would
    // dangle.
    const QPointer<QThread> thread; // the session's: answers run there

    mutable std::mutex mutex; // guards the statistics below
    std::optional<CloudUsage> lastUsage;
    CloudSpend spent;
    std::optional<double> lastCost;
    std::optional<CloudChoice> lastChoice;

    // Adds one answer to the account. The price is worked out before locking, so the lock covers
    // only the writes. After answers of 0.01 and 0.02 dollars, spent holds 2 requests and 0.03
    // dollars, while lastCost is 0.02. "Last" means counted last, which need not be the answer
    // started last when several run at once.
    void count(const CloudUsage &usage, const std::optional<QList<CloudIteration>> &iterations,
               const CloudChoice &validChoice)
    {
        const double price = AnthropicPricing::dollars(usage, iterations, validChoice);
        std::lock_guard lock(mutex);
        lastUsage = usage;
        lastCost = price;
        lastChoice = validChoice;
        spent.requests += 1;
        spent.dollars += price;
    }
};

} // namespace detail

namespace {

using TextOut = AsyncStream<QString>::Continuation;
using State = std::shared_ptr<detail::AnthropicModelState>;

QCoro::Task<> answer(State state, ChatMessages messages, ResponseFormat format, TextOut out)
{
    const std::stop_token token = out.stopToken();
    const ChatMessages conversation = AnthropicRequest::normalized(messages);
    // With no user message at the end there is nothing to answer: the stream ends without text or
    // error, and nothing is sent or counted.
    if (conversation.isEmpty() || conversation.last().role != ChatMessage::Role::User) {
        out.finish();
        co_return;
    }

    // The provider is asked anew for each answer, so a changed setting applies from the next one.
    // The result is kept for the pricing below, so a change in the middle of an answer does not
    // price it for another model.
    const CloudChoice choice = state->choice().answering(format).validated();
    // Shared with the callback, which moves into the client along with the request and may outlive
    // this frame.
    const auto progress = std::make_shared<Progress>();
    InferenceRequest request;
    request.system = SystemPrompt::compose(state->persona, state->settings.systemPrompt, format);
    request.messages = conversation;
    request.configuration = {choice, state->settings.maxTokens, state->requestTimeout};
    request.purpose = format.id;
    request.onProgress = [progress](const InferenceProgress &value) { progress->set(value); };

    AsyncStream<InferenceEvent> events = state->client.stream(std::move(request));
    // completed and kept hold the response of a finished or a failed request, and progress stands
    // in when there is neither. outcome is the error the text stream will end with, null for
    // success.
    std::optional<InferenceResponse> completed;
    std::optional<InferenceFailure> kept;
    std::exception_ptr outcome;
    bool missingKey = false;
    try {
        while (const std::optional<InferenceEvent> event = co_await events.next(token)) {
            // Text goes out at once and cannot be taken back, so a consumer may receive part of an
            // answer and then an error.
            if (const QString *piece = event->textPiece())
                out.yield(*piece);
            else if (const InferenceResponse *response = event->completedResponse())
                completed = *response;
        }
        // The client ends its stream without an error when a request is cancelled, so the loop can
        // end normally and only the token tells. Testing it first keeps a stop from being reported
        // as a missing completion.
        checkCancelled(token);
        if (!completed)
            outcome = std::make_exception_ptr(AnthropicError(AnthropicError::Kind::UnexpectedResponse));
    } catch (const InferenceFailure &failure) {
        if (failure.error().kind() == AnthropicError::Kind::NoKey) {
            missingKey = true;
        } else {
            // The failure is kept for its partial usage, while the consumer receives only the
            // plain AnthropicError inside it.
            kept = failure;
            outcome = std::make_exception_ptr(failure.error());
        }
    } catch (...) {
        // A requested stop decides the outcome whatever was thrown; other errors are mapped to a
        // kind.
        outcome = token.stop_requested() ? std::make_exception_ptr(CancellationError())
                                         : AnthropicError::mapping(std::current_exception());
    }
    // A cancelled answer stops its request now, not when the frame goes.
    events.cancel();

    if (missingKey) {
        // Nothing was sent, so nothing is counted.
        out.fail(AnthropicError(AnthropicError::Kind::NoKey));
        co_return;
    }
    // Takes the fullest source there is. Broken-off answers are counted too, from the partial
    // response or, for a cancelled one, from the last progress report. Progress carries no
    // iterations, so none are passed. A response that completed just before a stop still counts in
    // full.
    if (completed)
        state->count(completed->usage, completed->iterations, choice);
    else if (kept)
        state->count(kept->partial().usage, kept->partial().iterations, choice);
    else
        state->count(progress->value().value_or(InferenceProgress()).usage, std::nullopt, choice);

    if (outcome)
        out.fail(outcome);
    else
        out.finish();
}

// Ends the stream whatever happens inside, so that no consumer waits forever.
QCoro::Task<> answerGuarded(State state, ChatMessages messages, ResponseFormat format, TextOut out)
{
    try {
        co_await answer(std::move(state), std::move(messages), std::move(format), out);
    } catch (...) {
        // Mapping here too means that an unexpected exception reaches the consumer as an
        // AnthropicError or a cancellation, not as a foreign type.
        out.fail(AnthropicError::mapping(std::current_exception()));
    }
    out.finish();
}

} // namespace

AnthropicLanguageModel::PackError::PackError(Kind kind, QString packId)
    : CloudPackError(std::move(packId), u"a cloud"_s)
    , m_kind(kind)
{
}

AnthropicLanguageModel::PackError AnthropicLanguageModel::PackError::notACloudPack(const QString &packId)
{
    return {Kind::NotACloudPack, packId};
}

std::shared_ptr<QNetworkAccessManager> AnthropicLanguageModel::makeSession()
{
    // The manager belongs to the thread that calls this, and answers later run there, so that
    // thread needs a running event loop.
    auto session = std::make_shared<QNetworkAccessManager>();
    session->setCookieJar(new NoCookieJar); // the session owns it
    session->setCache(nullptr);
    return session;
}

AnthropicLanguageModel::AnthropicLanguageModel(const ModelPack &pack, Persona persona,
                                               std::shared_ptr<TokenStore> keys, ChoiceProvider choice,
                                               std::shared_ptr<QNetworkAccessManager> session, QUrl endpoint,
                                               double requestTimeout)
{
    // llm is dereferenced unchecked just below, so a pack that does not fit has to be turned away
    // first.
    if (!CloudPack::fits(pack.manifest, engineName))
        throw PackError::notACloudPack(pack.manifest.id);
    const LLMSettings &settings = *pack.manifest.llm;
    const CloudChoice packChoice = CloudChoice::fromPack(settings);
    // answer calls the provider without testing it, so an empty one is replaced by one that
    // returns the pack's own choice.
    if (!choice)
        choice = [packChoice] { return packChoice; };
    // Has to be read before the session is moved into the client below, which leaves this pointer
    // null.
    QThread *thread = session ? session->thread() : QThread::currentThread();
    m_state = std::make_shared<detail::AnthropicModelState>(
        pack.manifest, settings, packChoice, std::move(choice), std::move(persona),
        AnthropicClient(std::move(keys), std::move(session), std::move(endpoint),
                        std::make_shared<LoggedInferenceMetrics>()),
        requestTimeout, thread);
}

const ModelManifest &AnthropicLanguageModel::manifest() const
{
    return m_state->manifest;
}

// There is nothing to bring into memory for a cloud model, so this completes at once.
QCoro::Task<> AnthropicLanguageModel::load()
{
    co_return;
}

// Leaves running answers and the statistics as they are.
QCoro::Task<> AnthropicLanguageModel::unload()
{
    co_return;
}

AsyncStream<QString> AnthropicLanguageModel::stream(ChatMessages messages)
{
    return stream(std::move(messages), ResponseFormat::spoken());
}

AsyncStream<QString> AnthropicLanguageModel::stream(ChatMessages messages, ResponseFormat format)
{
    auto [text, out] = AsyncStream<QString>::create();
    // The task holds the state, so the model's statistics outlive it.
    postToThread(m_state->thread, [state = m_state, messages = std::move(messages), format = std::move(format),
                                   out = out]() mutable {
        answerGuarded(std::move(state), std::move(messages), std::move(format), out);
    });
    return std::move(text);
}

const CloudChoice &AnthropicLanguageModel::packChoice() const
{
    return m_state->packChoice;
}

// Empty until an answer has been counted. Each getter locks for itself, so values from two calls,
// such as this and lastCost(), can belong to different answers when one is counted in between.
std::optional<CloudUsage> AnthropicLanguageModel::lastUsage() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lastUsage;
}

std::optional<double> AnthropicLanguageModel::lastCost() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lastCost;
}

std::optional<CloudChoice> AnthropicLanguageModel::lastChoice() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lastChoice;
}

// Returns a copy made under the lock, so its request count and dollars belong together.
CloudSpend AnthropicLanguageModel::spent() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->spent;
}

} // namespace kolu
