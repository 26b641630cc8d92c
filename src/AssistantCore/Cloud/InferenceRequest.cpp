/*
 * Checks a request and reports the first broken rule as an InferenceError. The request's
 * validate() runs the configuration's checks before its own, so a bad model is reported even when
 * the conversation is empty too. The error keeps the kind and the bare message, while the base
 * class receives the text with a prefix for the kind.
 */
#include "Cloud/InferenceRequest.h"


using namespace Qt::StringLiterals;

namespace kolu {
namespace {

QString describe(InferenceError::Kind kind, const QString &message)
{
    return (kind == InferenceError::Kind::InvalidConversation ? u"invalid conversation: "_s
                                                               : u"invalid configuration: "_s)
           + message;
}

} // namespace

// The base class is initialised first, so describe() reads `message` before it is moved into the
// member.
InferenceError::InferenceError(Kind kind, QString message)
    : Error(describe(kind, message))
    , m_kind(kind)
    , m_message(std::move(message))
{
}

InferenceError InferenceError::invalidConversation(QString message)
{
    return {Kind::InvalidConversation, std::move(message)};
}

InferenceError InferenceError::invalidConfiguration(QString message)
{
    return {Kind::InvalidConfiguration, std::move(message)};
}

void InferenceConfiguration::validate() const
{
    // An unknown model is an error here; nothing replaces it with a fallback.
    if (!CloudCatalog::model(choice.model))
        throw InferenceError::invalidConfiguration(u"model "_s + choice.model + u" is not in the cloud catalog"_s);
    // Written so that a time-out that is not a number fails too.
    if (!(maxTokens >= 1 && idleTimeout > 0.0))
        throw InferenceError::invalidConfiguration(u"maxTokens and idleTimeout must be positive"_s);
}

void InferenceRequest::validate() const
{
    configuration.validate();
    // Must come before the role checks, because first() and last() need a list that is not empty.
    if (messages.isEmpty())
        throw InferenceError::invalidConversation(u"no messages"_s);
    if (messages.first().role != ChatMessage::Role::User)
        throw InferenceError::invalidConversation(u"the first message must be the person's"_s);
    // A single message from the user passes both role checks. The messages between the first and
    // the last are not examined, so two user messages in a row pass as well.
    if (messages.last().role != ChatMessage::Role::User)
        throw InferenceError::invalidConversation(u"the last message must be the person's"_s);
}

} // namespace kolu
