/*
 * Runs one streamed request per answer on the network session's thread and hands the text pieces
 * to a stream the caller reads. stream() creates that stream and posts answerGuarded(), which runs
 * answer() and turns whatever it throws into the stream's failure. answer() checks the
 * conversation, the key and the address, in that order, before a request goes out, then passes the
 * body through the provider's parser. The model and its running answers share one state object
 * with the setup, the provider and the statistics.
 */
#include "Cloud/KeyedCloudModel.h"

#include "Base/NetworkError.h"
#include "Cloud/AnthropicRequest.h"
#include "Cloud/CloudFailureLog.h"
#include "Cloud/CloudReply.h"
#include "Cloud/CredentialGuard.h"
#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

#include <mutex>

using namespace Qt::StringLiterals;

namespace kolu {
namespace {
Q_LOGGING_CATEGORY(lcCloud, "kolu.cloud")
}

namespace detail {

// Setup, provider and thread are const and can be read without the lock; only the statistics
// change after construction.
struct KeyedModelState {
    KeyedModelState(KeyedCloudModel::Setup s, std::shared_ptr<const KeyedCloudModel::Provider> p, QThread *t)
        : setup(std::move(s))
        , provider(std::move(p))
        , thread(t)
    {
    }

    const KeyedCloudModel::Setup setup;
    const std::shared_ptr<const KeyedCloudModel::Provider> provider;
    const QPointer<QThread> thread; // the session's: answers run there

    mutable std::mutex mutex; // guards the statistics below
    std::optional<CloudUsage> lastUsage;
    CloudSpend spent;

