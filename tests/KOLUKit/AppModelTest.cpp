/*
 * Checks the model as an observable object: its initial state, its setters and the signals they
 * send, the values derived from phase and pipeline, the stored launch and talk-key flags, and the
 * timed notice. The fixture builds it over fakes, a settings file in a temporary folder and a
 * manual clock. Signal tests attach a counter to a finished model and compare totals after each
 * assignment. Notice tests wait until the notice's sleep has begun, move the clock, and then run
 * the event loop until the model reacts.
 */
#include "KOLUKit/AppModel.h"

#include "FakeEngines.h"
#include "ManualClock.h"
#include "TestAsync.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Phase = AppModel::Phase;
using StepStatus = AppModel::StepStatus;
using WarmStep = AppModel::WarmStep;

// The notice's clock: a manual clock kept alive by every sleep that uses it,
// counting the sleeps begun so a test can wait for a new one.
struct NoticeClock {
    ManualClock clock;
    // Only goes up, while the clock's sleepers also fall when a sleep ends. Both are needed to
    // tell a new sleep from one that was there before.
    int started = 0;
};

// The parameters are taken by value because a coroutine keeps its own copies across a suspension.
// That copy of the shared pointer is what holds the clock alive; a reference could dangle once the
// caller has gone.
QCoro::Task<> sleepOn(std::shared_ptr<NoticeClock> c, std::chrono::milliseconds duration, std::stop_token stop)
{
    ++c->started;
    co_await c->clock.sleep(duration, std::move(stop));
}

// How often one signal of the model fired.
struct SignalCount {
    SignalCount(AppModel &model, void (AppModel::*signal)())
    {
        // With the member object as context, the connection ends when the counter is destroyed, so
        // a model that lives longer cannot call into a dead counter.
        QObject::connect(&model, signal, &context, [this] { ++count; });
    }
    QObject context;
    int count = 0;
};

class LevelOutput : public FakeAudioOutput {
public:
    // Set directly by a test and read afresh on each call, so a model that kept an old level would
    // be found out.
    float level = 0.0f;
    float outputLevel() const override { return level; }
};

// A model over fakes, a settings file in a private folder and a manual clock.
// Counts every call the model could make into its collaborators.
class AppModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // An INI file in the temporary folder keeps the tests away from the user's real settings
        // and gives each test an empty store.
        settings = std::make_shared<QSettings>(dir.filePath(u"KOLU.conf"_s), QSettings::IniFormat);
        // All three makers raise the same counter, so one number tells whether the model made an
        // engine of whatever kind. They capture the fixture and must not be called after it is
        // gone.
        factory.llm.insert(u"fake"_s, [this](const ModelPack &) {
            ++makes;
            return std::make_shared<FakeLanguageModel>();
        });
        factory.stt.insert(u"fake"_s, [this](const ModelPack &) {
            ++makes;
            return std::make_shared<FakeSpeechToText>();
        });
        factory.tts.insert(u"fake"_s, [this](const ModelPack &) {
            ++makes;
            return std::make_shared<FakeTextToSpeech>();
        });
    }

    // Models are locals of the test body and are gone by now. A sleep that neither ran out nor was
    // cancelled with its model makes this wait fail, so a leaked timer shows up in the test that
    // caused it.
    void TearDown() override
    {
        // Let cancelled sleeps unwind before the next test.
        EXPECT_TRUE(spinUntil([&] { return noticeClock->clock.sleepers == 0; }));
    }

    // Models made within one test share the settings, the output, the voice input and the clock,
    // which lets a second model stand for a later run of the application.
    std::unique_ptr<AppModel> makeModel()
    {
        // The sleep function captures this copy instead of the fixture, so a sleep still pending
        // holds the clock itself. The two functions before it capture the fixture and only count
        // calls and return fixed values.
        auto c = noticeClock;
        return std::make_unique<AppModel>(
            factory, output, voice, Preferences(settings), hardware,
            [this] {
                ++scans;
                return ModelCatalog{};
            },
            [this] {
                ++clockReads;
                return QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
            },
            [c](std::chrono::milliseconds d, std::stop_token stop) { return sleepOn(c, d, std::move(stop)); });
    }

    void advance(std::chrono::milliseconds by) { noticeClock->clock.advance(by); }

    // Waits until a sleep begun after `before` sleeps is the only one left.
    void waitForFreshSleep(int before)
    {
        // A rising start count shows that the new sleep has begun; a single sleeper shows that the
        // one it replaced has unwound. With one sleep before, a second notice takes the count to
        // 2, and the sleepers must settle at 1.
        ASSERT_TRUE(spinUntil([&] { return noticeClock->started > before && noticeClock->clock.sleepers == 1; }));
    }

    // Declared before the settings and so destroyed after them: the settings object can still
    // write its file while the folder exists.
    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings;
    EngineFactory factory;
    std::shared_ptr<LevelOutput> output = std::make_shared<LevelOutput>();
    std::shared_ptr<FakeVoiceInput> voice = std::make_shared<FakeVoiceInput>();
    HardwareProfile hardware{u"Test CPU"_s, 16, false};
    std::shared_ptr<NoticeClock> noticeClock = std::make_shared<NoticeClock>();
    int makes = 0;
    int scans = 0;
    int clockReads = 0;
};

