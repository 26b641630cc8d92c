#pragma once

#include <QCoroTask>
#include <QLatin1StringView>
#include <QString>

#include <memory>

namespace kolu {

class LanguageModel;

// Asks a real question through a model built with the key to test, so the
// whole answering path is tried.
namespace CloudPing {

inline constexpr QLatin1StringView question{"Reply with the single word OK."};

struct Result {
    enum class Kind { Works, Failed };

    Kind kind = Kind::Works;
    QString text; // Works: the reply, trimmed; Failed: the sentence to show

    [[nodiscard]] static Result works(const QString &reply) { return {Kind::Works, reply}; }
    [[nodiscard]] static Result failed(const QString &sentence) { return {Kind::Failed, sentence}; }

    // The sentence shown to the user; a working reply itself is not shown.
    [[nodiscard]] QString message() const;

    bool operator==(const Result &) const = default;
};

// Never throws. Any reply counts as working. A failure is worded by what it
// says about the key: rejected, never seen by the provider (no key, no
// connection, no answer at all) in the error's own sentence, or accepted
// with answering failing after; a rejection the cloud failure log recorded
// since the ping started is added in parentheses.
[[nodiscard]] QCoro::Task<Result> run(std::shared_ptr<LanguageModel> model);

} // namespace CloudPing
} // namespace kolu
