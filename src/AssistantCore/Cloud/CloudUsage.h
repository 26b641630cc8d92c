#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kolu {

// Token counts of one request as the provider reports them. Cache reads and
// writes are counted apart from `input`, and priced at their own rates.
struct CloudUsage {
    qint64 input = 0;
    qint64 output = 0;
    qint64 cacheRead = 0;
    qint64 cacheWrite = 0;

    // Overwrites each count whose key in the messages format's usage object
    // holds an integer; other counts keep their value.
    void update(const QJsonObject &usageObject);
    // Input and output at these rates (dollars per million tokens); the
    // cache counts are left unpriced.
    [[nodiscard]] double dollarsAt(double inputRate, double outputRate) const;

    bool operator==(const CloudUsage &) const = default;
};

// One server-side iteration of a request; a "fallback_message" iteration was
// written by a fallback model.
struct CloudIteration {
    QString type;
    std::optional<QString> model;
    CloudUsage usage;

    // One element of the usage object's "iterations" list. Never fails:
    // a missing or non-text "type" reads as "unknown", counts default to 0.
    [[nodiscard]] static CloudIteration fromJson(const QJsonObject &object);

    bool operator==(const CloudIteration &) const = default;
};

} // namespace kolu
