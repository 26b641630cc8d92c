#pragma once

#include "Pipeline/FillerCover.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kolu {

// Chooses the short line said when the Thinker is slow to start, and starts
// the pending filler of one answer. Created once with the pipeline; main thread.
class ThinkingFiller {
public:
    enum class Kind {
        Thinking, // filler for a spoken answer
        Drawing,  // filler for a drawn answer
    };

    // A cancellable wait: ends with CancellationError when the token stops.
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds, std::stop_token)>;
    // Says a line and answers whether it was actually played. The token stops
    // when the cover is cancelled while the line is being said.
    using Say = std::function<QCoro::Task<bool>(QString line, std::stop_token)>;

    static constexpr std::chrono::milliseconds skipWindow{300};
    static constexpr int shortQuestionWords = 4;

    [[nodiscard]] static const QStringList &thinkingLines();
    [[nodiscard]] static const QStringList &drawingLines();
    [[nodiscard]] static const QStringList &allLines(); // thinking lines, then drawing lines
    [[nodiscard]] static const QStringList &lines(Kind kind);

    // Whether a filler may cover an answer of this kind: always for a
    // drawing, for a spoken answer only after a question of five words or more.
    [[nodiscard]] static bool covers(Kind kind, const QString &question);

    // The default waits on the monotonic clock (sleepFor).
    explicit ThinkingFiller(Sleep sleep = {});
    ThinkingFiller(const ThinkingFiller &) = delete;
    ThinkingFiller &operator=(const ThinkingFiller &) = delete;

    // The line to say next for a kind; changes nothing.
    [[nodiscard]] QString nextLine(Kind kind) const;
    // The last line that was actually played, of either kind.
    [[nodiscard]] std::optional<QString> lastLine() const;

    // A cover in Waiting whose task, after the skip window, says nextLine(kind)
    // unless the answer arrived or the cover was cancelled meanwhile.
    [[nodiscard]] std::shared_ptr<FillerCover> cover(Kind kind, Say say);

private:
    struct State;
    static QString nextLine(const State &state, Kind kind);
    static void didSay(State &state, const QString &line, Kind kind);
    static QCoro::Task<> sayAfterSkipWindow(std::shared_ptr<State> state, std::shared_ptr<FillerCover> cover,
                                            Kind kind, Say say, std::stop_token token);

    // Shared with running filler tasks, which may outlive this object.
    std::shared_ptr<State> m_state;
};

} // namespace kolu
