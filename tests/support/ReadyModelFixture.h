#pragma once

// A model warmed up over fake engines that the test keeps in hand, for the
// tests of what a ready model does with questions, keys and utterances.

#include "KOLUKit/AppModel.h"

#include "FakeEngines.h"
#include "ManualClock.h"
#include "TestAsync.h"

#include <QDateTime>
#include <QList>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>

namespace kolu::testing {

// A turn the model reported through onTurnCompleted.
struct Reported {
    QUuid conversation;
    Turn turn;
};

// The shared clock of the model's `now` and its sleeper.
struct ModelClock {
    ManualClock sleeps;
    QDateTime start = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
    [[nodiscard]] QDateTime now() const { return start.addMSecs(sleeps.now.count()); }
};

inline QCoro::Task<> sleepOn(std::shared_ptr<ModelClock> clock, std::chrono::milliseconds d, std::stop_token stop)
{
    co_await clock->sleeps.sleep(d, std::move(stop));
}

// A model warmed up over the fake packs of each part, whose Thinker first
// answers `firstAnswer`; the answers play out at once unless the test holds
// the output. Voice is the voice input the test controls. A test may hand in
// its own Listener, made before the model.
template<typename Voice>
class ReadyAppModelTest : public ::testing::Test {
protected:
    explicit ReadyAppModelTest(QString firstAnswer,
                               std::shared_ptr<FakeSpeechToText> listener = std::make_shared<FakeSpeechToText>())
        : stt(std::move(listener)), m_firstAnswer(std::move(firstAnswer))
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("KOLU.conf")), QSettings::IniFormat);
        factory.llm.insert(QStringLiteral("fake"), [this](const ModelPack &) { return llm; });
        factory.stt.insert(QStringLiteral("fake"), [this](const ModelPack &) { return stt; });
        factory.tts.insert(QStringLiteral("fake"), [this](const ModelPack &) { return tts; });
        for (ModelKind kind : {ModelKind::Llm, ModelKind::Stt, ModelKind::Tts})
            catalog.packs << ModelPack(fakeManifest(kind));
        Preferences(settings).setSelection(
            Selection{QStringLiteral("fake-llm"), QStringLiteral("fake-stt"), QStringLiteral("fake-tts")});
        llm->answers = {ScriptedAnswer{{m_firstAnswer}, 0, nullptr, 0}};

        auto c = clock;
        model = std::make_unique<AppModel>(
            factory, output, voice, Preferences(settings), HardwareProfile{QStringLiteral("Test CPU"), 64, false},
            [this] { return catalog; }, [c] { return c->now(); },
            [c](std::chrono::milliseconds d, std::stop_token stop) { return sleepOn(c, d, std::move(stop)); });
        model->onTurnCompleted = [this](const QUuid &id, const Turn &turn) { reported.append({id, turn}); };
        runSync(model->start());
        ASSERT_EQ(model->phase(), AppModel::Phase::ready());
        ASSERT_NE(model->pipeline(), nullptr);
    }

    void TearDown() override
    {
        if (model && model->pipeline())
            model->pipeline()->interrupt();
        model.reset();
        afterModelGone();
        EXPECT_TRUE(spinUntil([&] { return clock->sleeps.sleepers == 0; }));
        // The fake Thinker's producers touch it when they end: outlive them.
        EXPECT_TRUE(spinUntil([&] { return llm->cancelledStreams + llm->finishedStreams >= llm->requests.size(); }));
    }

    // At tear-down, once the model is gone: lets go of what the test still holds.
    virtual void afterModelGone() {}

    ConversationPipeline &pipeline() { return *model->pipeline(); }
    void waitForIdleWithTurns(qsizetype turns)
    {
        ASSERT_TRUE(spinUntil([&] {
            return pipeline().turns().size() == turns && turns > 0 && !pipeline().turns().last().isStreaming()
                   && pipeline().state() == PipelineState::Idle && !output->isPlaying();
        }));
    }

    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings;
    EngineFactory factory;
    ModelCatalog catalog;
    std::shared_ptr<FakeLanguageModel> llm = std::make_shared<FakeLanguageModel>();
    std::shared_ptr<FakeSpeechToText> stt;
    std::shared_ptr<FakeTextToSpeech> tts = std::make_shared<FakeTextToSpeech>();
    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<Voice> voice = std::make_shared<Voice>();
    std::shared_ptr<ModelClock> clock = std::make_shared<ModelClock>();
    std::unique_ptr<AppModel> model;
    QList<Reported> reported;

private:
    QString m_firstAnswer;
};

} // namespace kolu::testing
