#pragma once

#include "Cloud/AnthropicError.h"
#include "Cloud/CloudUsage.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace kolu {

// The facts of a finished answer, or inside a failure of the part that arrived.
struct InferenceResponse {
    QString text;
    std::optional<QString> stopReason;
    std::optional<QString> refusalCategory;
    CloudUsage usage;
    std::optional<QList<CloudIteration>> iterations;
    std::optional<QString> servedModel;
    bool usedFallback = false;
    std::optional<QString> requestID; // the "request-id" response header

    bool operator==(const InferenceResponse &) const = default;
};

// How a request stands while its answer streams.
struct InferenceProgress {
    CloudUsage usage;
    std::optional<QString> servedModel;
    bool usedFallback = false;

    bool operator==(const InferenceProgress &) const = default;
};

// One element of a cloud client's stream: text pieces, then the response once.
struct InferenceEvent {
    struct Text {
        QString piece;
        bool operator==(const Text &) const = default;
    };
    struct Completed {
        InferenceResponse response;
        bool operator==(const Completed &) const = default;
    };

    std::variant<Text, Completed> value;

    [[nodiscard]] static InferenceEvent text(QString piece) { return {Text{std::move(piece)}}; }
    [[nodiscard]] static InferenceEvent completed(InferenceResponse response) { return {Completed{std::move(response)}}; }

    // The piece of a text event, else null.
    [[nodiscard]] const QString *textPiece() const;
    // The response of a completed event, else null.
    [[nodiscard]] const InferenceResponse *completedResponse() const;

    bool operator==(const InferenceEvent &) const = default;
};

// The error a cloud client's stream ends with when a validated request fails.
class InferenceFailure : public Error {
public:
    InferenceFailure(AnthropicError error, std::optional<int> status, std::optional<QString> streamErrorType,
                     InferenceResponse partial);
    InferenceFailure(AnthropicError error, InferenceResponse partial);

    [[nodiscard]] const AnthropicError &error() const { return m_error; }
    // The HTTP status of a rejected request.
    [[nodiscard]] std::optional<int> status() const { return m_status; }
    // The type named by an "error" event of the stream.
    [[nodiscard]] const std::optional<QString> &streamErrorType() const { return m_streamErrorType; }
    // What had arrived before the failure, usage included.
    [[nodiscard]] const InferenceResponse &partial() const { return m_partial; }

private:
    AnthropicError m_error;
    std::optional<int> m_status;
    std::optional<QString> m_streamErrorType;
    InferenceResponse m_partial;
};

} // namespace kolu
