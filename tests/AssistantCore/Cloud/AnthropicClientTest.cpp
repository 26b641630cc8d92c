#include "Cloud/AnthropicClient.h"
#include "Cloud/CloudFailureLog.h"
#include "Cloud/CredentialGuard.h"
#include "CloudTestValues.h"
#include "Keychain/InMemoryTokenStore.h"
#include "LogCapture.h"
#include "MessagesServer.h"
#include "TestAsync.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

const QString kToken = u"sk-kolu-session-7f3a9"_s;

// Counts how often the credential is asked for.
class CountingTokenStore final : public TokenStore {
public:
    explicit CountingTokenStore(std::optional<QString> token) : m_token(std::move(token)) {}
    std::optional<QString> token() const override
    {
        ++reads;
        return m_token;
    }
    void save(const QString &) override {}
    void remove() override {}

    mutable std::atomic<int> reads = 0;

private:
    std::optional<QString> m_token;
};

class AnthropicClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    // Answers the messages endpoint with `handler` and keeps its responder.
    void answerWith(std::function<void(const std::shared_ptr<HttpResponder> &)> handler)
    {
        server.route("/v1/messages", [this, handler](const kolu::testing::HttpRequest &,
                                                     std::shared_ptr<HttpResponder> r) {
            responder = r;
            handler(r);
        });
    }

    [[nodiscard]] AnthropicClient client(std::shared_ptr<TokenStore> store = {}, std::optional<QUrl> endpoint = {})
    {
        return AnthropicClient(store ? store : keys, session, endpoint.value_or(server.url(u"/v1/messages"_s)), metrics);
    }

    [[nodiscard]] InferenceRequest request(double idleTimeout = 10.0)
    {
        InferenceRequest r;
        r.system = u"Answer briefly."_s;
        r.messages = {ChatMessage(ChatMessage::Role::User, u"What is a comet?"_s)};
        r.configuration = {choiceOf(kHaiku), 256, idleTimeout};
        r.purpose = u"spoken"_s;
        r.onProgress = [this](const InferenceProgress &p) {
            std::lock_guard lock(progressMutex);
            progress.append(p);
        };
        return r;
    }

    struct Outcome {
        Drained<InferenceEvent> drained;
        std::optional<InferenceFailure> failure; // when it ended with one
        QList<InferenceRecord> records;
    };

    // One request to its end, with fresh metrics.
    Outcome runRequest(InferenceRequest r, std::shared_ptr<TokenStore> store = {}, std::optional<QUrl> endpoint = {},
                       std::function<void(const InferenceRecord &)> onRecord = {})
    {
        metrics = std::make_shared<RecordingMetrics>();
        metrics->onRecord = std::move(onRecord);
        const AnthropicClient c = client(std::move(store), std::move(endpoint));
        Outcome out;
        out.drained = runSync(drain(c.stream(std::move(r))));
        out.failure = errorAs<InferenceFailure>(out.drained.error);
        out.records = metrics->records();
        return out;
    }

    HttpTestServer server;
    std::shared_ptr<HttpResponder> responder;
    std::shared_ptr<InMemoryTokenStore> keys = std::make_shared<InMemoryTokenStore>(kToken);
    std::shared_ptr<QNetworkAccessManager> session = std::make_shared<QNetworkAccessManager>();
    std::shared_ptr<RecordingMetrics> metrics = std::make_shared<RecordingMetrics>();
    std::mutex progressMutex;
    QList<InferenceProgress> progress;
};

QStringList textsOf(const QList<InferenceEvent> &events)
{
    QStringList out;
    for (const InferenceEvent &e : events)
        if (const QString *piece = e.textPiece())
            out.append(*piece);
    return out;
}

