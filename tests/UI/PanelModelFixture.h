#pragma once

// An application model over fake engines and a pipeline the test holds, for
// the presence panel's tests: the phase, the notice and the turns are set or
// produced by the test, drawn answers run on a clock the test owns.

#include "KOLUKit/AppModel.h"
#include "KOLUKit/PanelUI.h"
#include "Pipeline/ThinkingFiller.h"
#include "Visual/VisualExplainer.h"

#include "FakeEngines.h"
#include "SampleDrawings.h"
#include "ManualClock.h"
#include "SketchTestClock.h"
#include "TestAsync.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace kolu::testing {

inline const QString &kPanelDrawing = kTwoBeatDrawing;

// Counts a signal's emissions while it lives.
class SignalCounter {
public:
    template<typename Sender, typename Signal>
    SignalCounter(Sender *sender, Signal signal)
        : m_connection(QObject::connect(sender, signal, [this] { ++m_count; }))
    {
    }
    ~SignalCounter() { QObject::disconnect(m_connection); }
    SignalCounter(const SignalCounter &) = delete;
    SignalCounter &operator=(const SignalCounter &) = delete;

    [[nodiscard]] int count() const { return m_count; }

private:
    int m_count = 0;
    QMetaObject::Connection m_connection;
};

class PanelModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("KOLU.conf")), QSettings::IniFormat);
        auto sketch = sketchClock;
        // Notices stay up: the model's clock never moves.
        auto still = stillClock;
        model = std::make_unique<AppModel>(
            EngineFactory{}, output, voice, Preferences(settings),
            HardwareProfile{QStringLiteral("Test CPU"), 16, false},
            [] { return ModelCatalog{}; }, [sketch] { return sketch->base; },
            [still](std::chrono::milliseconds d, std::stop_token stop) { return still->sleep(d, std::move(stop)); });
        pipeline = std::make_shared<ConversationPipeline>(
            llm, stt, tts, output,
            [this, sketch](std::shared_ptr<TextToSpeech> voice, std::shared_ptr<AudioOutput> out, double perWord) {
                auto e = std::make_shared<VisualExplainer>(std::move(voice), std::move(out), perWord,
                                                           [sketch] { return sketch->date(); });
                e->setSleeper([sketch](std::chrono::milliseconds d, std::stop_token t) { return sketch->sleep(d, t); });
                explainers.append(e);
                return e;
            });
        // Nor does the fillers': no filler line interferes.
        pipeline->setThinkingFiller(std::make_unique<ThinkingFiller>(
            [still](std::chrono::milliseconds d, std::stop_token t) { return still->sleep(d, t); }));
        model->setPhase(AppModel::Phase::ready());
        model->setPipeline(pipeline);
    }

    void TearDown() override
    {
        pipeline->interrupt();
        model.reset();
        EXPECT_TRUE(spinUntil([&] { return llm->cancelledStreams + llm->finishedStreams >= llm->requests.size(); }));
    }

    // Lets queued work run, for checks that something did not happen.
    static void spinALittle()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    [[nodiscard]] const Turn &lastTurn() const { return pipeline->turns().last(); }

    // Waits until the question's turn has ended and nothing plays.
    void waitForIdleWithTurns(qsizetype turns)
    {
        ASSERT_TRUE(spinUntil([&] {
            return pipeline->turns().size() == turns && !lastTurn().isStreaming()
                   && pipeline->state() == PipelineState::Idle && !output->isPlaying();
        }));
    }

    // Asks through the model and waits for the turn to end.
    void answer(const QString &question, ScriptedAnswer reply)
    {
        const qsizetype before = pipeline->turns().size();
        llm->answers = {std::move(reply)};
        model->ask(question);
        waitForIdleWithTurns(before + 1);
    }

    // A turn that broke off with `partial` written so far.
    void failedTurn(const QString &partial)
    {
        answer(QStringLiteral("why"),
               ScriptedAnswer{partial.isEmpty() ? QStringList() : QStringList{partial}, 0,
                              std::make_exception_ptr(std::runtime_error("the Thinker went away")), 0});
    }

    // A turn the user stopped before any text came.
    void interruptedTurn()
    {
        llm->answers = {ScriptedAnswer{{QStringLiteral("Late.")}, 0, nullptr, 600000}};
        model->ask(QStringLiteral("slow"));
        ASSERT_TRUE(spinUntil([&] { return pipeline->state() == PipelineState::Thinking; }));
        model->stopSpeaking();
    }

    // Starts a drawn answer whose narration waits for the test to play it.
    std::shared_ptr<VisualExplainer> startDrawing()
    {
        output->autoPlay = false;
        llm->answers = {ScriptedAnswer{{kPanelDrawing}, 0, nullptr, 0}};
        pipeline->send(QStringLiteral("draw two lines"), true);
        EXPECT_TRUE(spinUntil([&] {
            return !explainers.isEmpty() && explainers.last()->hasContent()
                   && model->shownVisual() == explainers.last();
        }));
        return explainers.isEmpty() ? nullptr : explainers.last();
    }

    // Plays the held narration to its end.
    void finishDrawing(const std::shared_ptr<VisualExplainer> &explainer)
    {
        ASSERT_TRUE(spinUntil([&] {
            if (output->hasCurrent())
                output->finishCurrent();
            else
                output->startNext();
            return explainer->status() == VisualExplainer::Status::Finished;
        }));
        output->autoPlay = true;
    }

    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings;
    std::shared_ptr<FakeLanguageModel> llm = std::make_shared<FakeLanguageModel>();
    std::shared_ptr<FakeSpeechToText> stt = std::make_shared<FakeSpeechToText>();
    std::shared_ptr<FakeTextToSpeech> tts = std::make_shared<FakeTextToSpeech>();
    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<FakeVoiceInput> voice = std::make_shared<FakeVoiceInput>();
    std::shared_ptr<SketchTestClock> sketchClock = std::make_shared<SketchTestClock>();
    std::shared_ptr<ManualClock> stillClock = std::make_shared<ManualClock>();
    QList<std::shared_ptr<VisualExplainer>> explainers;
    std::shared_ptr<ConversationPipeline> pipeline;
    std::unique_ptr<AppModel> model;
    PanelUI ui;
};

} // namespace kolu::testing
