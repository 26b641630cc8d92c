/*
 * Gives typed access to the variant inside an inference event, and builds the error that carries
 * the partial response of a failed request.
 */
#include "Cloud/InferenceResponse.h"

using namespace Qt::StringLiterals;

namespace kolu {

// Null when the event holds another alternative. The pointer leads into the event itself, so it
// must not be used after the event is gone or changed.
const QString *InferenceEvent::textPiece() const
{
    const auto *text = std::get_if<Text>(&value);
    return text ? &text->piece : nullptr;
}

const InferenceResponse *InferenceEvent::completedResponse() const
{
    const auto *completed = std::get_if<Completed>(&value);
    return completed ? &completed->response : nullptr;
}

// The base class takes its text from `error` before the member initialiser moves it away, so the
// base must stay first.
InferenceFailure::InferenceFailure(AnthropicError error, std::optional<int> status,
                                   std::optional<QString> streamErrorType, InferenceResponse partial)
    : Error(u"inference failed: "_s + error.logKind())
    , m_error(std::move(error))
    , m_status(status)
    , m_streamErrorType(std::move(streamErrorType))
    , m_partial(std::move(partial))
{
}

// For a failure that has neither an HTTP status nor an error type from the stream.
InferenceFailure::InferenceFailure(AnthropicError error, InferenceResponse partial)
    : InferenceFailure(std::move(error), std::nullopt, std::nullopt, std::move(partial))
{
}

} // namespace kolu