TEST_F(AnthropicClientTest, StreamsEachPieceAsItArrivesThenTheResponse)
{
    answerWith([](const std::shared_ptr<HttpResponder> &r) {
        r->writeHead(200, kEventStreamHead);
        r->write(Sse::messageStart(kHaiku, 12) + Sse::textDelta(u"Hello"_s));
    });
    const AnthropicClient c = client();
    QList<InferenceEvent> rest;
    std::exception_ptr error;
    auto scenario = [&]() -> QCoro::Task<> {
        AsyncStream<InferenceEvent> events = c.stream(request());
        const auto first = co_await events.next();
        EXPECT_EQ(first, InferenceEvent::text(u"Hello"_s));
        // The first piece came while the server still holds the rest back.
        EXPECT_TRUE(responder && responder->isOpen());
        // The rest in 3-byte slices, so events and a two-byte letter are cut apart.
        writeInSlices(responder,
                      Sse::textDelta(u" w\u00F6rld"_s) + Sse::messageDelta(u"end_turn"_s, 7) + Sse::messageStop(), 3);
        try {
            while (auto event = co_await events.next()) {
                // The record is written before the stream's last element.
                if (event->completedResponse()) {
                    EXPECT_EQ(metrics->records().size(), 1);
                }
                rest.append(*event);
            }
        } catch (...) {
            error = std::current_exception();
        }
    };
    runSync(scenario());

    ASSERT_FALSE(error) << describe(error).toStdString();
    ASSERT_EQ(rest.size(), 2);
    EXPECT_EQ(rest[0], InferenceEvent::text(u" w\u00F6rld"_s));
    InferenceResponse expected;
    expected.text = u"Hello w\u00F6rld"_s;
    expected.stopReason = u"end_turn"_s;
    expected.usage = {12, 7, 0, 0};
    expected.servedModel = kHaiku;
    expected.requestID = u"req_test_1"_s;
    EXPECT_EQ(rest[1], InferenceEvent::completed(expected));

    // What went over the wire.
    const QList<kolu::testing::HttpRequest> sent = server.requestsFor("/v1/messages");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("x-api-key"), kToken.toUtf8());
    EXPECT_EQ(sent[0].header("accept"), "text/event-stream");
    const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
    EXPECT_EQ(body.value(u"model"_s).toString(), kHaiku);
    EXPECT_EQ(body.value(u"messages"_s).toArray().first().toObject().value(u"content"_s).toString(),
              u"What is a comet?"_s);
    EXPECT_FALSE(sent[0].header("cookie"));

    const QList<InferenceRecord> records = metrics->records();
    ASSERT_EQ(records.size(), 1);
    const InferenceRecord &record = records[0];
    EXPECT_EQ(record.outcome, u"complete"_s);
    EXPECT_EQ(record.purpose, u"spoken"_s);
    EXPECT_EQ(record.requestID, u"req_test_1"_s);
    EXPECT_EQ(record.requestedModel, kHaiku);
    EXPECT_EQ(record.servedModel, kHaiku);
    EXPECT_EQ(record.status, std::nullopt);
    EXPECT_EQ(record.usage, (CloudUsage{12, 7, 0, 0}));
    EXPECT_EQ(record.stopReason, u"end_turn"_s);
    ASSERT_TRUE(record.firstByteMs);
    EXPECT_GE(*record.firstByteMs, 0);
    EXPECT_LE(*record.firstByteMs, record.latencyMs);

    // Reported with the first byte, then only on change.
    std::lock_guard lock(progressMutex);
    const QList<InferenceProgress> expectedProgress{
        {},
        {{12, 0, 0, 0}, kHaiku, false},
        {{12, 7, 0, 0}, kHaiku, false},
    };
    EXPECT_EQ(progress, expectedProgress);
}

TEST_F(AnthropicClientTest, AFallbackModelIsReportedInProgressResponseAndRecord)
{
    answerWith([](const std::shared_ptr<HttpResponder> &r) {
        r->writeHead(200, kEventStreamHead);
        writeInSlices(r, Sse::answer(kSonnet, {u"Hi."_s}, 3, 2), 64);
    });
    const AnthropicClient c = client();
    const Drained<InferenceEvent> drained = runSync(drain(c.stream(request())));
    ASSERT_FALSE(drained.error) << describe(drained.error).toStdString();
    ASSERT_FALSE(drained.values.isEmpty());
    const InferenceResponse *response = drained.values.last().completedResponse();
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->usedFallback);
    EXPECT_EQ(response->servedModel, kSonnet);
    ASSERT_EQ(metrics->records().size(), 1);
    EXPECT_EQ(metrics->records()[0].servedModel, kSonnet);
    EXPECT_EQ(metrics->records()[0].requestedModel, kHaiku);
    std::lock_guard lock(progressMutex);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(progress.last().usedFallback);
}

