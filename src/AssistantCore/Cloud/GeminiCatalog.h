#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// One model of the generate-content provider.
struct GeminiModel {
    // US dollars per million tokens.
    struct Rates {
        double input = 0;
        double output = 0;

        bool operator==(const Rates &) const = default;
    };

    QString id; // sent in the request path
    QString name;
    Rates rates;
    std::optional<QString> priceNote; // a coming change of the price

    bool operator==(const GeminiModel &) const = default;
};

// The fixed, ordered list of the generate-content models, looked up by exact
// identifier.
namespace GeminiCatalog {

// "gemini-3.8-flash", the model a choice falls back to.
[[nodiscard]] const GeminiModel &flash();
// flash, then "gemini-4-argon"
[[nodiscard]] const QList<GeminiModel> &all();
// Exact, case-sensitive match on the id.
[[nodiscard]] std::optional<GeminiModel> model(const QString &id);

} // namespace GeminiCatalog
} // namespace kolu
