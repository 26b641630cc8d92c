/*
 * Maps each cloud provider to its id, its display name and the page for creating a key. Parsing an
 * id goes through allCloudProviders() and toString(), so the ids are spelled in one place.
 */
#include "Cloud/CloudProvider.h"

using namespace Qt::StringLiterals;

namespace kolu {

QString toString(CloudProvider provider)
{
    switch (provider) {
    case CloudProvider::Anthropic:
        return u"anthropic"_s;
    case CloudProvider::OpenAI:
        return u"openai"_s;
    case CloudProvider::Gemini:
        return u"gemini"_s;
    }
    // A value outside the enumeration falls back to a valid id here, while displayName() and
    // keyPage() return empty values for it.
    return u"anthropic"_s;
}

std::optional<CloudProvider> cloudProviderFromString(const QString &raw)
{
    // "openai" gives OpenAI, but "OpenAI" gives nothing. A provider left out of
    // allCloudProviders() could not be parsed.
    for (const CloudProvider provider : allCloudProviders()) {
        if (toString(provider) == raw)
            return provider;
    }
    return std::nullopt;
}

const QList<CloudProvider> &allCloudProviders()
{
    // Built once on the first call, so the returned reference stays valid afterwards.
    static const QList<CloudProvider> providers{CloudProvider::Anthropic, CloudProvider::OpenAI,
                                                CloudProvider::Gemini};
    return providers;
}

QString displayName(CloudProvider provider)
{
    switch (provider) {
    case CloudProvider::Anthropic:
        return u"Anthropic"_s;
    case CloudProvider::OpenAI:
        return u"OpenAI"_s;
    case CloudProvider::Gemini:
        return u"Google Gemini"_s;
    }
    return {};
}

QUrl keyPage(CloudProvider provider)
{
    switch (provider) {
    case CloudProvider::Anthropic:
        return QUrl(u"https://console.anthropic.com/settings/keys"_s);
    case CloudProvider::OpenAI:
        return QUrl(u"https://platform.openai.com/api-keys"_s);
    case CloudProvider::Gemini:
        return QUrl(u"https://aistudio.google.com/app/apikey"_s);
    }
    return {};
}

} // namespace kolu
