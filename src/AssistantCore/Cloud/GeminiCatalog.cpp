/*
 * Keeps the models in one static list that the lookups read; model() returns a copy, while flash()
 * and all() return references that last until the program ends.
 */
#include "Cloud/GeminiCatalog.h"

using namespace Qt::StringLiterals;

namespace kolu::GeminiCatalog {

const QList<GeminiModel> &all()
{
    // flash() takes the first entry, so the order decides the fallback and the list must not be
    // empty.
    static const QList<GeminiModel> models{
        {u"gemini-3.8-flash"_s, u"Gemini 3.8 Flash"_s, {0.75, 3.75}, u"Doubles on 1 January 2027."_s},
        {u"gemini-4-argon"_s, u"Gemini 4 Argon"_s, {2.0, 10.0}, u"Doubles on 1 December 2026."_s},
    };
    return models;
}

const GeminiModel &flash()
{
    return all().first();
}

std::optional<GeminiModel> model(const QString &id)
{
    for (const GeminiModel &entry : all()) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

} // namespace kolu::GeminiCatalog
