#pragma once

// A model over timed fake engines, for the tests of warm-up and switching:
// the test holds and fails the engines' loads, edits the catalog the model
// scans and reads what the model reported and slept.

#include "KOLUKit/AppModel.h"

#include "Base/Error.h"
#include "ManualClock.h"
#include "TestAsync.h"
#include "TimedFakes.h"

#include <QDateTime>
#include <QList>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>

namespace kolu::testing {

// The model's sleeper: a manual clock that also records what was asked of it.
struct TestTime {
    ManualClock clock;
    QList<std::chrono::milliseconds> asked;
};

inline QCoro::Task<> sleepOn(std::shared_ptr<TestTime> time, std::chrono::milliseconds duration,
                             std::stop_token stop)
{
    time->asked.append(duration);
    co_await time->clock.sleep(duration, std::move(stop));
}

// Runs a task on its own and marks when it has ended.
inline QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

inline ModelPack pack(const QString &id, ModelKind kind, const QString &name, qint64 priority,
                      const QString &engine = QStringLiteral("fake"))
{
    return ModelPack(ModelManifest::make(id, kind, name, engine, priority, 8, 100));
}

// A failure with a plain sentence that the user wording keeps as it is.
class DamagedFile : public Error {
public:
    DamagedFile() : Error(QStringLiteral("The model file is damaged.")) {}
};

// One call of the model's onProblem.
struct Problem {
    QString place;
    QString detail;
    bool operator==(const Problem &) const = default;
};

// Models over timed fake engines, a catalog the test edits and a settings
// file in a private folder. SetUp may run again within a test to start over;
// a test's own SetUp fills the catalog after this one.
class TimedAppModelTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("KOLU.conf")), QSettings::IniFormat);
    }

    void TearDown() override
    {
        // Nothing may stay suspended into the next test.
        engines.openAll();
        EXPECT_TRUE(spinUntil([&] { return engines.journal->loadingNow == 0 && time->clock.sleepers == 0; }));
    }

    std::unique_ptr<AppModel> makeModel()
    {
        auto t = time;
        auto model = std::make_unique<AppModel>(
            engines.factory(), output, voice, Preferences(settings), hardware,
            [this] {
                ++scans;
                return catalog;
            },
            [] { return QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC); },
            [t](std::chrono::milliseconds d, std::stop_token stop) { return sleepOn(t, d, std::move(stop)); });
        model->onProblem = [this](const QString &place, const QString &detail) { problems.append({place, detail}); };
        return model;
    }

    [[nodiscard]] Preferences preferences() const { return Preferences(settings); }

    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings;
    TimedEngines engines;
    ModelCatalog catalog;
    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<FakeVoiceInput> voice = std::make_shared<FakeVoiceInput>();
    HardwareProfile hardware{QStringLiteral("Test CPU"), 16, false};
    std::shared_ptr<TestTime> time = std::make_shared<TestTime>();
    QList<Problem> problems;
    int scans = 0;
};

} // namespace kolu::testing
