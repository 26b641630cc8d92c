#pragma once

#include "Cloud/CloudUsage.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// How hard the generate-content model thinks.
enum class GeminiThinking { Low, Medium, High };

[[nodiscard]] QString toString(GeminiThinking thinking); // "low", "medium", "high"
[[nodiscard]] std::optional<GeminiThinking> geminiThinkingFromString(const QString &raw); // exact, case-sensitive
[[nodiscard]] const QList<GeminiThinking> &allGeminiThinkings(); // low, medium, high

// The user's choice of generate-content model and thinking level. Any text is
// accepted as `model`; validated() makes it one the catalog knows.
struct GeminiChoice {
    QString model;
    GeminiThinking thinking = GeminiThinking::Low;

    // gemini-3.8-flash, low.
    [[nodiscard]] static const GeminiChoice &defaultChoice();

    // A model missing from the catalog becomes gemini-3.8-flash; the thinking
    // level stays, since every model takes all three.
    [[nodiscard]] GeminiChoice validated() const;
    // The price of `usage` under this model, 0 when the catalog lacks it.
    // Cache counts are not priced.
    [[nodiscard]] double dollars(const CloudUsage &usage) const;

    // {"model": ..., "thinking": "low"}
    [[nodiscard]] QJsonObject toJson() const;
    // Both keys required, "thinking" one of the three levels; throws
    // JsonDecodeError naming the key at fault.
    [[nodiscard]] static GeminiChoice fromJson(const QJsonObject &object);

    bool operator==(const GeminiChoice &) const = default;
};

} // namespace kolu
