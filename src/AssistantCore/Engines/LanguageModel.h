#pragma once

#include "Concurrency/AsyncStream.h"
#include "Engines/ChatMessage.h"
#include "Engines/ModelEngine.h"
#include "Engines/ResponseFormat.h"

namespace kolu {

// The Thinker. A stream carries the answer as consecutive text pieces and
// ends with an error when the answer failed (never the call itself). When the
// consumer cancels or drops the stream, the engine stops producing it.
class LanguageModel : public ModelEngine {
public:
    // messages: oldest first, ending with the user's question.
    [[nodiscard]] virtual AsyncStream<QString> stream(ChatMessages messages) = 0;
    // Default ignores the format. Thinkers that know formats override it and
    // make stream(messages) the spoken answer.
    [[nodiscard]] virtual AsyncStream<QString> stream(ChatMessages messages, ResponseFormat format)
    {
        Q_UNUSED(format);
        return stream(std::move(messages));
    }
};

} // namespace kolu
