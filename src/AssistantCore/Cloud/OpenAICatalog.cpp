/*
 * Keeps the models and their prices in one static list that both lookups read, terra() by position
 * and model() by a scan for the identifier.
 */
#include "Cloud/OpenAICatalog.h"

using namespace Qt::StringLiterals;

namespace kolu::OpenAICatalog {

const QList<OpenAIModel> &all()
{
    // The first entry is what terra() returns, so it has to stay in front.
    static const QList<OpenAIModel> models{
        {u"gpt-6.1-terra"_s, u"GPT-6.1 Terra"_s, 1.0, 5.0, true},
        {u"gpt-6.1-sol"_s, u"GPT-6.1 Sol"_s, 2.0, 10.0, false},
        {u"gpt-6-luna"_s, u"GPT-6 Luna"_s, 0.1, 0.5, true},
        {u"gpt-6-astra"_s, u"GPT-6 Astra"_s, 10.0, 50.0, false},
    };
    return models;
}

const OpenAIModel &terra()
{
    return all().first();
}

std::optional<OpenAIModel> model(const QString &id)
{
    for (const OpenAIModel &entry : all()) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

} // namespace kolu::OpenAICatalog
