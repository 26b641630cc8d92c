/*
 * Holds the rules for one cloud request's settings: where a choice comes from (the default, a pack
 * or the command line), how it adapts to the answer's format, and which flags its model allows.
 * The factories and answering() do not check flags against the catalog; validated() does, and
 * speed() and thinkingLabel() go through it. Validate after answering(), since that can change the
 * model the flags depend on.
 */
#include "Cloud/CloudChoice.h"

#include "Engines/ModelManifest.h"
#include "Engines/ResponseFormat.h"

using namespace Qt::StringLiterals;

namespace kolu {

QString toString(CloudEffort effort)
{
    switch (effort) {
    case CloudEffort::Low:
        return u"low"_s;
    case CloudEffort::Medium:
        return u"medium"_s;
    case CloudEffort::High:
        return u"high"_s;
    case CloudEffort::XHigh:
        return u"xhigh"_s;
    case CloudEffort::Max:
        return u"max"_s;
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return u"low"_s;
}

std::optional<CloudEffort> cloudEffortFromString(const QString &raw)
{
    // Searches with toString() itself, so the two directions cannot disagree.
    for (const CloudEffort effort : allCloudEfforts()) {
        if (toString(effort) == raw)
            return effort;
    }
    return std::nullopt;
}

const QList<CloudEffort> &allCloudEfforts()
{
    static const QList<CloudEffort> efforts{CloudEffort::Low, CloudEffort::Medium, CloudEffort::High,
                                            CloudEffort::XHigh, CloudEffort::Max};
    return efforts;
}

const CloudChoice &CloudChoice::defaultChoice()
{
    static const CloudChoice choice{CloudCatalog::opus().id, CloudEffort::Low, true, false, CloudCatalog::haiku().id};
    return choice;
}

CloudChoice CloudChoice::fromPack(const LLMSettings &settings)
{
    // Effort stays low, thinking stays on and there is no talk model; a speed other than "fast"
    // leaves the fast mode off.
    CloudChoice choice;
    choice.model = settings.model.value_or(CloudCatalog::opus().id);
    choice.fast = settings.speed == u"fast"_s;
    return choice;
}

ParsedCloudChoice CloudChoice::parse(const QStringList &arguments, const CloudChoice &pack)
{
    std::optional<QString> model;
    std::optional<CloudEffort> effort;
    bool fast = false;
    bool thinkingOff = false;
    bool recognised = false;
    QStringList rest;

    for (qsizetype i = 0; i < arguments.size();) {
        const QString &argument = arguments.at(i);
        // An option that needs a value but stands last is not recognised and goes to `rest` like
        // any unknown argument.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == u"--cloud-model" && hasValue) {
            model = arguments.at(i + 1);
            recognised = true;
            i += 2;
        } else if (argument == u"--effort" && hasValue) {
            // An unknown effort word falls back to low but still counts as a recognised option.
            // When an option is repeated, the last value wins.
            effort = cloudEffortFromString(arguments.at(i + 1)).value_or(CloudEffort::Low);
            recognised = true;
            i += 2;
        } else if (argument == u"--fast") {
            fast = true;
            recognised = true;
            ++i;
        } else if (argument == u"--no-think") {
            thinkingOff = true;
            recognised = true;
            ++i;
        } else {
            rest.append(argument);
            ++i;
        }
    }

    // With no cloud option the starting choice is returned whole, its talk model included. By
    // contrast, "--effort high" on a fast pack keeps the model but gives high effort, no fast mode
    // and no talk model.
    if (!recognised)
        return {pack, rest};
    // Options describe a whole choice: what they leave out is not carried
    // over from the starting one, except its model.
    return {CloudChoice{model.value_or(pack.model), effort.value_or(CloudEffort::Low), fast, thinkingOff, std::nullopt},
            rest};
}

CloudChoice CloudChoice::validated() const
{
    CloudChoice result = *this;
    const std::optional<CloudModel> entry = catalogModel();
    // A model outside the catalog keeps its name, effort and talk model and loses only the flags.
    if (!entry) {
        result.fast = false;
        result.thinkingOff = false;
        return result;
    }
    result.fast = fast && entry->supportsFast;
    // The comparison relies on the enumerators' order: low, medium and high pass, xhigh and max
    // clear the flag.
    result.thinkingOff = thinkingOff && entry->skipThinkingType.has_value() && effort <= highestEffortWithoutThinking;
    return result;
}

CloudChoice CloudChoice::answering(const ResponseFormat &format) const
{
    if (format.id != ResponseFormat::spoken().id || !talkModel)
        return *this;
    CloudChoice result = *this;
    // Only the model changes; flags and effort were chosen for the old one. The default choice
    // becomes Haiku with `fast` still set until validated() decides.
    result.model = *talkModel;
    return result;
}

std::optional<CloudModel> CloudChoice::catalogModel() const
{
    return CloudCatalog::model(model);
}

std::optional<QString> CloudChoice::speed() const
{
    if (validated().fast)
        return u"fast"_s;
    return std::nullopt;
}

QString CloudChoice::thinkingLabel() const
{
    return validated().thinkingOff ? u"off"_s : u"default"_s;
}

} // namespace kolu