// Counts every signal the model declares, so a test sees which fired.
class AllSignals {
public:
    explicit AllSignals(AppModel &model)
    {
        using Signal = void (AppModel::*)();
        // Names are paired with member pointers so that a failed comparison can say which signal
        // fired. The pointer type takes no arguments, so a signal with a parameter would not fit
        // this table.
        const std::pair<const char *, Signal> all[] = {
            {"phaseChanged", &AppModel::phaseChanged},
            {"stepsChanged", &AppModel::stepsChanged},
            {"catalogChanged", &AppModel::catalogChanged},
            {"selectionChanged", &AppModel::selectionChanged},
            {"pipelineChanged", &AppModel::pipelineChanged},
            {"conversationIDChanged", &AppModel::conversationIDChanged},
            {"micLevelChanged", &AppModel::micLevelChanged},
            {"micAvailableChanged", &AppModel::micAvailableChanged},
            {"isSwappingChanged", &AppModel::isSwappingChanged},
            {"noticeChanged", &AppModel::noticeChanged},
            {"recommendationChanged", &AppModel::recommendationChanged},
            {"fallbacksChanged", &AppModel::fallbacksChanged},
            {"isSummonedChanged", &AppModel::isSummonedChanged},
            {"isHearingSpeechChanged", &AppModel::isHearingSpeechChanged},
            {"isLiveChanged", &AppModel::isLiveChanged},
            {"isLiveListeningChanged", &AppModel::isLiveListeningChanged},
            {"replayChanged", &AppModel::replayChanged},
            {"inputMonitoringChanged", &AppModel::inputMonitoringChanged},
            {"fnUsageChanged", &AppModel::fnUsageChanged},
            {"stateChanged", &AppModel::stateChanged},
            {"presenceModeChanged", &AppModel::presenceModeChanged},
            {"shownVisualChanged", &AppModel::shownVisualChanged},
        };
        // A signal added to the model but not here would go unwatched.
        const QMetaObject &meta = AppModel::staticMetaObject;
        // Starting at methodOffset() leaves out what QObject itself declares, such as destroyed(),
        // so only the model's own signals are counted against the table.
        int declared = 0;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            declared += meta.method(i).methodType() == QMetaMethod::Signal ? 1 : 0;
        EXPECT_EQ(declared, int(std::size(all)));

        for (const auto &[name, signal] : all) {
            // A string made per signal and captured by copy, since the table is a local of this
            // constructor while the connections live on.
            const QString key = QString::fromLatin1(name);
            QObject::connect(&model, signal, &m_context, [this, key] { ++m_counts[key]; });
        }
    }

    // Emissions per signal name; silent ones are absent.
    [[nodiscard]] QMap<QString, int> counts() const { return m_counts; }
    // The same without the presence mode, which follows the phase and the
    // pipeline's state and has its own test.
    [[nodiscard]] QMap<QString, int> ownCounts() const
    {
        // Works on a copy, so counts() still reports the presence mode afterwards.
        QMap<QString, int> own = m_counts;
        own.remove(u"presenceModeChanged"_s);
        return own;
    }

private:
    QObject m_context;
    QMap<QString, int> m_counts;
};

// Renders the counts for failure messages: one phaseChanged and two stepsChanged give
// "phaseChanged=1 stepsChanged=2 ", and an empty map gives "(none)".
std::string describe(const QMap<QString, int> &counts)
{
    std::string out;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        out += it.key().toStdString() + "=" + std::to_string(it.value()) + " ";
    return out.empty() ? "(none)" : out;
}

} // namespace

