#pragma once

#include "Cloud/CloudUsage.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// How much the responses model reasons; `None` only where the model allows it.
enum class OpenAIEffort { None, Low, Medium, High };

[[nodiscard]] QString toString(OpenAIEffort effort); // "none", "low", "medium", "high"
[[nodiscard]] std::optional<OpenAIEffort> openAIEffortFromString(const QString &raw); // exact, case-sensitive
[[nodiscard]] const QList<OpenAIEffort> &allOpenAIEfforts(); // none, low, medium, high

// The user's choice of responses model and effort. Any text is accepted as
// `model`; validated() makes the choice one the catalog can answer.
struct OpenAIChoice {
    QString model;
    OpenAIEffort effort = OpenAIEffort::Low;

    // gpt-6.1-terra, low.
    [[nodiscard]] static const OpenAIChoice &defaultChoice();

    // A model missing from the catalog becomes gpt-6.1-terra; `None` becomes
    // `Low` on a model that must reason.
    [[nodiscard]] OpenAIChoice validated() const;
    // The price of `usage` under this very model (no fallback), 0 when the
    // catalog lacks it. Cache counts are not priced.
    [[nodiscard]] double dollars(const CloudUsage &usage) const;

    // {"model": ..., "effort": "low"}
    [[nodiscard]] QJsonObject toJson() const;
    // Both keys required, "effort" one of the four; throws JsonDecodeError
    // naming the key at fault.
    [[nodiscard]] static OpenAIChoice fromJson(const QJsonObject &object);

    bool operator==(const OpenAIChoice &) const = default;
};

} // namespace kolu
