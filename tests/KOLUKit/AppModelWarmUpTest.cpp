/*
 * Runs AppModel::start() against the fixture's timed engines and checks the phase, the steps, the
 * pipeline, the stored selection, the reported problems and the log lines it leaves behind. The
 * fixture's catalog, engines, settings and problems are shared state: tests arrange them before
 * start(), then either run it to its end with runSync or keep it pending with track while
 * spinUntil waits for a condition. A gate holds a load halfway, so the state in the middle of a
 * warm-up can be looked at, and the journal keeps the order of loads and unloads. A single test
 * apart from the fixture checks the texts of AppModelError.
 */
#include "KOLUKit/AppModel.h"

#include "AppModelFixture.h"
#include "KOLUKit/AppModelError.h"
#include "KOLUKit/KitLogging.h"
#include "KOLUKit/Placeholders.h"
#include "KOLUKit/UserFacingError.h"
#include "LogCapture.h"
#include "Models/StackRecommender.h"
#include "TestAsync.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Phase = AppModel::Phase;
using StepStatus = AppModel::StepStatus;
using WarmStep = AppModel::WarmStep;

// The "a" pack of each part is the one to warm up with.
class WarmUpTest : public TimedAppModelTest {
public:
    // The base SetUp runs first, and the packs set here then replace the catalog. Their order is
    // relied on below: cases reach packs by position, 0 for the Thinker, 1 for the Listener and 2
    // for the Speaker. Tests with a table of cases call SetUp again to get this catalog back after
    // a case has changed it.
    void SetUp() override
    {
        TimedAppModelTest::SetUp();
        catalog.packs = {pack(u"thinker-a"_s, ModelKind::Llm, u"Thinker A"_s, 10),
                         pack(u"ear-a"_s, ModelKind::Stt, u"Ear A"_s, 10),
                         pack(u"voice-a"_s, ModelKind::Tts, u"Voice A"_s, 10)};
    }
};

// Lists the steps in the fixed order Llm, Stt, Tts, because QList equality compares by position.
QList<WarmStep> stepsOf(StepStatus llm, StepStatus stt, StepStatus tts)
{
    return {WarmStep::of(ModelKind::Llm, llm), WarmStep::of(ModelKind::Stt, stt), WarmStep::of(ModelKind::Tts, tts)};
}

// Keeps the order of capture, so a comparison checks the sequence of the log lines as well as
// their wording.
QStringList textsOf(const QList<LogCapture::Message> &messages, QtMsgType type)
{
    QStringList out;
    for (const auto &m : messages) {
        if (m.type == type)
            out.append(m.text);
    }
    return out;
}

// Category whose messages the tests pick out with LogCapture::in.
const QString modelsLog = u"kolu.models"_s;

} // namespace