    // The latest usage is replaced while the spending adds up: answers of 0.01 and 0.02 dollars
    // leave two requests and 0.03 dollars, with the usage of the second.
    void count(const CloudUsage &usage, double dollars)
    {
        std::lock_guard lock(mutex);
        lastUsage = usage;
        spent.requests += 1;
        spent.dollars += dollars;
    }
};

} // namespace detail

namespace {

using TextOut = AsyncStream<QString>::Continuation;
using State = std::shared_ptr<detail::KeyedModelState>;
using Answer = KeyedCloudModel::Answer;

// Counts the answer when it goes out of scope, so that every way out of a
// request that reached the body (an error, cancellation) is counted.
class CountOnExit {
public:
    CountOnExit(State state, const Answer &answer) : m_state(std::move(state)), m_answer(answer) {}
    ~CountOnExit()
    {
        // Read at exit and not at construction, so it holds whatever the events had reported by
        // then.
        const CloudUsage usage = m_answer.usage();
        m_state->count(usage, m_answer.dollars(usage));
    }
    CountOnExit(const CountOnExit &) = delete;
    CountOnExit &operator=(const CountOnExit &) = delete;

private:
    State m_state;
    // A reference, so the answer must outlive this object; in answer() the guard is declared later
    // and therefore destroyed first.
    const Answer &m_answer;
};

QCoro::Task<> answer(State state, ChatMessages messages, ResponseFormat format, TextOut out)
{
    const std::stop_token token = out.stopToken();
    // Stays valid across the suspensions below because the coroutine keeps its own copy of the
    // state pointer.
    const KeyedCloudModel::Setup &setup = state->setup;
    const QString provider = state->provider->name();
    const ChatMessages conversation = AnthropicRequest::normalized(messages);
    // The test is on the normalised conversation, the one handed to begin(), which expects the
    // user's message at the end.
    if (conversation.isEmpty() || conversation.last().role != ChatMessage::Role::User) {
        out.finish();
        co_return;
    }

    const std::optional<QString> key = co_await CredentialGuard::read(setup.keys);
    // Reading the key suspends, so the consumer may have stopped in the meantime.
    checkCancelled(token);
    if (!key || key->isEmpty())
        throw AnthropicError(AnthropicError::Kind::NoKey);
    if (!CredentialGuard::isHeaderSafe(*key)) {
        qCWarning(lcCloud).noquote() << "the stored" << provider
                                     << "key holds control characters a header cannot carry; treating it as missing";
        throw AnthropicError(AnthropicError::Kind::NoKey);
    }

    const std::unique_ptr<Answer> answer = state->provider->begin(setup, conversation, format, *key);
    // The URL of the built request is tested, not the configured endpoint, because that is where
    // the key would travel. It has to happen before CloudReply is created with the request.
    if (!CredentialGuard::mayReceiveCredential(answer->request().request.url())) {
        qCWarning(lcCloud).noquote() << "refused to send the" << provider << "key to"
                                     << setup.endpoint.adjusted(QUrl::RemoveUserInfo).toDisplayString()
                                     << "- it only travels over https";
        throw AnthropicError(AnthropicError::Kind::UnexpectedResponse);
    }
    // A null session is accepted at construction and fails here, answer by answer, after the key
    // checks have had their say.
    if (!setup.session)
        throw NetworkError(QNetworkReply::UnknownNetworkError, u"the network session is gone"_s);

    CloudReply reply(*setup.session, answer->request(), token, timeoutLimit(setup.requestTimeout));
    const int status = co_await reply.status();
    // A status such as 404 leaves here, before the counting guard exists, so a rejected request
    // adds neither to the request count nor to the dollars.
    if (status < 200 || status > 299) {
        const QByteArray body = co_await reply.rejectedBody();
        CloudFailureLog::record(provider, answer->model(), status, body);
        throw answer->rejection(status, body);
    }

    const CountOnExit counted(state, *answer);
    const Answer::Yield yield = [&out](const QString &piece) { out.yield(piece); };
    for (;;) {
        const std::optional<QByteArray> chunk = co_await reply.next();
        if (!chunk)
            break;
        // Chunk borders carry no meaning: the parser lives in the answer and keeps its place
        // between bytes, so an event may begin in one chunk and end in the next.
        for (const char byte : *chunk) {
            if (const std::optional<ServerSentEvent> event = answer->parser().feed(byte))
                answer->read(*event, yield);
        }
    }
    // Comes before finish(), so that a stopped consumer ends as cancelled and not as an answer cut
    // short.
    checkCancelled(token);
    answer->finish(yield);
    out.finish();
}

// Ends the stream whatever happens inside, so that no consumer waits forever.
QCoro::Task<> answerGuarded(State state, ChatMessages messages, ResponseFormat format, TextOut out)
{
    // Nobody awaits this task, so an exception that left it would reach no one; it has to become
    // the failure of the stream. The continuation is passed on as a copy because it is still
    // needed once answer() is over.
    try {
        co_await answer(std::move(state), std::move(messages), std::move(format), out);
    } catch (...) {
        // A stopped consumer is owed no failure, whatever the transfer said.
        if (out.isCancelled())
            out.fail(CancellationError());
        else
            out.fail(AnthropicError::mapping(std::current_exception()));
    }
    out.finish();
}

} // namespace

KeyedCloudModel::KeyedCloudModel(Setup setup, std::shared_ptr<const Provider> provider)
{
    // A QNetworkAccessManager may only be used from the thread it lives in, so answers run there;
    // without a session the constructing thread takes its place. This is read before the setup is
    // moved away.
    QThread *thread = setup.session ? setup.session->thread() : QThread::currentThread();
    m_state = std::make_shared<detail::KeyedModelState>(std::move(setup), std::move(provider), thread);
}

QString KeyedCloudModel::packModel(const ModelPack &pack)
{
    // Empty both for a pack without language-model settings and for settings that name no model,
    // so it can be called on a pack not yet checked.
    return pack.manifest.llm ? pack.manifest.llm->model.value_or(QString()) : QString();
}

const ModelManifest &KeyedCloudModel::manifest() const
{
    return m_state->setup.manifest;
}

QCoro::Task<> KeyedCloudModel::load()
{
    co_return;
}

QCoro::Task<> KeyedCloudModel::unload()
{
    co_return;
}

AsyncStream<QString> KeyedCloudModel::stream(ChatMessages messages)
{
    return stream(std::move(messages), ResponseFormat::spoken());
}

AsyncStream<QString> KeyedCloudModel::stream(ChatMessages messages, ResponseFormat format)
{
    auto [text, out] = AsyncStream<QString>::create();
    // The task holds the state, so the model's statistics outlive it.
    postToThread(m_state->thread, [state = m_state, messages = std::move(messages), format = std::move(format),
                                   out = out]() mutable {
        answerGuarded(std::move(state), std::move(messages), std::move(format), out);
    });
    return std::move(text);
}

const KeyedCloudModel::Setup &KeyedCloudModel::setup() const
{
    return m_state->setup;
}

std::optional<CloudUsage> KeyedCloudModel::lastUsage() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lastUsage;
}

CloudSpend KeyedCloudModel::spent() const
{
    // An answer may be counted between a call of lastUsage() and one of this, so the two results
    // need not describe the same moment.
    std::lock_guard lock(m_state->mutex);
    return m_state->spent;
}

} // namespace kolu
