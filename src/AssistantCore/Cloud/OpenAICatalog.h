#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// One model of the responses provider.
struct OpenAIModel {
    QString id; // sent as "model" in the request body
    QString name;
    double input = 0;  // US dollars per million input tokens
    double output = 0; // US dollars per million output tokens
    bool allowsNoReasoning = false; // takes the effort "none"

    bool operator==(const OpenAIModel &) const = default;
};

// The fixed, ordered list of the responses models, looked up by exact
// identifier.
namespace OpenAICatalog {

// "gpt-6.1-terra", the model a choice falls back to.
[[nodiscard]] const OpenAIModel &terra();
// terra, sol, luna, astra
[[nodiscard]] const QList<OpenAIModel> &all();
// Exact, case-sensitive match on the id.
[[nodiscard]] std::optional<OpenAIModel> model(const QString &id);

} // namespace OpenAICatalog
} // namespace kolu