TEST_F(WarmUpTest, LoadsThinkerListenerSpeakerOneAtATimeWhileStepsShowProgress)
{
    auto model = makeModel();
    // Copies the steps at each stepsChanged, so states that last only a moment between two loads
    // are kept for the comparison at the end.
    QList<QList<WarmStep>> seen;
    QObject::connect(model.get(), &AppModel::stepsChanged, model.get(), [&] { seen.append(model->steps()); });
    // The gate is set up before start(), so the Thinker's load stops at it. No gate is asked for
    // ear-a or voice-a, so those two run through once the Thinker is loaded.
    engines.gate(u"thinker-a"_s);
    LogCapture logs;

    // The flag is shared with the tracked run and turns true when start() has finished, which lets
    // the test check that it is still pending in the meantime.
    auto done = std::make_shared<bool>(false);
    auto run = track(model->start(), done);

    // Held in the Thinker's load: nothing of the later parts is made yet.
    ASSERT_TRUE(spinUntil([&] { return engines.gate(u"thinker-a"_s)->waiting() == 1; }));
    EXPECT_EQ(model->phase(), Phase::warmingUp());
    EXPECT_EQ(model->steps(), stepsOf(StepStatus::Loading, StepStatus::Pending, StepStatus::Pending));
    // One engine made at this point shows that each engine is made just before its own load, not
    // all three up front.
    EXPECT_EQ(engines.made.size(), 1);
    EXPECT_FALSE(*done);

    engines.gate(u"thinker-a"_s)->open();
    ASSERT_TRUE(spinUntil([&] { return *done; }));

    // Seven snapshots: one reset to Pending, then Loading and Done for each of the three parts, 1
    // + 3 * 2. Because whole lists are compared, a signal sent twice for the same state would fail
    // here too.
    const QList<QList<WarmStep>> expected = {
        stepsOf(StepStatus::Pending, StepStatus::Pending, StepStatus::Pending),
        stepsOf(StepStatus::Loading, StepStatus::Pending, StepStatus::Pending),
        stepsOf(StepStatus::Done, StepStatus::Pending, StepStatus::Pending),
        stepsOf(StepStatus::Done, StepStatus::Loading, StepStatus::Pending),
        stepsOf(StepStatus::Done, StepStatus::Done, StepStatus::Pending),
        stepsOf(StepStatus::Done, StepStatus::Done, StepStatus::Loading),
        stepsOf(StepStatus::Done, StepStatus::Done, StepStatus::Done),
    };
    EXPECT_EQ(seen, expected);
    // Each "loaded" stands before the next "load", so no two loads were under way together.
    EXPECT_EQ(engines.journal->events, (QStringList{u"load thinker-a"_s, u"loaded thinker-a"_s, u"load ear-a"_s,
                                                    u"loaded ear-a"_s, u"load voice-a"_s, u"loaded voice-a"_s}));
    EXPECT_EQ(textsOf(logs.in(modelsLog), QtInfoMsg),
              (QStringList{u"Loading thinker-a"_s, u"Loaded thinker-a"_s, u"Loading ear-a"_s, u"Loaded ear-a"_s,
                           u"Loading voice-a"_s, u"Loaded voice-a"_s}));

    EXPECT_EQ(model->phase(), Phase::ready());
    ASSERT_NE(model->pipeline(), nullptr);
    // These compare pointers: the pipeline must hold the very engines that were loaded, not others
    // made from the same packs.
    EXPECT_EQ(model->pipeline()->llm(), engines.last<TimedThinker>(u"thinker-a"_s));
    EXPECT_EQ(model->pipeline()->stt(), engines.last<TimedListener>(u"ear-a"_s));
    EXPECT_EQ(model->pipeline()->tts(), engines.last<TimedSpeaker>(u"voice-a"_s));
    EXPECT_TRUE(model->fallbacks().isEmpty());
    EXPECT_TRUE(model->micAvailable());
    EXPECT_FALSE(model->isFirstLaunch());

    // The test stored no choice, so all three parts come from the recommendation. The resolved
    // selection is written to the preferences as well as shown by the model.
    const Selection chosen{u"thinker-a"_s, u"ear-a"_s, u"voice-a"_s};
    EXPECT_EQ(model->selection(), chosen);
    EXPECT_EQ(preferences().selection(), chosen);
    EXPECT_EQ(model->catalog(), catalog);
    EXPECT_EQ(model->recommendation(), StackRecommender::recommend(catalog, hardware));
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(WarmUpTest, StoredChoiceWinsOverTheRecommendation)
{
    // The new Thinker gets 1 where thinker-a has 10, so the recommendation stays with thinker-a
    // and only the stored choice can bring in thinker-b.
    catalog.packs.append(pack(u"thinker-b"_s, ModelKind::Llm, u"Thinker B"_s, 1));
    // Only the Thinker is stored. The two empty slots are filled from the recommendation, which
    // gives thinker-b, ear-a, voice-a, and this completed selection is stored in turn.
    preferences().setSelection(Selection{u"thinker-b"_s, {}, {}});
    auto model = makeModel();

    runSync(model->start());

    EXPECT_EQ(model->selection(), (Selection{u"thinker-b"_s, u"ear-a"_s, u"voice-a"_s}));
    EXPECT_EQ(preferences().selection(), model->selection());
    EXPECT_EQ(model->pipeline()->llm(), engines.last<TimedThinker>(u"thinker-b"_s));
    // The recommended Thinker is not even made, so the choice is settled before any engine is.
    EXPECT_TRUE(engines.all<TimedThinker>(u"thinker-a"_s).isEmpty());
}

// A Listener or Speaker that cannot be had is replaced, and the warm-up still
// ends ready; only a failure to load is worth a sentence, a log line and a report.
TEST_F(WarmUpTest, ListenerOrSpeakerThatCannotBeHadIsReplacedByItsFallback)
{
    // One way for a speech part to be missing, applied by arrange, and all that the warm-up should
    // leave behind for it.
    struct Case {
        const char *name;
        std::function<void(WarmUpTest &)> arrange;
        StepStatus listenerStep;
        StepStatus speakerStep;
        AppModel::Fallbacks fallbacks;
        QList<Problem> problems;
        QStringList errorLog;
        // True when the pipeline's Listener must be the UnavailableSpeechToText placeholder; the
        // slot is filled even when ear-a cannot be used.
        bool placeholderListener;
        // True when the pipeline's Speaker must be null. Unlike the Listener it gets no
        // placeholder object.
        bool noSpeaker;
    };
    // DamagedFile gives this same text as the user's sentence and as the detail, so it turns up in
    // the fallback, the report and the log line.
    const QString damaged = u"The model file is damaged."_s;
    // The two parts are not treated alike. A Listener that is not installed, or whose engine is
    // lacking, leaves its step Done with no fallback sentence. A Speaker in the same position is
    // Failed and has a sentence, and the lacking engine is also reported and logged as a failed
    // load.
    const Case cases[] = {
        {"listener fails to load",
         [](WarmUpTest &t) { t.engines.loadErrors.insert(u"ear-a"_s, std::make_exception_ptr(DamagedFile())); },
         StepStatus::Failed, StepStatus::Done,
         {{ModelKind::Stt, u"Ear A could not load, so voice input is off for now. "_s + damaged}},
         {{u"load ear-a"_s, damaged}},
         {u"Listening pack ear-a failed to load: "_s + damaged},
         true, false},
        {"listener's maker throws",
         [](WarmUpTest &t) {
             // This error comes while the engine is being made, before its load, yet it must end
             // like a failed load and be reported under the same name, "load ear-a".
             t.engines.makeErrors.insert(u"ear-a"_s, std::make_exception_ptr(std::runtime_error("no such device")));
         },
         StepStatus::Failed, StepStatus::Done,
         {{ModelKind::Stt, u"Ear A could not load, so voice input is off for now. no such device"_s}},
         {{u"load ear-a"_s, u"no such device"_s}},
         {u"Listening pack ear-a failed to load: no such device"_s},
         true, false},
        {"listener not installed",
         [](WarmUpTest &t) { t.catalog.packs.removeAt(1); },
         StepStatus::Done, StepStatus::Done, {}, {}, {}, true, false},
        {"listener of an engine this build lacks",
         [](WarmUpTest &t) { t.catalog.packs[1] = pack(u"ear-a"_s, ModelKind::Stt, u"Ear A"_s, 10, u"other"_s); },
         StepStatus::Done, StepStatus::Done, {}, {}, {}, true, false},
        {"speaker not installed",
         [](WarmUpTest &t) { t.catalog.packs.removeAt(2); },
         StepStatus::Done, StepStatus::Failed,
         {{ModelKind::Tts, u"The Speaker is not installed, so KOLU shows its answers as text."_s}},
         {}, {}, false, true},
        {"speaker fails to load",
         [](WarmUpTest &t) { t.engines.loadErrors.insert(u"voice-a"_s, std::make_exception_ptr(DamagedFile())); },
         StepStatus::Done, StepStatus::Failed,
         {{ModelKind::Tts, u"Voice A could not load, so KOLU shows its answers as text for now. "_s + damaged}},
         {{u"load voice-a"_s, damaged}},
         {u"Voice pack voice-a failed to load: "_s + damaged},
         false, true},
        {"speaker of an engine this build lacks",
         [](WarmUpTest &t) { t.catalog.packs[2] = pack(u"voice-a"_s, ModelKind::Tts, u"Voice A"_s, 10, u"other"_s); },
         StepStatus::Done, StepStatus::Failed,
         {{ModelKind::Tts, u"Voice A could not load, so KOLU shows its answers as text for now. "
                           u"Voice A is not supported by this version of KOLU."_s}},
         {{u"load voice-a"_s, u"unsupported(displayName: \"Voice A\")"_s}},
         {u"Voice pack voice-a failed to load: unsupported(displayName: \"Voice A\")"_s},
         false, true},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so what the previous one left has to go: SetUp restores the
        // catalog, the settings hold the selection it stored, and an error left in for ear-a would
        // also fail the later Speaker cases.
        SetUp();
        settings->clear();
        problems.clear();
        engines.loadErrors.clear();
        engines.makeErrors.clear();
        // Must come after SetUp, which would put back the packs that some cases remove or swap.
        c.arrange(*this);
        auto model = makeModel();
        LogCapture logs;

        runSync(model->start());

        EXPECT_EQ(model->phase(), Phase::ready());
        EXPECT_EQ(model->steps(), stepsOf(StepStatus::Done, c.listenerStep, c.speakerStep));
        EXPECT_EQ(model->fallbacks(), c.fallbacks);
        EXPECT_EQ(problems, c.problems);
        EXPECT_EQ(textsOf(logs.in(modelsLog), QtCriticalMsg), c.errorLog);
        ASSERT_NE(model->pipeline(), nullptr);
        EXPECT_EQ(model->pipeline()->llm(), engines.last<TimedThinker>(u"thinker-a"_s));
        // The placeholder is not one of the fixture's engines, so there is no pointer to compare
        // with and its type is checked instead.
        if (c.placeholderListener)
            EXPECT_NE(std::dynamic_pointer_cast<UnavailableSpeechToText>(model->pipeline()->stt()), nullptr);
        else
            EXPECT_EQ(model->pipeline()->stt(), engines.last<TimedListener>(u"ear-a"_s));
        if (c.noSpeaker)
            EXPECT_EQ(model->pipeline()->tts(), nullptr);
        else
            EXPECT_EQ(model->pipeline()->tts(), engines.last<TimedSpeaker>(u"voice-a"_s));
    }
}

// Only the Thinker's failure fails the warm-up, before any speech engine is
// made; what an earlier warm-up loaded stays in use.
TEST_F(WarmUpTest, ThinkerThatCannotBeHadEndsInFailedAndKeepsTheEarlierEngines)
{
    struct Case {
        const char *name;
        std::function<void(WarmUpTest &)> arrange;
        // What the failed phase tells the user.
        QString sentence;
        // What the report and the log line carry. It differs from the sentence when the error has
        // a friendlier wording: "No space left on device" is shown as "There is not enough free
        // disk space."
        QString detail;
    };
    const Case cases[] = {
        {"load throws",
         [](WarmUpTest &t) { t.engines.loadErrors.insert(u"thinker-a"_s, std::make_exception_ptr(DamagedFile())); },
         u"The model file is damaged."_s, u"The model file is damaged."_s},
        {"load throws a system failure",
         [](WarmUpTest &t) {
             // A plain runtime_error carries nothing but its text, so here the message alone leads
             // to the sentence about disk space.
             t.engines.loadErrors.insert(u"thinker-a"_s,
                                         std::make_exception_ptr(std::runtime_error("No space left on device")));
         },
         u"There is not enough free disk space."_s, u"No space left on device"_s},
        {"engine this build lacks",
         [](WarmUpTest &t) { t.catalog.packs[0] = pack(u"thinker-a"_s, ModelKind::Llm, u"Thinker A"_s, 10, u"other"_s); },
         u"Thinker A is not supported by this version of KOLU."_s, u"unsupported(displayName: \"Thinker A\")"_s},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a first warm-up that succeeds, so the broken pack or load error of the
        // case before has to be undone here.
        SetUp();
        settings->clear();
        problems.clear();
        engines.loadErrors.clear();
        auto model = makeModel();
        runSync(model->start());
        // The pipeline and Thinker of the successful warm-up are what must still be in use after
        // the failed one.
        const auto earlierPipeline = model->pipeline();
        ASSERT_NE(earlierPipeline, nullptr);
        const auto earlierThinker = engines.last<TimedThinker>(u"thinker-a"_s);
        // Marks where the second attempt's engines begin in engines.made.
        const qsizetype madeBefore = engines.made.size();

        // Arranged only after the first warm-up, so the last case also needs start() to scan the
        // catalog again; with the old scan thinker-a would still be supported.
        c.arrange(*this);
        LogCapture logs;
        runSync(model->start());

        EXPECT_EQ(model->phase(), Phase::failed(c.sentence));
        // All three steps were Done after the first warm-up. The speech parts being Pending shows
        // that the steps were reset and that the failure stopped the run at its first part.
        EXPECT_EQ(model->steps(), stepsOf(StepStatus::Failed, StepStatus::Pending, StepStatus::Pending));
        EXPECT_EQ(problems, (QList<Problem>{{u"start"_s, c.detail}}));
        EXPECT_EQ(textsOf(logs.in(modelsLog), QtCriticalMsg), QStringList{u"KOLU could not start: "_s + c.detail});
        // No Listener or Speaker was made for the failed attempt.
        for (qsizetype i = madeBefore; i < engines.made.size(); ++i)
            EXPECT_EQ(engines.made[i].first, u"thinker-a"_s);
        EXPECT_EQ(model->pipeline(), earlierPipeline);
        EXPECT_EQ(model->pipeline()->llm(), earlierThinker);
        // Engines are given back only when others have replaced them, so a failed attempt must not
        // unload the one still in the pipeline.
        EXPECT_EQ(earlierThinker->unloadCount, 0);
    }
}

TEST_F(WarmUpTest, WithoutAnyThinkerThePhaseIsNoModelsAndNothingLoads)
{
    auto model = makeModel();
    // A mix that the reset at the start of a warm-up would overwrite with Pending. Finding it
    // unchanged afterwards shows that start() ended before it touched the steps.
    const QList<WarmStep> earlierSteps = stepsOf(StepStatus::Done, StepStatus::Failed, StepStatus::Done);
    model->setSteps(earlierSteps);
    catalog.packs.removeAt(0);
    // The stored Thinker is not in the catalog and no other is left to take its place, so that
    // slot resolves to nothing, while ear-a is found and kept.
    preferences().setSelection(Selection{u"thinker-gone"_s, u"ear-a"_s, {}});
    LogCapture logs;

    runSync(model->start());

    EXPECT_EQ(model->phase(), Phase::noModels());
    EXPECT_EQ(model->steps(), earlierSteps);
    EXPECT_TRUE(engines.made.isEmpty());
    EXPECT_EQ(model->pipeline(), nullptr);
    // The resolved selection, without a Thinker, is what is stored now.
    EXPECT_EQ(model->selection().llm, std::nullopt);
    EXPECT_EQ(model->selection().stt, u"ear-a"_s);
    EXPECT_EQ(preferences().selection(), model->selection());
    // Having no Thinker is treated as a need for setup, not as a failure, so it is neither
    // reported nor logged.
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_TRUE(logs.in(modelsLog).isEmpty());
    // The first test shows the contrast: after a warm-up that ends ready this is false.
    EXPECT_TRUE(model->isFirstLaunch());
}

TEST_F(WarmUpTest, MicrophoneThatCannotBePreparedLeavesTheWarmUpReady)
{
    auto model = makeModel();
    // Set after the model is made and still in time, because the microphone is prepared during
    // start().
    voice->prepareError = std::make_exception_ptr(std::runtime_error("microphone not allowed"));
    runSync(model->start());
    EXPECT_EQ(model->phase(), Phase::ready());
    EXPECT_FALSE(model->micAvailable());
    // The failure shows in micAvailable and goes no further; it is not reported as a problem.
    EXPECT_TRUE(problems.isEmpty());

    // The latest preparation counts.
    voice->prepareError = nullptr;
    runSync(model->start());
    EXPECT_TRUE(model->micAvailable());
}

TEST_F(WarmUpTest, RefreshRescansWithoutTouchingSelectionPhaseOrEngines)
{
    auto model = makeModel();
    runSync(model->start());
    // Taken after a finished warm-up, as the baseline that the refresh must leave alone.
    const auto pipeline = model->pipeline();
    const Selection selection = model->selection();
    const qsizetype made = engines.made.size();

    // With 50 against thinker-a's 10 the new pack takes over the recommendation. A refresh that
    // also applied it would then show up as a changed selection or a new engine.
    catalog.packs.append(pack(u"thinker-b"_s, ModelKind::Llm, u"Thinker B"_s, 50));
    model->refreshCatalog();

    EXPECT_EQ(model->catalog(), catalog);
    EXPECT_EQ(model->recommendation(), StackRecommender::recommend(catalog, hardware));
    EXPECT_EQ(model->recommendation()->llm->id(), u"thinker-b"_s);
    EXPECT_EQ(model->selection(), selection);
    EXPECT_EQ(model->phase(), Phase::ready());
    // Same pointer, so the pipeline was not rebuilt around the same engines either.
    EXPECT_EQ(model->pipeline(), pipeline);
    EXPECT_EQ(engines.made.size(), made);
}

// The pipeline's hooks hold the model weakly: they work while it lives and
// do nothing once it is gone, even though the pipeline outlives it.
TEST_F(WarmUpTest, PipelineHooksFollowTheConversationAndOutliveTheModelHarmlessly)
{
    auto model = makeModel();
    runSync(model->start());
    // This shared pointer keeps the pipeline alive after model.reset() below.
    const auto pipeline = model->pipeline();
    ASSERT_NE(pipeline, nullptr);

    // Without the app shell's hook there is nothing to resume.
    EXPECT_EQ(pipeline->onResumeRequest(), std::nullopt);
    QList<QUuid> asked;
    const QUuid earlier = QUuid::createUuid();
    // Notes each id it is asked about, which shows what the hook passes on and, at the end, that
    // it was not called again.
    model->resumePoint = [&](const QUuid &id) -> std::optional<ResumePoint> {
        asked.append(id);
        return ResumePoint(earlier, {});
    };
    const auto point = pipeline->onResumeRequest();
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->conversationID, earlier);
    // Asking for a resume point does not switch the conversation: the model still has the id that
    // was passed. Only onResumed below moves it to the earlier one.
    EXPECT_EQ(asked, QList<QUuid>{model->conversationID()});

    pipeline->onResumed(*point);
    EXPECT_EQ(model->conversationID(), earlier);
    // A new topic gets a fresh id, neither the resumed one nor null.
    pipeline->onNewTopic();
    EXPECT_NE(model->conversationID(), earlier);
    EXPECT_FALSE(model->conversationID().isNull());

    // From here the hooks find no model. onResumeRequest gives nullopt again although a
    // resumePoint was set, because that callback belonged to the model.
    model.reset();
    pipeline->onStateChange(PipelineState::Idle);
    pipeline->onNewTopic();
    pipeline->onResumed(ResumePoint(earlier, {}));
    EXPECT_EQ(pipeline->onResumeRequest(), std::nullopt);
    // Still the one request from before the reset.
    EXPECT_EQ(asked.size(), 1);
}

