#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// One model the cloud Thinker can ask for.
struct CloudModel {
    // US dollars per million tokens.
    struct Rates {
        double input = 0;
        double output = 0;
        double cacheWrite = 0;
        double cacheRead = 0;

        bool operator==(const Rates &) const = default;
    };

    QString id;
    QString name;
    Rates rates;
    bool ratesAreEstimate = false;
    bool supportsFast = false;
    // The thinking type sent when thinking is turned off; absent when the
    // model cannot turn it off.
    std::optional<QString> skipThinkingType;

    bool operator==(const CloudModel &) const = default;
};

// The fixed list of cloud models, looked up by exact identifier.
namespace CloudCatalog {

[[nodiscard]] const CloudModel &opus();
[[nodiscard]] const CloudModel &sonnet();
[[nodiscard]] const CloudModel &haiku();
// opus, sonnet, haiku
[[nodiscard]] const QList<CloudModel> &all();

// Exact, case-sensitive match on the id.
[[nodiscard]] std::optional<CloudModel> model(const QString &id);

} // namespace CloudCatalog
} // namespace kolu
