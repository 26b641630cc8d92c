#pragma once

#include "Cloud/InferenceMetrics.h"
#include "Cloud/InferenceRequest.h"
#include "Cloud/InferenceResponse.h"
#include "Concurrency/AsyncStream.h"

#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace kolu {

class TokenStore;

// Carries out inference requests against a server that speaks the cloud
// messages format and streams each answer back as it is written.
//
// There is deliberately no default endpoint: the credential is the user's
// sign-in token, so the address it goes to is always the caller's explicit
// choice, and it is only ever sent over https (plain http only to a loopback
// address, for local test servers).
//
// Holds no state between requests; any number may run at once. Each request
// runs on the session's thread.
class AnthropicClient {
public:
    AnthropicClient(std::shared_ptr<TokenStore> keys, std::shared_ptr<QNetworkAccessManager> session, QUrl endpoint,
                    std::shared_ptr<InferenceMetrics> metrics);

    // Text pieces as they arrive, then one completed event, then the end.
    // Ends with the InferenceError of validation (nothing sent, nothing
    // recorded) or an InferenceFailure; when the consumer stops, the request
    // is aborted and the stream just ends. Every validated request writes
    // exactly one metrics record, before the stream's last element.
    [[nodiscard]] AsyncStream<InferenceEvent> stream(InferenceRequest request) const;

    [[nodiscard]] const QUrl &endpoint() const { return m_endpoint; }

private:
    std::shared_ptr<TokenStore> m_keys;
    std::shared_ptr<QNetworkAccessManager> m_session;
    QUrl m_endpoint;
    std::shared_ptr<InferenceMetrics> m_metrics;
};

} // namespace kolu