TEST(AppModelErrorTest, NoModelHasOneSentenceForEveryPartAndNamesItsCaseForLogs)
{
    for (ModelKind kind : allModelKinds()) {
        SCOPED_TRACE(toString(kind).toStdString());
        const AppModelError error = AppModelError::noModel(kind);
        EXPECT_EQ(error.part(), kind);
        EXPECT_EQ(error.description(), u"No model is installed for this part of KOLU."_s);
        // The sentence must also survive being wrapped in an exception_ptr, where the concrete
        // type has to be found again before it can be described.
        EXPECT_EQ(UserFacingError::describe(std::make_exception_ptr(error)),
                  u"No model is installed for this part of KOLU."_s);
        // The log form names the part, which the user's sentence leaves out.
        EXPECT_EQ(error.plainDescription(), u"noModel("_s + toString(kind) + u")"_s);
    }
    // Equality takes the part into account, not just the kind of error.
    EXPECT_EQ(AppModelError::noModel(ModelKind::Llm), AppModelError::noModel(ModelKind::Llm));
    EXPECT_FALSE(AppModelError::noModel(ModelKind::Llm) == AppModelError::noModel(ModelKind::Tts));
}

// --- Overlapping warm-ups ---

// A second start() while the first is loading, or a download that refreshes
// the catalog and starts again meanwhile, waits for the first: loads never
// overlap, and every engine the newer warm-up replaced is unloaded.
TEST_F(WarmUpTest, OverlappingWarmUpsRunOneAfterTheOtherAndUnloadWhatTheyReplace)
{
    struct Case {
        const char *name;
        // True to rescan the catalog between the two starts, while the first one is still held in
        // its load.
        bool refreshFirst;
    };
    const Case cases[] = {{"second start", false}, {"refresh, then start", true}};

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        settings->clear();
        // A fresh journal and an empty list are needed for each case: the counts below expect
        // exactly two Thinkers and two Listeners, and the previous case's events would blur the
        // order checks.
        engines.journal = std::make_shared<EngineJournal>();
        engines.made.clear();
        // The Speaker arrives only with the download.
        catalog.packs.removeAt(2);
        auto model = makeModel();
        // The first case leaves this gate open, so it is closed again before start(); otherwise
        // the second case's load would run through and nothing would overlap.
        engines.gate(u"thinker-a"_s)->close();

        auto firstDone = std::make_shared<bool>(false);
        auto first = track(model->start(), firstDone);
        ASSERT_TRUE(spinUntil([&] { return engines.gate(u"thinker-a"_s)->waiting() == 1; }));

        catalog.packs.append(pack(u"voice-a"_s, ModelKind::Tts, u"Voice A"_s, 10));
        if (c.refreshFirst)
            model->refreshCatalog();
        auto secondDone = std::make_shared<bool>(false);
        auto second = track(model->start(), secondDone);
        // Let the second run as far as it would.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        // Still only the first Thinker: the second start() is waiting and has made nothing.
        EXPECT_EQ(engines.made.size(), 1);

        engines.gate(u"thinker-a"_s)->open();
        ASSERT_TRUE(spinUntil([&] { return *firstDone && *secondDone; }));

        EXPECT_EQ(engines.journal->mostLoadingAtOnce, 1);
        // Listed in the order they were made, so index 0 belongs to the first warm-up and index 1
        // to the second.
        const auto thinkers = engines.all<TimedThinker>(u"thinker-a"_s);
        const auto listeners = engines.all<TimedListener>(u"ear-a"_s);
        ASSERT_EQ(thinkers.size(), 2);
        ASSERT_EQ(listeners.size(), 2);
        // The first warm-up's engines were loaded, then replaced and unloaded once.
        EXPECT_EQ(thinkers[0]->unloadCount, 1);
        EXPECT_EQ(listeners[0]->unloadCount, 1);
        EXPECT_EQ(thinkers[1]->unloadCount, 0);
        EXPECT_EQ(listeners[1]->unloadCount, 0);
        // The old Thinker is unloaded after voice-a has loaded, so engines are given back once the
        // new set is complete, not one by one as each part is replaced.
        EXPECT_GT(engines.journal->indexOf(u"unload thinker-a"_s), engines.journal->indexOf(u"loaded voice-a"_s));

        EXPECT_EQ(model->phase(), Phase::ready());
        ASSERT_NE(model->pipeline(), nullptr);
        EXPECT_EQ(model->pipeline()->llm(), thinkers[1]);
        EXPECT_EQ(model->pipeline()->stt(), listeners[1]);
        EXPECT_EQ(model->pipeline()->tts(), engines.last<TimedSpeaker>(u"voice-a"_s));
        // The second warm-up found voice-a, so no fallback for a missing Speaker is left over.
        EXPECT_TRUE(model->fallbacks().isEmpty());
    }
}

