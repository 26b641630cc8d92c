#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace kolu {

// The outside providers a cloud Thinker can use with the user's own key.
enum class CloudProvider { Anthropic, OpenAI, Gemini };

[[nodiscard]] QString toString(CloudProvider provider); // "anthropic", "openai", "gemini"; also its id
[[nodiscard]] std::optional<CloudProvider> cloudProviderFromString(const QString &raw); // exact, case-sensitive
[[nodiscard]] const QList<CloudProvider> &allCloudProviders(); // anthropic, openai, gemini
// "Anthropic", "OpenAI", "Google Gemini"
[[nodiscard]] QString displayName(CloudProvider provider);
// The web page where the user creates a key for the provider.
[[nodiscard]] QUrl keyPage(CloudProvider provider);

} // namespace kolu
