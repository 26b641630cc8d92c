#pragma once

#include "Cloud/CloudCatalog.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kolu {

struct LLMSettings;
struct ResponseFormat;
struct ParsedCloudChoice;

// How hard the model should think; ordered from low to max.
enum class CloudEffort { Low, Medium, High, XHigh, Max };

[[nodiscard]] QString toString(CloudEffort effort); // "low", "medium", "high", "xhigh", "max"
[[nodiscard]] std::optional<CloudEffort> cloudEffortFromString(const QString &raw); // exact, case-sensitive
[[nodiscard]] const QList<CloudEffort> &allCloudEfforts();

// The highest effort at which thinking may be turned off.
inline constexpr CloudEffort highestEffortWithoutThinking = CloudEffort::High;

// The settings of one cloud request. Any text is accepted as `model`;
// validated() makes the flags consistent with the catalog before anything is
// sent or priced.
struct CloudChoice {
    QString model;
    CloudEffort effort = CloudEffort::Low;
    bool fast = false;
    bool thinkingOff = false;
    // Used instead of `model` for spoken answers.
    std::optional<QString> talkModel;

    // Opus at low effort in the fast mode, with Haiku for spoken answers.
    [[nodiscard]] static const CloudChoice &defaultChoice();

    // The choice a Thinker pack's settings describe.
    [[nodiscard]] static CloudChoice fromPack(const LLMSettings &settings);

    // Reads the cloud options of a command line, starting from `pack`.
    [[nodiscard]] static ParsedCloudChoice parse(const QStringList &arguments, const CloudChoice &pack);

    // Clears `fast` unless the model supports it, and `thinkingOff` unless
    // the model can skip thinking at this effort. Idempotent.
    [[nodiscard]] CloudChoice validated() const;
    // For the spoken format the talk model (when there is one) replaces
    // `model`. Does not validate.
    [[nodiscard]] CloudChoice answering(const ResponseFormat &format) const;

    [[nodiscard]] std::optional<CloudModel> catalogModel() const;
    // "fast" when the validated choice is fast.
    [[nodiscard]] std::optional<QString> speed() const;
    // "off" when the validated choice has thinking off, else "default".
    [[nodiscard]] QString thinkingLabel() const;

    bool operator==(const CloudChoice &) const = default;
};

// A choice read from a command line, and the arguments that were not cloud
// options, in order.
struct ParsedCloudChoice {
    CloudChoice choice;
    QStringList rest;

    bool operator==(const ParsedCloudChoice &) const = default;
};

} // namespace kolu