TEST_F(AppModelTest, NewModelHasInitialStateAndStartsNothing)
{
    auto model = makeModel();
    // Gives work that the constructor might have queued the chance to run, so the zero counts
    // below also cover things started on the next loop turn.
    QCoreApplication::processEvents();

    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_TRUE(model->steps().isEmpty());
    EXPECT_EQ(model->catalog(), ModelCatalog{});
    EXPECT_EQ(model->selection(), Selection{});
    EXPECT_EQ(model->pipeline(), nullptr);
    EXPECT_EQ(model->state(), PipelineState::Idle);
    EXPECT_FALSE(model->micAvailable());
    EXPECT_EQ(model->micLevel(), 0.0f);
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(model->recommendation(), std::nullopt);
    EXPECT_TRUE(model->fallbacks().isEmpty());
    EXPECT_EQ(model->inputMonitoring(), KeyAccess::Unknown);
    EXPECT_EQ(model->fnUsage(), FnKeyUsage::Unknown);
    EXPECT_EQ(model->replay(), nullptr);
    EXPECT_FALSE(model->isQuitting());
    EXPECT_EQ(model->hardware(), hardware);

    // Nothing was scanned, made, prepared or timed.
    EXPECT_EQ(scans, 0);
    EXPECT_EQ(makes, 0);
    EXPECT_EQ(clockReads, 0);
    EXPECT_TRUE(voice->pushes.isEmpty());
    EXPECT_TRUE(voice->liveCalls.isEmpty());
    EXPECT_EQ(voice->stopCount, 0);
    EXPECT_TRUE(output->queuedClips.isEmpty());
    EXPECT_EQ(output->stopCount, 0);
}

TEST_F(AppModelTest, EveryNewModelHasItsOwnConversationID)
{
    auto first = makeModel();
    auto second = makeModel();
    // Two null IDs would be equal, but a single null one would still differ from a real ID, so
    // each is checked by itself first.
    EXPECT_FALSE(first->conversationID().isNull());
    EXPECT_FALSE(second->conversationID().isNull());
    EXPECT_NE(first->conversationID(), second->conversationID());
}

TEST_F(AppModelTest, ConstructionRemovesRetiredSettingsAndKeepsTheRest)
{
    // The keys come from Preferences itself, so the test follows the list as it grows. An empty
    // list would let the loops pass without checking anything, which the assertion prevents.
    const QStringList retired = Preferences::retiredKeys();
    ASSERT_FALSE(retired.isEmpty());
    for (const QString &key : retired)
        settings->setValue(key, u"old"_s);
    // Two settings still in use stand beside the retired ones, to show that the clean-up removes
    // by key and does not empty the file.
    settings->setValue(u"selection.llm"_s, u"thinker-a"_s);
    settings->setValue(u"onboarding.hasWarmedUp"_s, true);
    settings->sync();

    auto model = makeModel();

    QSettings reread(settings->fileName(), QSettings::IniFormat);
    for (const QString &key : retired)
        EXPECT_FALSE(reread.contains(key)) << key.toStdString();
    EXPECT_EQ(reread.value(u"selection.llm"_s).toString(), u"thinker-a"_s);
    EXPECT_TRUE(reread.value(u"onboarding.hasWarmedUp"_s).toBool());
}

