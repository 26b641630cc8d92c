#pragma once

#include "Cloud/CloudChoice.h"
#include "Cloud/HttpRequest.h"
#include "Engines/ChatMessage.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QUrl>

namespace kolu {

// The wire form of one request in the cloud messages format.
namespace AnthropicRequest {

inline constexpr QLatin1StringView apiVersion("2026-10-21");                      // "anthropic-version"
inline constexpr QLatin1StringView fallbackBeta("server-side-fallback-2026-07-01"); // "anthropic-beta"

// A streamed POST to `endpoint` with the credential in "x-api-key". `timeout`
// (seconds) is the idle time-out: the transfer fails when no data arrives
// for that long.
[[nodiscard]] HttpRequest make(const QUrl &endpoint, const QString &apiKey, const CloudChoice &choice,
                               const QString &system, const ChatMessages &messages, qint64 maxTokens,
                               double timeout);

// The JSON body. The choice is validated here; messages go out as given.
[[nodiscard]] QJsonObject body(const CloudChoice &choice, const QString &system, const ChatMessages &messages,
                               qint64 maxTokens);

// Texts trimmed, empty messages and leading assistant messages dropped,
// neighbours of the same role joined with a blank line. The result may still
// end with an assistant message.
[[nodiscard]] ChatMessages normalized(const ChatMessages &messages);

} // namespace AnthropicRequest
} // namespace kolu
