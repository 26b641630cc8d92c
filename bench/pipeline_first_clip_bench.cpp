// Time from the Thinker's first text piece to the first clip handed to the
// audio output, with engines that answer at once.
#include "Engines/AudioOutput.h"
#include "Engines/LanguageModel.h"
#include "Engines/TextToSpeech.h"
#include "Pipeline/ConversationPipeline.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace kolu;
using Clock = std::chrono::steady_clock;

namespace {

ModelManifest manifestOf(ModelKind kind)
{
    return ModelManifest::make(QStringLiteral("bench"), kind, QStringLiteral("Bench"), QStringLiteral("bench"), 0, 8, 1);
}

class InstantThinker : public LanguageModel {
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

    std::optional<AsyncStream<QString>::Continuation> feed;

private:
    ModelManifest m_manifest = manifestOf(ModelKind::Llm);
};

class InstantSpeaker : public TextToSpeech {
public:
    const ModelManifest &manifest() const override { return m_manifest; }
    QCoro::Task<> load() override { co_return; }
    QCoro::Task<> unload() override { co_return; }
    QCoro::Task<AudioClip> synthesize(QString, Prosody prosody) override
    {
        co_return AudioClip{QList<float>(4800, 0.1f), 24000.0, prosody};
    }

private:
    ModelManifest m_manifest = manifestOf(ModelKind::Tts);
};

class StampingOutput : public AudioOutput {
public:
    using AudioOutput::play;
    QCoro::Task<> play(AudioClip) override
    {
        if (!played)
            played = Clock::now();
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<> waitUntilFinished() override { co_return; }
    bool isPlaying() const override { return false; }

    std::optional<Clock::time_point> played;
};

void spinUntil(const std::function<bool()> &done)
{
    for (int i = 0; i < 1000000 && !done(); ++i)
        QCoreApplication::processEvents();
}

void BM_FirstPieceToFirstClip(benchmark::State &state)
{
    auto thinker = std::make_shared<InstantThinker>();
    auto output = std::make_shared<StampingOutput>();
    auto pipeline = std::make_shared<ConversationPipeline>(thinker, nullptr, std::make_shared<InstantSpeaker>(), output);
    for (auto _ : state) {
        thinker->feed.reset();
        output->played.reset();
        pipeline->send(QStringLiteral("Hi"));
        spinUntil([&] { return thinker->feed.has_value(); });
        const auto start = Clock::now();
        thinker->feed->yield(QStringLiteral("This is the first sentence of the answer. "));
        thinker->feed->yield(QStringLiteral("And then"));
        spinUntil([&] { return output->played.has_value(); });
        if (!output->played) {
            state.SkipWithError("no clip reached the output");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*output->played - start).count());
        pipeline->interrupt();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FirstPieceToFirstClip)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