// Each case assigns the property's current value, then a new value twice,
// then another: only the new values notify, and only the property's own signal.
TEST_F(AppModelTest, AssignmentsNotifyOnlyOnRealChangeAndOnlyTheirOwnSignal)
{
    using Assign = std::function<void(AppModel &)>;
    struct Case {
        const char *name;
        const char *signal;
        Assign same;
        Assign first;
        Assign second;
    };
    // Both catalogs hold one problem for the same pack and differ only in its kind, so a
    // comparison by size or by pack name would miss the change.
    ModelCatalog oneProblem;
    oneProblem.problems.append({u"broken"_s, PackProblem::MissingManifest{}});
    ModelCatalog otherProblem;
    otherProblem.problems.append({u"broken"_s, PackProblem::DuplicateID{}});
    StackRecommendation small;
    small.totalMB = 100;
    const QUuid idA = QUuid::createUuid();
    const QUuid idB = QUuid::createUuid();

    // In each row "same" must equal what a fresh model holds, and "second" must differ from
    // "first". A flag has just two values, so its second assignment goes back to the initial one.
    // The conversation ID is random, so its row reads the current one. The empty-text notice row
    // shows that a notice without words still differs from no notice.
    const Case cases[] = {
        {"phase failed with another text", "phaseChanged", [](AppModel &m) { m.setPhase(Phase::idle()); },
         [](AppModel &m) { m.setPhase(Phase::failed(u"The disk is full."_s)); },
         [](AppModel &m) { m.setPhase(Phase::failed(u"Not enough memory."_s)); }},
        {"phase kinds", "phaseChanged", [](AppModel &m) { m.setPhase(Phase::idle()); },
         [](AppModel &m) { m.setPhase(Phase::warmingUp()); }, [](AppModel &m) { m.setPhase(Phase::ready()); }},
        {"steps", "stepsChanged", [](AppModel &m) { m.setSteps({}); },
         [](AppModel &m) { m.setSteps({WarmStep::of(ModelKind::Llm)}); },
         [](AppModel &m) { m.setSteps({WarmStep::of(ModelKind::Llm, StepStatus::Done)}); }},
        {"catalog", "catalogChanged", [](AppModel &m) { m.setCatalog({}); },
         [&](AppModel &m) { m.setCatalog(oneProblem); }, [&](AppModel &m) { m.setCatalog(otherProblem); }},
        {"selection", "selectionChanged", [](AppModel &m) { m.setSelection({}); },
         [](AppModel &m) { m.setSelection({u"a"_s, {}, {}}); },
         [](AppModel &m) { m.setSelection({u"a"_s, u"b"_s, {}}); }},
        {"conversationID", "conversationIDChanged", [](AppModel &m) { m.setConversationID(m.conversationID()); },
         [&](AppModel &m) { m.setConversationID(idA); }, [&](AppModel &m) { m.setConversationID(idB); }},
        {"micLevel", "micLevelChanged", [](AppModel &m) { m.setMicLevel(0.0f); },
         [](AppModel &m) { m.setMicLevel(0.5f); }, [](AppModel &m) { m.setMicLevel(0.25f); }},
        {"micAvailable", "micAvailableChanged", [](AppModel &m) { m.setMicAvailable(false); },
         [](AppModel &m) { m.setMicAvailable(true); }, [](AppModel &m) { m.setMicAvailable(false); }},
        {"isSwapping", "isSwappingChanged", [](AppModel &m) { m.setSwapping(false); },
         [](AppModel &m) { m.setSwapping(true); }, [](AppModel &m) { m.setSwapping(false); }},
        {"notice", "noticeChanged", [](AppModel &m) { m.setNotice(std::nullopt); },
         [](AppModel &m) { m.setNotice(u"Hello."_s); }, [](AppModel &m) { m.setNotice(u"Bye."_s); }},
        {"notice to empty text", "noticeChanged", [](AppModel &m) { m.setNotice(std::nullopt); },
         [](AppModel &m) { m.setNotice(QString()); }, [](AppModel &m) { m.setNotice(std::nullopt); }},
        {"recommendation", "recommendationChanged", [](AppModel &m) { m.setRecommendation(std::nullopt); },
         [](AppModel &m) { m.setRecommendation(StackRecommendation{}); },
         [&](AppModel &m) { m.setRecommendation(small); }},
        {"fallbacks", "fallbacksChanged", [](AppModel &m) { m.setFallbacks({}); },
         [](AppModel &m) { m.setFallbacks({{ModelKind::Stt, u"No Listener."_s}}); },
         [](AppModel &m) { m.setFallbacks({{ModelKind::Stt, u"No Listener at all."_s}}); }},
        {"isSummoned", "isSummonedChanged", [](AppModel &m) { m.setSummoned(false); },
         [](AppModel &m) { m.setSummoned(true); }, [](AppModel &m) { m.setSummoned(false); }},
        {"isHearingSpeech", "isHearingSpeechChanged", [](AppModel &m) { m.setHearingSpeech(false); },
         [](AppModel &m) { m.setHearingSpeech(true); }, [](AppModel &m) { m.setHearingSpeech(false); }},
        {"isLive", "isLiveChanged", [](AppModel &m) { m.setLive(false); }, [](AppModel &m) { m.setLive(true); },
         [](AppModel &m) { m.setLive(false); }},
        {"isLiveListening", "isLiveListeningChanged", [](AppModel &m) { m.setLiveListening(false); },
         [](AppModel &m) { m.setLiveListening(true); }, [](AppModel &m) { m.setLiveListening(false); }},
        {"inputMonitoring", "inputMonitoringChanged", [](AppModel &m) { m.setInputMonitoring(KeyAccess::Unknown); },
         [](AppModel &m) { m.setInputMonitoring(KeyAccess::Granted); },
         [](AppModel &m) { m.setInputMonitoring(KeyAccess::Denied); }},
        {"fnUsage", "fnUsageChanged", [](AppModel &m) { m.setFnUsage(FnKeyUsage::Unknown); },
         [](AppModel &m) { m.setFnUsage(FnKeyUsage::DoNothing); },
         [](AppModel &m) { m.setFnUsage(FnKeyUsage::Dictation); }},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model per row, because "same" relies on the initial values and the counts start
        // from zero.
        auto model = makeModel();
        AllSignals spies(*model);
        const QString own = QString::fromLatin1(c.signal);

        c.same(*model);
        // The presence mode is left out of the comparison since it may rightly change along with
        // the phase or live listening; the message prints it all the same.
        EXPECT_EQ(spies.ownCounts(), (QMap<QString, int>{})) << describe(spies.counts());
        c.first(*model);
        EXPECT_EQ(spies.ownCounts(), (QMap<QString, int>{{own, 1}})) << describe(spies.counts());
        c.first(*model);
        EXPECT_EQ(spies.ownCounts(), (QMap<QString, int>{{own, 1}})) << describe(spies.counts());
        c.second(*model);
        EXPECT_EQ(spies.ownCounts(), (QMap<QString, int>{{own, 2}})) << describe(spies.counts());
    }
}

