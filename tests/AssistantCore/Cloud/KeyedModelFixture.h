#pragma once

// What the tests of the two own-key Thinkers share: packs, a loopback
// provider that answers with recorded event streams, and an address where
// nothing listens.

#include "Cloud/AnthropicError.h"
#include "Cloud/AnthropicLanguageModel.h"
#include "CloudTestValues.h"
#include "Keychain/InMemoryTokenStore.h"
#include "MessagesServer.h"
#include "TestAsync.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kolu::testing {

inline ModelPack keyedPack(const QString &engine, std::optional<QString> model, ModelKind kind = ModelKind::Llm,
                           bool withSettings = true)
{
    std::optional<LLMSettings> settings;
    if (withSettings) {
        settings.emplace();
        settings->systemPrompt = QStringLiteral("Keep answers short.");
        settings->maxTokens = 300;
        settings->model = std::move(model);
    }
    return ModelPack(ModelManifest::make(QStringLiteral("own-key"), kind, QStringLiteral("Own key"), engine, 3, 8, 0,
                                         std::nullopt, settings),
                     QStringLiteral("/packs/own-key"));
}

inline Persona keyedPersona()
{
    return Persona(QStringLiteral("KOLU"), QStringLiteral("You are KOLU, a helpful voice."));
}

// One event-stream line pair for a JSON object (or any data text).
inline QByteArray sseData(const QByteArray &json)
{
    return "data: " + json + "\n\n";
}

// An http address on 127.0.0.1 where nothing listens. The port stays bound,
// never listening, until the tests end: a port merely found free could be
// taken by another program on the machine before the request reaches it.
inline QUrl closedEndpoint()
{
    static const quint16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return quint16(0);
        return quint16(ntohs(address.sin_port));
    }();
    EXPECT_NE(port, 0) << "no loopback port could be reserved";
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

// The kind of a stream's error, when it is a cloud error.
inline std::optional<AnthropicError::Kind> cloudKind(const std::exception_ptr &error)
{
    const auto e = errorAs<AnthropicError>(error);
    return e ? std::optional(e->kind()) : std::nullopt;
}

class KeyedModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    // A whole response with this status and body at `path`.
    void respond(const QByteArray &path, int status, const QByteArray &body)
    {
        server.route(path, [status, body](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> r) {
            r->respond(status, body, {{"Content-Type", "application/json"}});
        });
    }

    // An event stream in small slices, so that events and letters are cut
    // apart on the way; the body ends when the slices do.
    void streamBody(const QByteArray &path, const QByteArray &body)
    {
        server.route(path, [body](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> r) {
            r->writeHead(200, {{"Content-Type", "text/event-stream"}});
            writeInSlices(r, body, 7);
        });
    }

    [[nodiscard]] QJsonObject lastBody(const QByteArray &path) const
    {
        const auto sent = server.requestsFor(path);
        return sent.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(sent.last().body).object();
    }

    const ChatMessages question{ChatMessage(ChatMessage::Role::User, QStringLiteral("Why is the sky blue?"))};
    HttpTestServer server;
    std::shared_ptr<InMemoryTokenStore> keys = std::make_shared<InMemoryTokenStore>(QStringLiteral("AIza-test-key"));
    std::shared_ptr<QNetworkAccessManager> session = AnthropicLanguageModel::makeSession();
};

} // namespace kolu::testing
