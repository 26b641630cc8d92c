#pragma once

#include "Cloud/CloudChoice.h"
#include "Engines/ChatMessage.h"
#include "Base/Error.h"

#include <functional>

namespace kolu {

struct InferenceProgress;

// Why a request was refused before anything was sent.
class InferenceError : public Error {
public:
    enum class Kind { InvalidConversation, InvalidConfiguration };

    InferenceError(Kind kind, QString message);
    [[nodiscard]] static InferenceError invalidConversation(QString message);
    [[nodiscard]] static InferenceError invalidConfiguration(QString message);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The short lower-case message, without the "invalid ...: " prefix.
    [[nodiscard]] const QString &message() const { return m_message; }

    bool operator==(const InferenceError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    Kind m_kind;
    QString m_message;
};

// How one request is to be answered.
struct InferenceConfiguration {
    CloudChoice choice;
    qint64 maxTokens = 0;
    double idleTimeout = 0; // seconds without data before the request fails

    // Throws InferenceError::invalidConfiguration for a model outside the
    // catalog, then for a limit or time-out that is not positive.
    void validate() const;

    bool operator==(const InferenceConfiguration &) const = default;
};

// One request of the cloud Thinker.
struct InferenceRequest {
    QString system;
    ChatMessages messages; // oldest first, ending with the person's question
    InferenceConfiguration configuration;
    QString purpose; // the answer format's id; goes into the log line
    // May be called from any thread while the answer streams.
    std::function<void(const InferenceProgress &)> onProgress;

    // Throws InferenceError: the configuration's first, then the conversation's.
    void validate() const;
};

} // namespace kolu