// The mode is derived: it notifies when the phase, the pipeline's state or
// live listening change what it reads, and only then.
TEST_F(AppModelTest, PresenceModeFollowsThePhaseAndLiveListeningAndNotifiesOnlyOnChange)
{
    struct Step {
        const char *what;
        std::function<void(AppModel &)> apply;
        PresenceMode mode;
        int notified; // presenceModeChanged so far
    };
    // The rows build on one another on a single model, so their order matters. The count is a
    // running total: ready makes it 1, live listening 2, and a failure during live listening
    // leaves it at 2 because listening outranks the phase. The end of listening uncovers the
    // failure and makes it 3.
    const Step steps[] = {
        {"warming up still thinks", [](AppModel &m) { m.setPhase(Phase::warmingUp()); }, PresenceMode::Thinking, 0},
        {"ready and no pipeline", [](AppModel &m) { m.setPhase(Phase::ready()); }, PresenceMode::Idle, 1},
        {"live listening", [](AppModel &m) { m.setLiveListening(true); }, PresenceMode::Listening, 2},
        {"live listening again", [](AppModel &m) { m.setLiveListening(true); }, PresenceMode::Listening, 2},
        {"failed while live listening", [](AppModel &m) { m.setPhase(Phase::failed(u"No."_s)); },
         PresenceMode::Listening, 2},
        {"live listening ends", [](AppModel &m) { m.setLiveListening(false); }, PresenceMode::Resting, 3},
        {"failed otherwise", [](AppModel &m) { m.setPhase(Phase::failed(u"Nope."_s)); }, PresenceMode::Resting, 3},
    };
    auto model = makeModel();
    EXPECT_EQ(model->presenceMode(), PresenceMode::Thinking);
    AllSignals spies(*model);
    for (const Step &step : steps) {
        step.apply(*model);
        EXPECT_EQ(model->presenceMode(), step.mode) << step.what;
        // Reads the mode through the property system as well, the way a view gets it, so getter
        // and property cannot drift apart.
        EXPECT_EQ(model->property("presenceMode").toInt(), int(step.mode)) << step.what;
        EXPECT_EQ(spies.counts().value(u"presenceModeChanged"_s), step.notified) << step.what;
    }
}

