#pragma once

#include "Cloud/CloudProvider.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>
#include <memory>

class QNetworkAccessManager;

namespace kolu {

// Asks a provider's models endpoint about one model with a key, to tell the
// user whether the key is usable.
namespace CloudKeyCheck {

struct Result {
    enum class Kind { ModelUnavailable, Failed, Works, KeyRejected, NoConnection };

    Kind kind = Kind::Works;
    QString model; // for ModelUnavailable: the model asked about
    int status = 0; // for Failed: the HTTP status, 0 when there was none

    [[nodiscard]] static Result modelUnavailable(const QString &model) { return {Kind::ModelUnavailable, model, 0}; }
    [[nodiscard]] static Result failed(int status) { return {Kind::Failed, {}, status}; }
    [[nodiscard]] static Result works() { return {Kind::Works, {}, 0}; }
    [[nodiscard]] static Result keyRejected() { return {Kind::KeyRejected, {}, 0}; }
    [[nodiscard]] static Result noConnection() { return {Kind::NoConnection, {}, 0}; }

    // The sentence shown to the user.
    [[nodiscard]] QString message() const;

    bool operator==(const Result &) const = default;
};

// The base address asked when none is given.
[[nodiscard]] QUrl defaultEndpoint(CloudProvider provider);

// The result of a status and the start of the body: only the first 4096
// bytes are searched for the generate-content API's "API_KEY_INVALID".
[[nodiscard]] Result classify(int status, QByteArrayView body, const QString &model);

// GET <base>/v1/models/<model> ("v1beta" for Gemini) with the key in the
// provider's header, exactly as given. Never throws: a failed transfer, a
// time-out (15 s without data) or a stop reads as no connection. A key that
// a header cannot carry is not sent and reads as rejected.
[[nodiscard]] QCoro::Task<Result> run(CloudProvider provider, QString key, QString model,
                                      std::shared_ptr<QNetworkAccessManager> session,
                                      std::optional<QUrl> endpoint = std::nullopt, std::stop_token token = {});

} // namespace CloudKeyCheck
} // namespace kolu
