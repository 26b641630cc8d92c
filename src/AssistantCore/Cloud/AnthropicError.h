#pragma once

#include "Base/Error.h"
#include "Base/FailureDescription.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <exception>

namespace kolu {

// The one error of every cloud Thinker. Each kind has a log name and the
// sentence spoken in place of the answer; "key" in the kind names means the
// user's sign-in token, which is the credential sent in Cloud mode.
class AnthropicError : public Error, public SpokenFailure, public DescribedFailure {
public:
    enum class Kind {
        NoKey,
        KeyRejected,
        RateLimited,
        OutOfCredit,
        Overloaded,
        Unavailable,
        Offline,
        TimedOut,
        Refused,
        Interrupted,
        UnexpectedResponse,
    };

    AnthropicError(Kind kind); // NOLINT(google-explicit-constructor): a kind is its error

    // For a response whose status is not a success.
    [[nodiscard]] static AnthropicError fromStatus(int status);
    // For the type of an "error" event in the answer stream (exact match).
    [[nodiscard]] static AnthropicError fromStreamErrorType(const QString &type);
    // The error to rethrow for any error: an AnthropicError keeps its kind,
    // a cancellation comes back as the same object, network failures map by
    // their code, everything else is unexpectedResponse.
    [[nodiscard]] static std::exception_ptr mapping(const std::exception_ptr &error);

    [[nodiscard]] static const QList<Kind> &allKinds();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The kind's own name: "noKey", "keyRejected", ...
    [[nodiscard]] QString logKind() const;
    [[nodiscard]] QString spokenMessage() const override;
    // Its log name: its description is the spoken sentence.
    [[nodiscard]] QString failureDescription() const override { return logKind(); }

    bool operator==(const AnthropicError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

[[nodiscard]] QString toString(AnthropicError::Kind kind); // the log name

inline size_t qHash(const AnthropicError &error, size_t seed = 0)
{
    return ::qHash(int(error.kind()), seed);
}

} // namespace kolu