TEST_F(AppModelTest, MicLevelStaysWithinZeroAndOne)
{
    struct Case {
        float in;
        float stored;
    };
    // NaN needs a row of its own: comparisons with it are false, so an ordinary clamp lets it
    // through, and since it is unequal even to itself, a stored NaN would count as a change on
    // each assignment. It is stored as 0, while infinity ends at 1 like other values above the
    // top.
    const Case cases[] = {
        {0.42f, 0.42f}, {1.0f, 1.0f}, {1.5f, 1.0f}, {-0.3f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        auto model = makeModel();
        model->setMicLevel(c.in);
        EXPECT_EQ(model->micLevel(), c.stored);
    }

    // A level above the top reads as the top, so it is no change there.
    auto model = makeModel();
    model->setMicLevel(1.0f);
    SignalCount spy(*model, &AppModel::micLevelChanged);
    // 3.0 is cut to 1.0 before the comparison with the stored 1.0. Comparing first would send a
    // signal for a level that reads the same.
    model->setMicLevel(3.0f);
    EXPECT_EQ(spy.count, 0);
}

TEST_F(AppModelTest, PipelineAndReplayNotifyOnEveryAssignment)
{
    auto model = makeModel();
    auto pipeline = std::make_shared<ConversationPipeline>(std::make_shared<FakeLanguageModel>(),
                                                           std::make_shared<FakeSpeechToText>(),
                                                           std::make_shared<FakeTextToSpeech>(), output);
    auto replay = std::make_shared<VisualExplainer>(nullptr, output, 0.36);

    AllSignals spies(*model);
    // Null over null and the same object twice are no changes in value, yet each assignment is
    // announced: three calls and three signals for the pipeline, and again three for the replay.
    model->setPipeline(nullptr);
    model->setPipeline(pipeline);
    model->setPipeline(pipeline);
    model->setReplay(nullptr);
    model->setReplay(replay);
    model->setReplay(replay);
    // The pipeline's state stayed Idle throughout, so the derived state is quiet.
    EXPECT_EQ(spies.counts(), (QMap<QString, int>{{u"pipelineChanged"_s, 3}, {u"replayChanged"_s, 3}}))
        << describe(spies.counts());
    EXPECT_EQ(model->pipeline(), pipeline);
    // Views get plain object pointers, which do not own anything; the shared pointer held by the
    // model is what keeps the objects alive.
    EXPECT_EQ(model->pipelineObject(), pipeline.get());
    EXPECT_EQ(model->replay(), replay);
    EXPECT_EQ(model->property("replay").value<VisualExplainer *>(), replay.get());
}

TEST_F(AppModelTest, StateFollowsTheCurrentPipelineAndIsIdleWithoutOne)
{
    auto model = makeModel();
    const auto makePipeline = [&] {
        return std::make_shared<ConversationPipeline>(std::make_shared<FakeLanguageModel>(),
                                                      std::make_shared<FakeSpeechToText>(),
                                                      std::make_shared<FakeTextToSpeech>(), output);
    };
    auto first = makePipeline();
    auto second = makePipeline();
    SignalCount spy(*model, &AppModel::stateChanged);

    // Listening begins before the model gets the pipeline, so assigning it has to pick up the
    // state as it is then, not just later changes.
    first->startListening();
    model->setPipeline(first);
    EXPECT_EQ(model->state(), PipelineState::Listening);
    EXPECT_EQ(spy.count, 1);

    first->stopListening();
    EXPECT_EQ(model->state(), PipelineState::Idle);
    EXPECT_EQ(spy.count, 2);

    model->setPipeline(second);
    EXPECT_EQ(spy.count, 2); // Idle before and after
    // The model must have let go of the first pipeline's signals; otherwise this would raise the
    // count and report a state that is not its own.
    first->startListening();   // no longer the model's pipeline
    EXPECT_EQ(model->state(), PipelineState::Idle);
    EXPECT_EQ(spy.count, 2);

    second->startListening();
    EXPECT_EQ(model->state(), PipelineState::Listening);
    EXPECT_EQ(spy.count, 3);

    // The second pipeline is still listening, so removing it is a real change from Listening to
    // Idle and brings the fourth signal.
    model->setPipeline(nullptr);
    EXPECT_EQ(model->state(), PipelineState::Idle);
    EXPECT_EQ(spy.count, 4);
    EXPECT_EQ(model->property("state").value<PipelineState>(), PipelineState::Idle);
}

TEST_F(AppModelTest, InPlaceStepChangesAlwaysNotifyAndMissingStepChangesNothing)
{
    auto model = makeModel();
    // The Listener appears twice on purpose of the check: only the first step of a kind is
    // updated, and the second stays pending.
    model->setSteps({WarmStep::of(ModelKind::Llm), WarmStep::of(ModelKind::Stt), WarmStep::of(ModelKind::Stt)});
    SignalCount spy(*model, &AppModel::stepsChanged);

    model->setStep(ModelKind::Stt, StepStatus::Loading);
    EXPECT_EQ(spy.count, 1);
    EXPECT_EQ(model->steps(), (QList<WarmStep>{WarmStep::of(ModelKind::Llm),
                                               WarmStep::of(ModelKind::Stt, StepStatus::Loading),
                                               WarmStep::of(ModelKind::Stt)}));

    // The in-place setter does not compare, so the same status again still notifies, unlike a
    // whole list given to setSteps().
    model->setStep(ModelKind::Stt, StepStatus::Loading);
    EXPECT_EQ(spy.count, 2);

    // There is no Speaker step in the list. The call neither adds one nor sends a signal.
    model->setStep(ModelKind::Tts, StepStatus::Done);
    EXPECT_EQ(spy.count, 2);
    EXPECT_EQ(model->steps().size(), 3);
}

TEST_F(AppModelTest, InPlaceFallbackChangesAlwaysNotify)
{
    auto model = makeModel();
    SignalCount spy(*model, &AppModel::fallbacksChanged);

    model->setFallback(ModelKind::Tts, u"No Speaker."_s);
    // Repeating the same sentence counts as a second change. With the Listener's sentence and the
    // removal that follow, the total comes to 4.
    model->setFallback(ModelKind::Tts, u"No Speaker."_s);
    EXPECT_EQ(spy.count, 2);
    model->setFallback(ModelKind::Stt, u"No Listener."_s);
    EXPECT_EQ(model->fallbacks(),
              (AppModel::Fallbacks{{ModelKind::Stt, u"No Listener."_s}, {ModelKind::Tts, u"No Speaker."_s}}));

    model->removeFallback(ModelKind::Tts);
    EXPECT_EQ(spy.count, 4);
    EXPECT_EQ(model->fallbacks(), (AppModel::Fallbacks{{ModelKind::Stt, u"No Listener."_s}}));
    // A whole assignment of the same map stays quiet.
    model->setFallbacks({{ModelKind::Stt, u"No Listener."_s}});
    EXPECT_EQ(spy.count, 4);
}

TEST(AppModelPhase, EqualityComparesKindAndText)
{
    struct Case {
        Phase a;
        Phase b;
        bool equal;
    };
    // Both fields matter: two failures differ by their text, and a failure without text must still
    // not equal idle.
    const Case cases[] = {
        {Phase::failed(u"x"_s), Phase::failed(u"x"_s), true},
        {Phase::failed(u"x"_s), Phase::failed(u"y"_s), false},
        {Phase::failed(QString()), Phase::idle(), false},
        {Phase::ready(), Phase::ready(), true},
        {Phase::ready(), Phase::noModels(), false},
        {Phase::idle(), Phase::warmingUp(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a.text.toStdString() + " / " + c.b.text.toStdString());
        EXPECT_EQ(c.a == c.b, c.equal);
    }
}

TEST(AppModelWarmStep, NamesThePartsForTheUser)
{
    const std::pair<ModelKind, const char *> cases[] = {
        {ModelKind::Llm, "Thinker"}, {ModelKind::Stt, "Listener"}, {ModelKind::Tts, "Speaker"}};
    for (const auto &[kind, name] : cases) {
        SCOPED_TRACE(name);
        const WarmStep step = WarmStep::of(kind, StepStatus::Done);
        EXPECT_EQ(step.kind, kind);
        EXPECT_EQ(step.name, QString::fromLatin1(name));
        EXPECT_EQ(step.status, StepStatus::Done);
        // Leaving out the status gives a step that has not begun, which is how a list of steps can
        // start.
        EXPECT_EQ(WarmStep::of(kind).status, StepStatus::Pending);
    }
}

TEST_F(AppModelTest, PhaseAndNoticeReadAsPlainPropertiesForViews)
{
    auto model = makeModel();
    model->setPhase(Phase::failed(u"The disk is full."_s));
    EXPECT_EQ(model->property("phaseKind").value<AppModel::PhaseKind>(), AppModel::PhaseKind::Failed);
    EXPECT_EQ(model->property("phaseText").toString(), u"The disk is full."_s);

    // A plain string property cannot tell an empty notice from none, so views ask this flag first.
    EXPECT_FALSE(model->property("hasNotice").toBool());
    model->setNotice(u"Hello."_s);
    EXPECT_TRUE(model->property("hasNotice").toBool());
    EXPECT_EQ(model->property("notice").toString(), u"Hello."_s);
}

TEST_F(AppModelTest, IsFirstLaunchReadsTheSettingOnEveryAccess)
{
    auto model = makeModel();
    EXPECT_TRUE(model->isFirstLaunch());

    // Written through a second Preferences object over the same settings, behind the model's back;
    // a value remembered from the first read would be wrong here.
    Preferences(settings).setHasWarmedUp(true);
    EXPECT_FALSE(model->isFirstLaunch());

    // A phase is not a warm-up record: only the stored flag counts.
    Preferences(settings).setHasWarmedUp(false);
    model->setPhase(Phase::ready());
    EXPECT_TRUE(model->isFirstLaunch());
}

TEST_F(AppModelTest, OutputLevelIsTheOutputsLevelNow)
{
    auto model = makeModel();
    output->level = 0.3f;
    EXPECT_EQ(model->outputLevel(), 0.3f);
    // The level changes without a call to the model or a signal from it, so whoever shows the
    // level has to ask again each time.
    output->level = 0.8f;
    EXPECT_EQ(model->outputLevel(), 0.8f);
}

TEST_F(AppModelTest, TalkKeySetupIsOfferedOnceUnlessNothingNeedsAttention)
{
    struct Case {
        KeyAccess access;
        FnKeyUsage usage;
        bool offered;
    };
    // Only one pair counts as fine: access granted together with a key that does nothing. An
    // unknown value on either side is treated as needing attention.
    const Case cases[] = {
        {KeyAccess::Granted, FnKeyUsage::DoNothing, false}, {KeyAccess::Granted, FnKeyUsage::Dictation, true},
        {KeyAccess::Granted, FnKeyUsage::Unknown, true},    {KeyAccess::Denied, FnKeyUsage::DoNothing, true},
        {KeyAccess::Unknown, FnKeyUsage::DoNothing, true},  {KeyAccess::Unknown, FnKeyUsage::Unknown, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.access) << "/" << int(c.usage));
        // The "shown" flag lives in the settings and would otherwise carry over, turning the later
        // offers into refusals.
        settings->clear();
        auto model = makeModel();
        model->setInputMonitoring(c.access);
        model->setFnUsage(c.usage);
        EXPECT_EQ(model->offerTalkKeySetupOnce(), c.offered);
        EXPECT_EQ(Preferences(settings).talkKeySetupShown(), c.offered);
        // The second call is refused in both kinds of row, for different reasons: after an offer
        // the flag is stored, and in the fine case there is still nothing to offer.
        EXPECT_FALSE(model->offerTalkKeySetupOnce());
    }
}

TEST_F(AppModelTest, TalkKeySetupHeldBackWhileFineIsOfferedLaterAndThenNeverAgain)
{
    auto model = makeModel();
    model->setInputMonitoring(KeyAccess::Granted);
    model->setFnUsage(FnKeyUsage::DoNothing);
    EXPECT_FALSE(model->offerTalkKeySetupOnce());
    EXPECT_FALSE(model->offerTalkKeySetupOnce());
    // A refusal because everything is fine must not use up the single offer, so the flag stays
    // unset and the offer can still come when the key's use changes.
    EXPECT_FALSE(Preferences(settings).talkKeySetupShown());

    model->setFnUsage(FnKeyUsage::EmojiAndSymbols);
    EXPECT_TRUE(model->offerTalkKeySetupOnce());
    EXPECT_FALSE(model->offerTalkKeySetupOnce());

    // Also not by a later run over the same settings.
    auto nextRun = makeModel();
    nextRun->setInputMonitoring(KeyAccess::Denied);
    EXPECT_FALSE(nextRun->offerTalkKeySetupOnce());
}

TEST_F(AppModelTest, NoticeIsClearedFiveSecondsAfterItWasShown)
{
    auto model = makeModel();
    SignalCount spy(*model, &AppModel::noticeChanged);

    model->show(u"Hold on, KOLU is switching models."_s);
    EXPECT_EQ(model->notice(), u"Hold on, KOLU is switching models."_s);
    // The sleep has to exist before the clock is moved; time added earlier would pass before the
    // notice's timer had begun.
    waitForFreshSleep(0);

    // One millisecond short of the limit, followed by a loop turn so that a timer set too short
    // would be seen; the last millisecond then ends it.
    advance(4999ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->notice().has_value());

    advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return !model->notice().has_value(); }));
    // One change for showing the notice and one for clearing it.
    EXPECT_EQ(spy.count, 2);
}

