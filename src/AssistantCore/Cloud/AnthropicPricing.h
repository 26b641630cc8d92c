#pragma once

#include "Cloud/CloudCatalog.h"
#include "Cloud/CloudChoice.h"
#include "Cloud/CloudUsage.h"

#include <QList>

#include <optional>

namespace kolu {

// Requests and dollars a cloud model has counted; guarded by its owner's lock.
struct CloudSpend {
    qint64 requests = 0;
    double dollars = 0;

    bool operator==(const CloudSpend &) const = default;
};

// Prices of cloud requests in US dollars. Bookkeeping only.
namespace AnthropicPricing {

// The factor on the whole price of a request in the fast mode.
inline constexpr double fastMultiplier = 2.0;

// At the opus rates.
[[nodiscard]] double dollars(const CloudUsage &usage);
[[nodiscard]] double dollars(const CloudUsage &usage, const CloudModel::Rates &rates);
// At the rates of the choice's model (opus when the catalog lacks it),
// doubled when the validated choice is fast.
[[nodiscard]] double dollars(const CloudUsage &usage, const CloudChoice &choice);
// With iterations reported, each is priced at its own model's rates and the
// top-level usage is ignored.
[[nodiscard]] double dollars(const CloudUsage &usage, const std::optional<QList<CloudIteration>> &iterations,
                             const CloudChoice &choice);

} // namespace AnthropicPricing
} // namespace kolu
