#pragma once

#include "Cloud/CloudUsage.h"

#include <QString>

#include <optional>

namespace kolu {

// What is logged about one request that passed validation.
struct InferenceRecord {
    QString purpose;
    std::optional<QString> requestID;
    QString requestedModel; // the validated choice's model
    std::optional<QString> servedModel;
    // "complete", "cancelled", "noKey" or an AnthropicError's log name.
    QString outcome;
    std::optional<int> status;
    qint64 latencyMs = 0;
    std::optional<qint64> firstByteMs;
    CloudUsage usage;
    std::optional<QString> stopReason;

    bool operator==(const InferenceRecord &) const = default;
};

// Receives one record per validated request, from the request's own task
// (not the main thread); must not fail.
class InferenceMetrics {
public:
    virtual ~InferenceMetrics() = default;
    virtual void record(const InferenceRecord &record) = 0;
};

// Writes each record as one line in the "kolu.inference" log category.
class LoggedInferenceMetrics final : public InferenceMetrics {
public:
    void record(const InferenceRecord &record) override;

    // The line: absent values print as "-", and " ms" follows the first-byte
    // value even when it is absent.
    [[nodiscard]] static QString line(const InferenceRecord &record);
};

} // namespace kolu