// The old engines are given back only after the turn the replaced pipeline
// is running has ended, never under it.
TEST_F(WarmUpTest, ReplacedEnginesAreUnloadedOnlyAfterTheRunningTurnEnds)
{
    // Without automatic playback the answer stays unfinished until the test plays it, which holds
    // the old pipeline in its turn.
    output->autoPlay = false;
    auto model = makeModel();
    runSync(model->start());
    const auto oldPipeline = model->pipeline();
    const auto oldSpeaker = engines.last<TimedSpeaker>(u"voice-a"_s);
    oldPipeline->send(u"Tell me a story."_s);
    // Starts the first piece of speech or finds one already started. Either way the turn is now
    // speaking and waits for the test.
    ASSERT_TRUE(spinUntil([&] { return output->startNext() || output->hasCurrent(); }));
    ASSERT_EQ(oldPipeline->state(), PipelineState::Speaking);

    auto done = std::make_shared<bool>(false);
    auto run = track(model->start(), done);
    // The new pipeline is in place while start() is still pending, so the swap does not wait for
    // the old turn; only the unloading does.
    ASSERT_TRUE(spinUntil([&] { return model->pipeline() != oldPipeline; }));
    // Gives an unload that came too early the chance to happen. Without these rounds the zero
    // below would prove little.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(oldSpeaker->unloadCount, 0);
    EXPECT_FALSE(*done);

    // Play the answer out.
    ASSERT_TRUE(spinUntil([&] {
        // Each pass ends the current piece and starts the next, so the turn runs out however many
        // pieces the answer has, and start() can then finish.
        output->finishCurrent();
        output->startNext();
        return *done;
    }));
    // Exactly one unload for the replaced Speaker and none for its successor, although both come
    // from the same pack.
    EXPECT_EQ(oldSpeaker->unloadCount, 1);
    EXPECT_EQ(engines.last<TimedSpeaker>(u"voice-a"_s)->unloadCount, 0);
}
