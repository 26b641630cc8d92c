/*
 * Reads token counts from the provider's JSON and prices them; an iteration reuses
 * CloudUsage::update() on its own object, where the counts sit beside its type and model.
 */
#include "Cloud/CloudUsage.h"

#include "Cloud/JsonFields.h"

using namespace Qt::StringLiterals;

namespace kolu {

void CloudUsage::update(const QJsonObject &usageObject)
{
    const auto take = [&](QLatin1StringView key, qint64 &field) {
        if (const auto value = JsonFields::integer(usageObject, key))
            field = *value;
    };
    take("input_tokens"_L1, input);
    take("output_tokens"_L1, output);
    take("cache_read_input_tokens"_L1, cacheRead);
    take("cache_creation_input_tokens"_L1, cacheWrite);
}

double CloudUsage::dollarsAt(double inputRate, double outputRate) const
{
    // With 2000 input tokens at 3 dollars and 500 output tokens at 15, this is (6000 + 7500) /
    // 1,000,000 = 0.0135 dollars.
    return (double(input) * inputRate + double(output) * outputRate) / 1'000'000.0;
}

CloudIteration CloudIteration::fromJson(const QJsonObject &object)
{
    CloudIteration iteration;
    iteration.type = JsonFields::string(object, "type"_L1).value_or(QStringLiteral("unknown"));
    iteration.model = JsonFields::string(object, "model"_L1);
    iteration.usage.update(object);
    return iteration;
}

} // namespace kolu
