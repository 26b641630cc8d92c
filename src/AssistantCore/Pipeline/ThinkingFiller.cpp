/*
 * Says a short line when an answer is slow to start. cover() starts a task that waits out the skip
 * window, checks that the cover is still waiting, picks a line with nextLine() and plays it
 * through the caller's callback. didSay() then records a played line. The last line and the
 * rotation live in one shared State, so covers from the same object continue one rotation.
 */
#include "Pipeline/ThinkingFiller.h"

#include "Concurrency/Sleep.h"
#include "Text/SentenceChunker.h"

#include <map>

namespace kolu {

struct ThinkingFiller::State {
    Sleep sleep;
    std::optional<QString> lastLine;
    std::map<Kind, qsizetype> rotation; // per kind, the position after its last played line
};

const QStringList &ThinkingFiller::thinkingLines()
{
    static const QStringList lines = {QStringLiteral("Let me think."), QStringLiteral("One moment.")};
    return lines;
}

const QStringList &ThinkingFiller::drawingLines()
{
    static const QStringList lines = {QStringLiteral("Hmm, let me sketch that."),
                                      QStringLiteral("Let me draw this for you.")};
    return lines;
}

const QStringList &ThinkingFiller::allLines()
{
    static const QStringList lines = thinkingLines() + drawingLines();
    return lines;
}

const QStringList &ThinkingFiller::lines(Kind kind)
{
    return kind == Kind::Thinking ? thinkingLines() : drawingLines();
}

bool ThinkingFiller::covers(Kind kind, const QString &question)
{
    return kind == Kind::Drawing || SentenceChunker::words(question) > shortQuestionWords;
}

ThinkingFiller::ThinkingFiller(Sleep sleep)
    : m_state(std::make_shared<State>())
{
    // Calling an empty std::function throws, so a missing sleep is replaced here.
    m_state->sleep = sleep ? std::move(sleep) : Sleep(&sleepFor);
}

QString ThinkingFiller::nextLine(Kind kind) const
{
    return nextLine(*m_state, kind);
}

std::optional<QString> ThinkingFiller::lastLine() const
{
    return m_state->lastLine;
}

QString ThinkingFiller::nextLine(const State &state, Kind kind)
{
    const QStringList &options = lines(kind);
    const qsizetype n = options.size();
    const auto found = state.rotation.find(kind);
    const qsizetype start = found == state.rotation.end() ? 0 : found->second;
    // Rotate past the line heard last, so the same line is not said twice running.
    for (qsizetype i = 0; i < n; ++i) {
        const QString &line = options[(start + i) % n];
        if (line != state.lastLine)
            return line;
    }
    // Reached only when every option equals the last line, as a list of one would.
    return options[start % n];
}

void ThinkingFiller::didSay(State &state, const QString &line, Kind kind)
{
    state.lastLine = line;
    // Stored unwrapped: playing the second of two lines stores 2, which nextLine() wraps to 0.
    const qsizetype position = lines(kind).indexOf(line);
    if (position >= 0)
        state.rotation[kind] = position + 1;
}

std::shared_ptr<FillerCover> ThinkingFiller::cover(Kind kind, Say say)
{
    auto cover = std::make_shared<FillerCover>();
    // The coroutine takes its arguments by value, so its frame does not depend on the lambda's
    // captures.
    cover->m_task = TaskHandle<>::start([state = m_state, cover, kind, say = std::move(say)](std::stop_token token) {
        return sayAfterSkipWindow(state, cover, kind, say, std::move(token));
    });
    return cover;
}

QCoro::Task<> ThinkingFiller::sayAfterSkipWindow(std::shared_ptr<State> state, std::shared_ptr<FillerCover> cover,
                                                 Kind kind, Say say, std::stop_token token)
{
    try {
        co_await state->sleep(skipWindow, token);
    } catch (...) {
        co_return; // cancelled during the skip window: nothing is said
    }
    // The sleep can end normally although the phase has changed or a stop was requested, so both
    // are checked before speaking.
    if (cover->m_phase != FillerCover::Phase::Waiting || token.stop_requested())
        co_return;

    // Set before say is awaited, so the cover no longer reads as Waiting during playback.
    cover->m_phase = FillerCover::Phase::Saying;
    const QString line = nextLine(*state, kind);
    bool played = false;
    try {
        played = co_await say(line, token);
    } catch (...) {
        played = false; // a line that failed to play is offered again next time
    }
    // Only lines really heard move the rotation on.
    if (played)
        didSay(*state, line, kind);
    // Also reached when say throws, so a failed line does not leave the cover in Saying.
    cover->m_phase = FillerCover::Phase::Finished;
}

} // namespace kolu
