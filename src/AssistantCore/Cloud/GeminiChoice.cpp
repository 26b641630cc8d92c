/*
 * Converts a model and thinking level to and from JSON, and checks and prices the model against
 * the catalog. The text of a level is defined once, in toString(), and parsing compares the input
 * with that text, so the two directions cannot drift apart. fromJson() does not consult the
 * catalog: an unknown model survives reading until validated() replaces it.
 */
#include "Cloud/GeminiChoice.h"

#include "Base/JsonReader.h"
#include "Cloud/GeminiCatalog.h"

using namespace Qt::StringLiterals;

namespace kolu {

QString toString(GeminiThinking thinking)
{
    switch (thinking) {
    case GeminiThinking::Low:
        return u"low"_s;
    case GeminiThinking::Medium:
        return u"medium"_s;
    case GeminiThinking::High:
        return u"high"_s;
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return u"low"_s;
}

std::optional<GeminiThinking> geminiThinkingFromString(const QString &raw)
{
    for (const GeminiThinking thinking : allGeminiThinkings()) {
        if (toString(thinking) == raw)
            return thinking;
    }
    return std::nullopt;
}

const QList<GeminiThinking> &allGeminiThinkings()
{
    // Parsing walks this list, so a new level left out here could be written but not read back.
    static const QList<GeminiThinking> levels{GeminiThinking::Low, GeminiThinking::Medium, GeminiThinking::High};
    return levels;
}

const GeminiChoice &GeminiChoice::defaultChoice()
{
    static const GeminiChoice choice{GeminiCatalog::flash().id, GeminiThinking::Low};
    return choice;
}

GeminiChoice GeminiChoice::validated() const
{
    if (GeminiCatalog::model(model))
        return *this;
    return {GeminiCatalog::flash().id, thinking};
}

double GeminiChoice::dollars(const CloudUsage &usage) const
{
    const std::optional<GeminiModel> entry = GeminiCatalog::model(model);
    // No fallback applies here: an unknown model costs 0, not the rates of the model validated()
    // would put in its place.
    if (!entry)
        return 0;
    return usage.dollarsAt(entry->rates.input, entry->rates.output);
}

QJsonObject GeminiChoice::toJson() const
{
    return {{u"model"_s, model}, {u"thinking"_s, toString(thinking)}};
}

GeminiChoice GeminiChoice::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    GeminiChoice choice;
    choice.model = reader.requiredString(u"model"_s);
    const QString raw = reader.requiredString(u"thinking"_s);
    const std::optional<GeminiThinking> thinking = geminiThinkingFromString(raw);
    if (!thinking)
        throw JsonDecodeError(reader.pathOf(u"thinking"_s), u"unknown thinking level \""_s + raw + u'"');
    choice.thinking = *thinking;
    return choice;
}

} // namespace kolu
