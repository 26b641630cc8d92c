/*
 * Turns a choice of model and effort into one the catalog supports, prices usage by it and
 * converts it to and from JSON. Parsing an effort compares the text with toString() of each listed
 * effort, so a new effort needs both a case there and an entry in allOpenAIEfforts(). fromJson()
 * rejects an unknown effort but takes any model text, which is left to validated().
 */
#include "Cloud/OpenAIChoice.h"

#include "Base/JsonReader.h"
#include "Cloud/OpenAICatalog.h"

using namespace Qt::StringLiterals;

namespace kolu {

QString toString(OpenAIEffort effort)
{
    switch (effort) {
    case OpenAIEffort::None:
        return u"none"_s;
    case OpenAIEffort::Low:
        return u"low"_s;
    case OpenAIEffort::Medium:
        return u"medium"_s;
    case OpenAIEffort::High:
        return u"high"_s;
    }
    // Reached only by a value outside the enumeration, since each named effort returns above.
    return u"low"_s;
}

std::optional<OpenAIEffort> openAIEffortFromString(const QString &raw)
{
    for (const OpenAIEffort effort : allOpenAIEfforts()) {
        if (toString(effort) == raw)
            return effort;
    }
    return std::nullopt;
}

const QList<OpenAIEffort> &allOpenAIEfforts()
{
    static const QList<OpenAIEffort> efforts{OpenAIEffort::None, OpenAIEffort::Low, OpenAIEffort::Medium,
                                             OpenAIEffort::High};
    return efforts;
}

const OpenAIChoice &OpenAIChoice::defaultChoice()
{
    static const OpenAIChoice choice{OpenAICatalog::terra().id, OpenAIEffort::Low};
    return choice;
}

OpenAIChoice OpenAIChoice::validated() const
{
    // The model is settled first because the effort is judged against the entry that will be used:
    // an unknown model with None becomes terra and keeps None, while gpt-6.1-sol with None gets
    // Low.
    const OpenAIModel entry = OpenAICatalog::model(model).value_or(OpenAICatalog::terra());
    const bool refusesNone = effort == OpenAIEffort::None && !entry.allowsNoReasoning;
    return {entry.id, refusesNone ? OpenAIEffort::Low : effort};
}

double OpenAIChoice::dollars(const CloudUsage &usage) const
{
    const std::optional<OpenAIModel> entry = OpenAICatalog::model(model);
    return entry ? usage.dollarsAt(entry->input, entry->output) : 0.0;
}

QJsonObject OpenAIChoice::toJson() const
{
    return {{u"model"_s, model}, {u"effort"_s, toString(effort)}};
}

OpenAIChoice OpenAIChoice::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    OpenAIChoice choice;
    choice.model = reader.requiredString(u"model"_s);
    const QString raw = reader.requiredString(u"effort"_s);
    const std::optional<OpenAIEffort> effort = openAIEffortFromString(raw);
    if (!effort)
        throw JsonDecodeError(reader.pathOf(u"effort"_s), u"unknown effort \""_s + raw + u'"');
    choice.effort = *effort;
    return choice;
}

} // namespace kolu
