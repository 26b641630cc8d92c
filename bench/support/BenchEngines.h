#pragma once

// Engines for timing the pipeline's first clip: a Thinker whose answer the
// benchmark streams piece by piece, and an audio output that stamps when the
// first clip reaches it. Both answer at once, so what is timed is the rest.

#include "Engines/AudioOutput.h"
#include "Engines/LanguageModel.h"
#include "Pipeline/ConversationPipeline.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <optional>

namespace kolu::bench {

// A Thinker that answers with what the benchmark pushes into `feed`.
class StreamingThinker : public LanguageModel {
public:
    const ModelManifest &manifest() const override { return m_manifest; }
    QCoro::Task<> load() override { co_return; }
    QCoro::Task<> unload() override { co_return; }
    AsyncStream<QString> stream(ChatMessages) override
    {
        auto [stream, out] = AsyncStream<QString>::create();
        feed = out;
        return std::move(stream);
    }
    AsyncStream<QString> stream(ChatMessages messages, ResponseFormat) override { return stream(std::move(messages)); }

    // The answer being streamed; set once the pipeline asks for one.
    std::optional<AsyncStream<QString>::Continuation> feed;

private:
    ModelManifest m_manifest = ModelManifest::make(QStringLiteral("bench"), ModelKind::Llm, QStringLiteral("Bench"),
                                                   QStringLiteral("bench"), 0, 8, 1);
};

// An output that plays nothing and keeps the time the first clip arrived.
class StampingOutput : public AudioOutput {
public:
    using AudioOutput::play;
    QCoro::Task<> play(AudioClip) override
    {
        if (!played)
            played = std::chrono::steady_clock::now();
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<> waitUntilFinished() override { co_return; }
    bool isPlaying() const override { return false; }

    std::optional<std::chrono::steady_clock::time_point> played;
};

// Runs the event loop until done() holds, for at most `maxTurns` turns.
inline void spinUntil(const std::function<bool()> &done, int maxTurns)
{
    for (int i = 0; i < maxTurns && !done(); ++i)
        QCoreApplication::processEvents();
}

// One answer: sends a message, streams `firstPiece` and the start of the next
// sentence at once, and gives the seconds from the first piece to the first
// clip at the output, then interrupts the answer. None when no clip arrived
// within `maxTurns` turns of the event loop.
inline std::optional<double> firstPieceToFirstClip(ConversationPipeline &pipeline, StreamingThinker &thinker,
                                                   StampingOutput &output, const QString &firstPiece, int maxTurns)
{
    thinker.feed.reset();
    output.played.reset();
    pipeline.send(QStringLiteral("Hi"));
    spinUntil([&] { return thinker.feed.has_value(); }, maxTurns);
    const auto start = std::chrono::steady_clock::now();
    thinker.feed->yield(firstPiece);
    thinker.feed->yield(QStringLiteral("And then"));
    spinUntil([&] { return output.played.has_value(); }, maxTurns);
    if (!output.played)
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(*output.played - start).count();
    pipeline.interrupt();
    QCoreApplication::processEvents();
    return seconds;
}

} // namespace kolu::bench