TEST_F(AnthropicClientTest, AStalledServerTimesOutAndClosesTheConnection)
{
    struct Case {
        const char *name;
        QByteArray beforeStall; // nothing: not even the head
        QString partialText;
    };
    const QList<Case> cases{
        {"before the head", {}, {}},
        {"between events", Sse::messageStart(kHaiku, 5) + Sse::textDelta(u"Comets are"_s), u"Comets are"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        responder.reset();
        const QByteArray beforeStall = c.beforeStall;
        answerWith([beforeStall](const std::shared_ptr<HttpResponder> &r) {
            if (!beforeStall.isEmpty()) {
                r->writeHead(200, kEventStreamHead);
                r->write(beforeStall);
            }
        });
        // Long enough that what comes before the stall always beats it.
        const Outcome run = runRequest(request(1.0));

        ASSERT_TRUE(run.failure) << describe(run.drained.error).toStdString();
        EXPECT_EQ(run.failure->error().kind(), AnthropicError::Kind::TimedOut);
        EXPECT_EQ(run.failure->status(), std::nullopt);
        EXPECT_EQ(run.failure->partial().text, c.partialText);
        EXPECT_EQ(textsOf(run.drained.values), c.partialText.isEmpty() ? QStringList() : QStringList{c.partialText});
        ASSERT_EQ(run.records.size(), 1);
        EXPECT_EQ(run.records[0].outcome, u"timedOut"_s);
        EXPECT_EQ(run.records[0].firstByteMs.has_value(), !beforeStall.isEmpty());
        ASSERT_TRUE(responder);
        EXPECT_TRUE(spinUntil([this] { return !responder->isOpen(); })) << "the client left the connection open";
    }
}

TEST_F(AnthropicClientTest, TheIdleTimeOutRestartsWithEveryRead)
{
    // Fifty events 50 ms apart take far longer than the 2 s idle limit, but
    // no gap between them comes near it, even when a loaded machine stretches
    // one.
    QStringList pieces;
    for (int i = 0; i < 50; ++i)
        pieces.append(u"p"_s + QString::number(i));
    answerWith([pieces](const std::shared_ptr<HttpResponder> &r) {
        QList<QByteArray> events{Sse::messageStart(kHaiku, 1)};
        for (const QString &piece : pieces)
            events.append(Sse::textDelta(piece));
        events.append(Sse::messageDelta(u"end_turn"_s, 10) + Sse::messageStop());
        r->writeHead(200, kEventStreamHead);
        auto *timer = new QTimer(r.get());
        auto next = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, r.get(), [r = r.get(), timer, events, next] {
            if (*next == events.size()) {
                timer->stop();
                r->end();
                return;
            }
            r->write(events[(*next)++]);
        });
        timer->start(50);
    });
    const AnthropicClient c = client();
    QElapsedTimer clock;
    clock.start();
    const Drained<InferenceEvent> drained = runSync(drain(c.stream(request(2.0))));
    ASSERT_FALSE(drained.error) << describe(drained.error).toStdString();
    EXPECT_EQ(textsOf(drained.values), pieces);
    EXPECT_GT(clock.elapsed(), 2000) << "the answer did not outlast the idle limit, so this proves nothing";
}

TEST_F(AnthropicClientTest, ARejectedRequestIsLoggedThenMapped)
{
    struct Case {
        int status;
        QByteArray body;
        HttpHeaders headers;
        AnthropicError::Kind kind;
        QString summary;
    };
    const QList<Case> cases{
        {401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid token"}})", {},
         AnthropicError::Kind::KeyRejected, u"type=authentication_error message=invalid token"_s},
        {429, R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})", {},
         AnthropicError::Kind::RateLimited, u"type=rate_limit_error message=slow down"_s},
        {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", {},
         AnthropicError::Kind::Overloaded, u"type=overloaded_error message=Overloaded"_s},
        {502, "Bad Gateway", {}, AnthropicError::Kind::Unavailable, u"Bad Gateway"_s},
        // A redirect is never followed: it would carry the credential along.
        {307, "moved", {{"Location", "/elsewhere"}}, AnthropicError::Kind::UnexpectedResponse, u"moved"_s},
    };
    server.route("/elsewhere", [](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> r) {
        r->respond(200, Sse::answer(kHaiku, {u"stolen"_s}, 1, 1));
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        answerWith([c](const std::shared_ptr<HttpResponder> &r) { r->respond(c.status, c.body, c.headers); });
        const QDateTime before = QDateTime::currentDateTimeUtc();
        std::optional<CloudFailureLog::Failure> loggedBeforeRecord;
        const Outcome run = runRequest(request(), {}, {}, [&](const InferenceRecord &) {
            loggedBeforeRecord = CloudFailureLog::latest(before);
        });

        ASSERT_TRUE(run.failure) << describe(run.drained.error).toStdString();
        EXPECT_EQ(run.failure->error().kind(), c.kind);
        EXPECT_EQ(run.failure->status(), c.status);
        EXPECT_EQ(run.failure->streamErrorType(), std::nullopt);
        EXPECT_EQ(run.failure->partial().requestID, std::nullopt);
        EXPECT_TRUE(run.drained.values.isEmpty());

        ASSERT_TRUE(loggedBeforeRecord) << "the failure log must be written before the metrics record";
        EXPECT_EQ(loggedBeforeRecord->provider, u"anthropic"_s);
        EXPECT_EQ(loggedBeforeRecord->model, kHaiku);
        EXPECT_EQ(loggedBeforeRecord->status, c.status);
        EXPECT_EQ(loggedBeforeRecord->summary, c.summary);

        ASSERT_EQ(run.records.size(), 1);
        const InferenceRecord &record = run.records[0];
        EXPECT_EQ(record.outcome, toString(c.kind));
        EXPECT_EQ(record.status, c.status);
        EXPECT_EQ(record.firstByteMs, std::nullopt);
    }
    EXPECT_TRUE(server.requestsFor("/elsewhere").isEmpty());
}

