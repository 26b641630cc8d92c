/*
 * Turns token counts into US dollars. The overload that takes explicit rates does the sum; those
 * that take a choice look up its model's rates first and apply the fast factor last, once, to the
 * finished sum.
 */
#include "Cloud/AnthropicPricing.h"

namespace kolu::AnthropicPricing {
namespace {

CloudModel::Rates ratesOf(const QString &model)
{
    return CloudCatalog::model(model).value_or(CloudCatalog::opus()).rates;
}

double forMode(double price, const CloudChoice &choice)
{
    return choice.validated().fast ? price * fastMultiplier : price;
}

} // namespace

double dollars(const CloudUsage &usage)
{
    return dollars(usage, CloudCatalog::opus().rates);
}

double dollars(const CloudUsage &usage, const CloudModel::Rates &rates)
{
    // Rates are per million tokens: 2000 input at 5 and 100 output at 25 give 12500 / 1,000,000 =
    // 0.0125 dollars.
    return (double(usage.input) * rates.input + double(usage.output) * rates.output
            + double(usage.cacheWrite) * rates.cacheWrite + double(usage.cacheRead) * rates.cacheRead)
           / 1'000'000.0;
}

double dollars(const CloudUsage &usage, const CloudChoice &choice)
{
    return forMode(dollars(usage, ratesOf(choice.model)), choice);
}

double dollars(const CloudUsage &usage, const std::optional<QList<CloudIteration>> &iterations,
               const CloudChoice &choice)
{
    if (!iterations || iterations->isEmpty())
        return dollars(usage, choice);
    const CloudModel::Rates defaultRates = ratesOf(choice.model);
    double sum = 0;
    for (const CloudIteration &iteration : *iterations) {
        // An iteration that names no model, or one the catalog lacks, is charged at the choice's
        // rates.
        const auto model = iteration.model ? CloudCatalog::model(*iteration.model) : std::nullopt;
        sum += dollars(iteration.usage, model ? model->rates : defaultRates);
    }
    return forMode(sum, choice);
}

} // namespace kolu::AnthropicPricing