// The second notice comes 3 s after the first; it restarts the 5 s, also when
// it repeats the same text.
TEST_F(AppModelTest, NewerNoticeReplacesTheOlderAndItsTimer)
{
    struct Case {
        const char *name;
        QString first;
        QString second;
        // Signals sent up to the second notice. Repeating the text restarts the timer but is no
        // change of the property, so it gives 1 and not 2.
        int changesWhileShown;
    };
    const Case cases[] = {
        {"another text", u"Listening is off."_s, u"Nothing to resume."_s, 2},
        {"the same text", u"Listening is off."_s, u"Listening is off."_s, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeModel();
        SignalCount spy(*model, &AppModel::noticeChanged);

        model->show(c.first);
        waitForFreshSleep(noticeClock->started);
        // Both rounds share one clock, so the baseline is the running count and not zero. The wait
        // after the second notice then asks for a sleep begun later than this point.
        const int before = noticeClock->started;
        advance(3s);
        model->show(c.second);
        EXPECT_EQ(model->notice(), c.second);
        waitForFreshSleep(before);

        // 7 s after the first notice: the first timer, had it survived, has fired.
        advance(4s);
        ASSERT_TRUE(spinUntil([&] { return noticeClock->clock.sleepers == 1; }));
        EXPECT_EQ(model->notice(), c.second);
        EXPECT_EQ(spy.count, c.changesWhileShown);

        // Reaches 8 s after the first notice, which is 5 s after the second, so the restarted
        // timer runs out here and adds the one clearing signal.
        advance(1s);
        ASSERT_TRUE(spinUntil([&] { return !model->notice().has_value(); }));
        EXPECT_EQ(spy.count, c.changesWhileShown + 1);
    }
}

TEST_F(AppModelTest, NoticeClearsWhateverItSaysByThen)
{
    auto model = makeModel();
    model->show(u"First."_s);
    waitForFreshSleep(0);
    // Assigning the property directly neither stops nor restarts the timer begun by show(), so
    // this text is cleared when the first notice's five seconds are over.
    model->setNotice(u"Written elsewhere."_s);
    advance(5s);
    ASSERT_TRUE(spinUntil([&] { return !model->notice().has_value(); }));
}

TEST_F(AppModelTest, PendingNoticeTimerOutlivesItsModelHarmlessly)
{
    auto model = makeModel();
    bool destroyed = false;
    QObject::connect(model.get(), &QObject::destroyed, [&] { destroyed = true; });
    model->show(u"Bye."_s);
    waitForFreshSleep(0);

    model.reset();
    ASSERT_TRUE(destroyed);
    // The clock passes the moment at which the notice would have been cleared. Whether the sleep
    // was cancelled or runs out now, its end must not touch the destroyed model.
    advance(5s);
    EXPECT_TRUE(spinUntil([&] { return noticeClock->clock.sleepers == 0; }));
}