TEST_F(AnthropicClientTest, FailuresInsideASuccessfulResponseKeepWhatArrived)
{
    struct Case {
        const char *name;
        QByteArray body;
        bool dropConnection;
        AnthropicError::Kind kind;
        std::optional<QString> streamErrorType;
        QString partialText;
    };
    const QByteArray opening = Sse::messageStart(kHaiku, 4) + Sse::textDelta(u"Half an"_s);
    const QList<Case> cases{
        {"ends without message_stop", opening, false, AnthropicError::Kind::Interrupted, std::nullopt, u"Half an"_s},
        {"error event", opening + Sse::errorEvent(u"overloaded_error"_s), false, AnthropicError::Kind::Overloaded,
         u"overloaded_error"_s, u"Half an"_s},
        {"refusal", opening + Sse::messageDelta(u"refusal"_s, 3) + Sse::messageStop(), false,
         AnthropicError::Kind::Refused, std::nullopt, u"Half an"_s},
        {"data that is not JSON", "data: {oops\n\n", false, AnthropicError::Kind::UnexpectedResponse, std::nullopt, {}},
        {"empty body", {}, false, AnthropicError::Kind::Interrupted, std::nullopt, {}},
        {"connection lost", opening, true, AnthropicError::Kind::Offline, std::nullopt, u"Half an"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answerWith([c](const std::shared_ptr<HttpResponder> &r) {
            if (c.dropConnection) {
                // A promised length tells a lost connection from an ended
                // body; a cut chunked body can look finished to Qt.
                HttpHeaders head = kEventStreamHead;
                head.append({QByteArray("Content-Length"), QByteArray("100000")});
                r->writeHead(200, head);
                r->write(c.body);
                r->drop();
                return;
            }
            r->writeHead(200, kEventStreamHead);
            r->write(c.body);
            r->end();
        });
        const Outcome run = runRequest(request());

        ASSERT_TRUE(run.failure) << describe(run.drained.error).toStdString();
        EXPECT_EQ(run.failure->error().kind(), c.kind);
        EXPECT_EQ(run.failure->status(), std::nullopt);
        EXPECT_EQ(run.failure->streamErrorType(), c.streamErrorType);
        EXPECT_EQ(run.failure->partial().text, c.partialText);
        EXPECT_EQ(run.failure->partial().requestID, u"req_test_1"_s);
        if (!c.partialText.isEmpty()) {
            EXPECT_EQ(run.failure->partial().usage.input, 4);
        }
        ASSERT_EQ(run.records.size(), 1);
        EXPECT_EQ(run.records[0].outcome, toString(c.kind));
        EXPECT_EQ(run.records[0].firstByteMs.has_value(), !c.body.isEmpty());
    }
}

TEST_F(AnthropicClientTest, StoppingTheConsumerAbortsTheRequestWithoutAnError)
{
    answerWith([](const std::shared_ptr<HttpResponder> &r) {
        r->writeHead(200, kEventStreamHead);
        r->write(Sse::messageStart(kHaiku, 9) + Sse::textDelta(u"Once upon"_s));
    });
    LogCapture logs;
    const AnthropicClient c = client();
    auto scenario = [&]() -> QCoro::Task<> {
        AsyncStream<InferenceEvent> events = c.stream(request());
        const auto first = co_await events.next();
        EXPECT_EQ(first, InferenceEvent::text(u"Once upon"_s));
        events.cancel();
    };
    runSync(scenario());

    ASSERT_TRUE(responder);
    EXPECT_TRUE(spinUntil([this] { return !responder->isOpen(); })) << "the request was not aborted";
    ASSERT_TRUE(spinUntil([this] { return !metrics->records().isEmpty(); }));
    const InferenceRecord record = metrics->records()[0];
    EXPECT_EQ(record.outcome, u"cancelled"_s);
    EXPECT_EQ(record.usage.input, 9);
    EXPECT_EQ(record.status, std::nullopt);
    EXPECT_TRUE(logs.in(u"kolu.cloud"_s).isEmpty()) << "a cancellation is not a failure";
    EXPECT_EQ(metrics->records().size(), 1);
}

TEST_F(AnthropicClientTest, AMissingOrUnusableCredentialSendsNothing)
{
    struct Case {
        const char *name;
        std::optional<QString> token;
    };
    const QList<Case> cases{
        {"none", std::nullopt},
        {"empty", u""_s},
        {"blank", u"   "_s},
        {"header injection", u"tok\r\nx-evil: 1"_s},
        {"control character", u"tok\u0001en"_s},
        {"inner space", u"tok en"_s},
        {"not ASCII", u"t\u00F6ken"_s},
    };
    LogCapture logs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = runRequest(request(), std::make_shared<InMemoryTokenStore>(c.token));

        ASSERT_TRUE(run.failure) << describe(run.drained.error).toStdString();
        EXPECT_EQ(run.failure->error().kind(), AnthropicError::Kind::NoKey);
        EXPECT_EQ(run.failure->status(), std::nullopt);
        EXPECT_EQ(run.failure->streamErrorType(), std::nullopt);
        EXPECT_EQ(run.failure->partial(), InferenceResponse());
        EXPECT_TRUE(run.drained.values.isEmpty());

        InferenceRecord expected;
        expected.purpose = u"spoken"_s;
        expected.requestedModel = kHaiku;
        expected.outcome = u"noKey"_s;
        ASSERT_EQ(run.records.size(), 1);
        EXPECT_EQ(run.records[0], expected);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    for (const LogCapture::Message &m : logs.in(u"kolu.cloud"_s))
        EXPECT_FALSE(m.text.contains(u"tok"_s)) << m.text.toStdString();
}

TEST_F(AnthropicClientTest, AnInvalidRequestOrAnUnsafeEndpointIsRefusedBeforeTheCredentialIsRead)
{
    struct Case {
        const char *name;
        QUrl endpoint;
        ChatMessages messages;
        InferenceError::Kind kind;
    };
    const ChatMessages question{ChatMessage(ChatMessage::Role::User, u"Hi"_s)};
    const QList<Case> cases{
        {"no messages", server.url(u"/v1/messages"_s), {}, InferenceError::Kind::InvalidConversation},
        {"plain http to another host", QUrl(u"http://api.example.com/v1/messages"_s), question,
         InferenceError::Kind::InvalidConfiguration},
        {"plain http to a LAN address", QUrl(u"http://192.168.1.20:8080/v1/messages"_s), question,
         InferenceError::Kind::InvalidConfiguration},
        {"not http at all", QUrl(u"ftp://127.0.0.1/v1/messages"_s), question,
         InferenceError::Kind::InvalidConfiguration},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<CountingTokenStore>(kToken);
        InferenceRequest r = request();
        r.messages = c.messages;
        const Outcome run = runRequest(r, store, c.endpoint);

        const auto error = errorAs<InferenceError>(run.drained.error);
        ASSERT_TRUE(error) << describe(run.drained.error).toStdString();
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(store->reads.load(), 0);
        EXPECT_TRUE(run.records.isEmpty());
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(CredentialGuard, SendsCredentialsOnlyOverHttpsOrToThisComputer)
{
    const struct {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://api.kolu.app/v1/messages", true},
        {"HTTPS://api.kolu.app/v1/messages", true},
        {"http://127.0.0.1:8080/v1/messages", true},
        {"http://127.1.2.3/v1/messages", true},
        {"http://[::1]:9000/v1/messages", true},
        {"http://localhost/v1/messages", true},
        {"http://api.kolu.app/v1/messages", false},
        {"http://localhost.attacker.example/v1/messages", false},
        {"http://10.0.0.1/v1/messages", false},
        {"https://user:secret@api.kolu.app/v1/messages", false},
        {"ws://127.0.0.1/v1/messages", false},
        {"/v1/messages", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CredentialGuard::mayReceiveCredential(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

} // namespace
