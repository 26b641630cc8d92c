/*
 * Runs a model over timed fake engines and pins down how one part's engine is replaced while the
 * application is in use, and how quitting deals with work still going on. The fixture supplies two
 * packs per part. A typical test warms a model up, closes the gate of one pack so that its load
 * hangs at a known point, calls select(), start() or prepareToQuit(), and inspects the model
 * before it opens the gate again. The order of loads and unloads is read from a journal, and
 * waiting runs on a manual clock that the tests move themselves.
 */
#include "KOLUKit/AppModel.h"

#include "AppModelFixture.h"
#include "KOLUKit/Placeholders.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "TestAsync.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Phase = AppModel::Phase;

// The "a" pack of each part is chosen at warm-up; the "b" packs are there to
// switch to.
class SwitchingTest : public TimedAppModelTest {
public:
    void SetUp() override
    {
        TimedAppModelTest::SetUp();
        // Tests reach into this list by index: 0 and 1 are the Thinkers, 2 and 3 the Listeners, 4
        // and 5 the Speakers. Keep the order when adding packs.
        catalog.packs = {pack(u"thinker-a"_s, ModelKind::Llm, u"Thinker A"_s, 10),
                         pack(u"thinker-b"_s, ModelKind::Llm, u"Thinker B"_s, 1),
                         pack(u"ear-a"_s, ModelKind::Stt, u"Ear A"_s, 10),
                         pack(u"ear-b"_s, ModelKind::Stt, u"Ear B"_s, 1),
                         pack(u"voice-a"_s, ModelKind::Tts, u"Voice A"_s, 10),
                         pack(u"voice-b"_s, ModelKind::Tts, u"Voice B"_s, 1)};
    }

    void TearDown() override
    {
        // Whatever still sleeps runs out at once.
        time->clock.fastForward = true;
        TimedAppModelTest::TearDown();
    }

    // A model warmed up over the "a" packs.
    std::unique_ptr<AppModel> readyModel()
    {
        auto model = makeModel();
        runSync(model->start());
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and this helper
        // has to hand back a model. A failed warm-up is reported and the test goes on.
        EXPECT_EQ(model->phase(), Phase::ready());
        return model;
    }

    // The engine of the part now in the model's pipeline.
    static std::shared_ptr<ModelEngine> inPipeline(const AppModel &model, ModelKind kind)
    {
        // Without a default label a compiler can warn here when a part is added to ModelKind. The
        // pipeline pointer is used unchecked, so call this only after a warm-up has set one up.
        switch (kind) {
        case ModelKind::Llm:
            return model.pipeline()->llm();
        case ModelKind::Stt:
            return model.pipeline()->stt();
        case ModelKind::Tts:
            return model.pipeline()->tts();
        }
        return nullptr;
    }

    // Compared with inPipeline() by pointer, this proves that the very engine made for the switch
    // is in use, not just some engine of the same pack.
    [[nodiscard]] std::shared_ptr<ModelEngine> lastMade(const QString &packID) const
    {
        return engines.last<ModelEngine>(packID);
    }

    // Starts a conversation turn that stays speaking until the test plays it out.
    void holdATurnSpeaking(AppModel &model)
    {
        // With autoPlay off a clip stays current until the test finishes it, so the turn cannot
        // end by itself. The first clip exists only once part of the answer has been produced,
        // hence the wait below.
        output->autoPlay = false;
        model.pipeline()->send(u"Tell me a story."_s);
        ASSERT_TRUE(spinUntil([&] { return output->startNext() || output->hasCurrent(); }));
        ASSERT_EQ(model.pipeline()->state(), PipelineState::Speaking);
    }

    // Lets the model's quit wait run, 20 ms of its clock per loop turn.
    bool pumpQuitClockUntil(const std::function<bool()> &done)
    {
        // The clock moves only while something sleeps on it, so time does not run ahead of a poll
        // that has not been asked for yet. The condition is tested after each step, so it sees the
        // time just added.
        return spinUntil([&] {
            if (time->clock.sleepers > 0)
                time->clock.advance(20ms);
            return done();
        });
    }
};

// One row per part: the pack the warm-up picks and the pack to switch to, so that a rule can be
// checked alike for Thinker, Listener and Speaker.
struct PartCase {
    ModelKind kind;
    QString from;
    QString to;
};
const PartCase everyPart[] = {
    {ModelKind::Llm, u"thinker-a"_s, u"thinker-b"_s},
    {ModelKind::Stt, u"ear-a"_s, u"ear-b"_s},
    {ModelKind::Tts, u"voice-a"_s, u"voice-b"_s},
};

} // namespace

// Only the one part changes, in the same conversation; the old engine gives
// its memory back before the new one loads.
TEST_F(SwitchingTest, SwitchUnloadsTheOldEngineFirstAndHandsTheNewOneToTheSamePipeline)
{
    for (const PartCase &c : everyPart) {
        SCOPED_TRACE(c.to.toStdString());
        // The round before stored its "b" pack as the choice. Clearing it lets this warm-up begin
        // with nothing stored and pick the "a" packs again.
        settings->clear();
        // The check for exactly one unload further down covers a single round; without this it
        // would add up the earlier ones.
        engines.journal->events.clear();
        auto model = readyModel();
        const auto pipeline = model->pipeline();
        // The two parts that must stay alone are remembered by pointer, so even a replacement made
        // from the same pack would be noticed.
        QMap<ModelKind, std::shared_ptr<ModelEngine>> others;
        for (ModelKind kind : allModelKinds()) {
            if (kind != c.kind)
                others.insert(kind, inPipeline(*model, kind));
        }
        engines.gate(c.to)->close();

        auto done = std::make_shared<bool>(false);
        auto run = track(model->select(c.kind, c.to), done);
        // One waiter at the gate means that the new engine has reached its load and stops there.
        // By then the choice is already stored and the old engine unloaded, though the switch is
        // not over.
        ASSERT_TRUE(spinUntil([&] { return engines.gate(c.to)->waiting() == 1; }));
        EXPECT_TRUE(model->isSwapping());
        EXPECT_EQ(model->selection()[c.kind], c.to);
        EXPECT_EQ(preferences().selection().value_or(Selection{})[c.kind], c.to);
        EXPECT_EQ(engines.journal->count(u"unload "_s + c.from), 1);
        engines.gate(c.to)->open();
        ASSERT_TRUE(spinUntil([&] { return *done; }));

        EXPECT_FALSE(model->isSwapping());
        EXPECT_EQ(model->pipeline(), pipeline);
        EXPECT_EQ(inPipeline(*model, c.kind), lastMade(c.to));
        const QStringList &events = engines.journal->events;
        // indexOf() gives -1 for an event that is absent, which would pass on the left side; the
        // count of 1 checked above rules that out for the unload.
        EXPECT_LT(events.indexOf(u"unload "_s + c.from), events.indexOf(u"load "_s + c.to));
        for (auto it = others.cbegin(); it != others.cend(); ++it)
            EXPECT_EQ(inPipeline(*model, it.key()), it.value());
        EXPECT_EQ(events.filter(u"unload "_s).size(), 1);
        EXPECT_TRUE(problems.isEmpty());
        EXPECT_FALSE(model->notice().has_value());
    }
}

// A switch asked for during speech stores the choice at once but leaves the engines alone until
// the turn is over, so the answer keeps the Speaker it began with.
TEST_F(SwitchingTest, SwitchWaitsForTheAnswerThatIsPlaying)
{
    auto model = readyModel();
    holdATurnSpeaking(*model);

    auto done = std::make_shared<bool>(false);
    auto run = track(model->select(ModelKind::Tts, u"voice-b"_s), done);
    // Stored before the answer is over.
    EXPECT_EQ(model->selection().tts, u"voice-b"_s);
    EXPECT_EQ(preferences().selection().value_or(Selection{}).tts, u"voice-b"_s);
    // Twenty loop turns give a switch that does not wait the chance to show itself before the
    // journal is checked for its absence.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(model->isSwapping());
    EXPECT_EQ(engines.journal->count(u"unload voice-a"_s), 0);
    EXPECT_EQ(engines.journal->count(u"load voice-b"_s), 0);
    EXPECT_EQ(model->pipeline()->state(), PipelineState::Speaking);

    // Each pass ends the current clip and starts the next one, which plays the answer to its end.
    // Only then can the switch go on and set the flag.
    ASSERT_TRUE(spinUntil([&] {
        output->finishCurrent();
        output->startNext();
        return *done;
    }));
    EXPECT_GT(output->finishedClips.size(), 0);
    EXPECT_EQ(model->pipeline()->tts(), lastMade(u"voice-b"_s));
    EXPECT_FALSE(model->isSwapping());
}

TEST_F(SwitchingTest, SwitchThatCannotBeginChangesNothing)
{
    struct Case {
        const char *name;
        ModelKind kind;
        QString packID;
    };
    // One row for each reason to refuse: the pack is in use already, no pack has that ID, or the
    // pack exists but belongs to the Listener while the Speaker is asked for.
    const Case cases[] = {
        {"already selected", ModelKind::Tts, u"voice-a"_s},
        {"not installed", ModelKind::Tts, u"voice-gone"_s},
        {"pack of another part", ModelKind::Tts, u"ear-b"_s},
    };
    auto model = readyModel();
    const Selection selection = model->selection();
    const qsizetype made = engines.made.size();
    // Copied after the warm-up, so equality later means that a refused call has not loaded or
    // unloaded anything.
    const QStringList events = engines.journal->events;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runSync(model->select(c.kind, c.packID));
        EXPECT_EQ(model->selection(), selection);
        // The stored selection is an optional; comparing it with a plain Selection also fails if
        // nothing is stored.
        EXPECT_EQ(preferences().selection(), selection);
        EXPECT_EQ(engines.made.size(), made);
        EXPECT_EQ(engines.journal->events, events);
        EXPECT_FALSE(model->isSwapping());
        EXPECT_FALSE(model->notice().has_value());
        EXPECT_TRUE(problems.isEmpty());
    }

    // A second switch while one is loading is refused at once, not queued.
    engines.gate(u"voice-b"_s)->close();
    auto firstDone = std::make_shared<bool>(false);
    auto first = track(model->select(ModelKind::Tts, u"voice-b"_s), firstDone);
    ASSERT_TRUE(spinUntil([&] { return engines.gate(u"voice-b"_s)->waiting() == 1; }));
    // The Speaker's gate is still closed here, so this call can only finish if it does not wait
    // for the first switch.
    runSync(model->select(ModelKind::Llm, u"thinker-b"_s));
    EXPECT_TRUE(engines.all<ModelEngine>(u"thinker-b"_s).isEmpty());
    EXPECT_EQ(model->selection().llm, u"thinker-a"_s);
    engines.gate(u"voice-b"_s)->open();
    ASSERT_TRUE(spinUntil([&] { return *firstDone; }));
    // Now that the first switch is over, a second one that had been queued would get its turn and
    // make its engine.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(engines.all<ModelEngine>(u"thinker-b"_s).isEmpty());
}

// A switch that fails leaves the previous choice in use, stored and told once.
TEST_F(SwitchingTest, FailedSwitchRevertsToThePreviousChoiceWithOneNotice)
{
    struct Case {
        const char *name;
        std::function<void(SwitchingTest &)> arrange;
        QString sentence;
        QString detail;
        // Counts for the old Thinker, warm-up included. When the new engine fails to load, the old
        // one has been unloaded already and is loaded again: 1 unload, 2 loads. When the new
        // engine cannot even be made, the old one is left alone: 0 unloads, 1 load.
        int oldUnloads;
        int oldLoads;
    };
    const Case cases[] = {
        {"new engine fails to load",
         [](SwitchingTest &t) { t.engines.loadErrors.insert(u"thinker-b"_s, std::make_exception_ptr(DamagedFile())); },
         u"The model file is damaged."_s, u"The model file is damaged."_s, 1, 2},
        {"new engine cannot be made",
         [](SwitchingTest &t) { t.catalog.packs[1] = pack(u"thinker-b"_s, ModelKind::Llm, u"Thinker B"_s, 1, u"other"_s); },
         u"Thinker B is not supported by this version of KOLU."_s, u"unsupported(displayName: \"Thinker B\")"_s, 0, 1},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the pack list anew, since a round may have replaced the pack at index 1. The
        // case's own arrangement has to come after this and after the clearing of load errors, or
        // it would be wiped out.
        SetUp();
        problems.clear();
        engines.loadErrors.clear();
        c.arrange(*this);
        auto model = readyModel();
        const Selection before = model->selection();
        const auto oldThinker = engines.last<TimedThinker>(u"thinker-a"_s);
        int notices = 0;
        // Connected after the warm-up, so only notices caused by the switch are counted.
        QObject::connect(model.get(), &AppModel::noticeChanged, model.get(), [&] { ++notices; });

        runSync(model->select(ModelKind::Llm, u"thinker-b"_s));

        EXPECT_EQ(model->selection(), before);
        EXPECT_EQ(preferences().selection(), before);
        EXPECT_EQ(model->notice(),
                  u"Could not switch: "_s + c.sentence + u" KOLU is still using the previous choice."_s);
        EXPECT_EQ(notices, 1);
        EXPECT_EQ(problems, (QList<Problem>{{u"switch model"_s, c.detail}}));
        EXPECT_FALSE(model->isSwapping());
        // The same object is back in use, not a second engine made from the old pack.
        EXPECT_EQ(model->pipeline()->llm(), oldThinker);
        EXPECT_EQ(oldThinker->unloadCount, c.oldUnloads);
        EXPECT_EQ(oldThinker->loadCount, c.oldLoads);

        // The previous Thinker still answers.
        output->autoPlay = true;
        model->pipeline()->send(u"Hello?"_s);
        ASSERT_TRUE(spinUntil([&] { return !oldThinker->requests.isEmpty() && !isBusy(model->state()); }));
        model.reset();
        TearDown();
    }
}

TEST_F(SwitchingTest, SpeakerWhereThereWasNoneIsAddedAndItsFallbackSentenceRemoved)
{
    const ModelCatalog full = catalog;
    // Removed from the back, so that index 4 still means "voice-a" once "voice-b" at index 5 is
    // gone.
    catalog.packs.removeAt(5);
    catalog.packs.removeAt(4);
    auto model = readyModel();
    ASSERT_TRUE(model->fallbacks().contains(ModelKind::Tts));
    ASSERT_EQ(model->pipeline()->tts(), nullptr);

    catalog = full;
    // A pack the model does not know is refused, so it has to take in the fuller catalog before
    // the switch.
    model->refreshCatalog();
    runSync(model->select(ModelKind::Tts, u"voice-b"_s));

    EXPECT_EQ(model->pipeline()->tts(), lastMade(u"voice-b"_s));
    EXPECT_FALSE(model->fallbacks().contains(ModelKind::Tts));
    EXPECT_TRUE(engines.journal->events.filter(u"unload"_s).isEmpty());
    EXPECT_EQ(model->selection().tts, u"voice-b"_s);
}

TEST_F(SwitchingTest, SwitchBeforeAnyPipelineStoresTheChoiceAndWarmsUpTheWholeStack)
{
    const ModelCatalog full = catalog;
    catalog.packs.removeAt(1);
    catalog.packs.removeAt(0);
    auto model = makeModel();
    runSync(model->start());
    // Packs for Listener and Speaker are present, but without a Thinker the warm-up ends in
    // noModels.
    ASSERT_EQ(model->phase(), Phase::noModels());

    // A Thinker has been downloaded.
    catalog = full;
    model->refreshCatalog();
    runSync(model->select(ModelKind::Llm, u"thinker-b"_s));

    EXPECT_EQ(model->phase(), Phase::ready());
    EXPECT_EQ(model->selection().llm, u"thinker-b"_s);
    EXPECT_EQ(preferences().selection().value_or(Selection{}).llm, u"thinker-b"_s);
    ASSERT_NE(model->pipeline(), nullptr);
    EXPECT_EQ(model->pipeline()->llm(), lastMade(u"thinker-b"_s));
    // Only the Thinker was asked for. That the Listener and Speaker are there as well shows that
    // the switch ran a warm-up of the whole stack.
    EXPECT_EQ(model->pipeline()->stt(), lastMade(u"ear-a"_s));
    EXPECT_EQ(model->pipeline()->tts(), lastMade(u"voice-a"_s));
    EXPECT_FALSE(model->isSwapping());
}

// A new conversation set up while a switch loads is built over the engine in
// place then, which the switch has unloaded: the new engine must reach the
// pipeline that is current when the switch ends.
TEST_F(SwitchingTest, NewConversationDuringASwitchGetsTheNewEngine)
{
    for (const PartCase &c : everyPart) {
        SCOPED_TRACE(c.to.toStdString());
        settings->clear();
        auto model = readyModel();
        // Holding the old pipeline keeps its address from being reused, so the later inequality
        // really means another object.
        const auto before = model->pipeline();
        engines.gate(c.to)->close();

        auto done = std::make_shared<bool>(false);
        auto run = track(model->select(c.kind, c.to), done);
        ASSERT_TRUE(spinUntil([&] { return engines.gate(c.to)->waiting() == 1; }));
        model->newConversation();
        const auto during = model->pipeline();
        ASSERT_NE(during, before);
        engines.gate(c.to)->open();
        ASSERT_TRUE(spinUntil([&] { return *done; }));

        EXPECT_EQ(model->pipeline(), during);
        EXPECT_EQ(inPipeline(*model, c.kind), lastMade(c.to));
        EXPECT_FALSE(model->isSwapping());
    }
}

// A switch asked for while a warm-up loads waits for it, so the two never
// load side by side, and then replaces what that warm-up loaded. The choice
// is stored at once, and while the switch waits a second one is refused.
TEST_F(SwitchingTest, SwitchDuringAWarmUpWaitsForItAndUnloadsWhatItReplaces)
{
    auto model = readyModel();
    // Forgets the first warm-up, so the highest number of loads at one time covers just the second
    // warm-up and the switch.
    engines.journal->mostLoadingAtOnce = 0;
    engines.gate(u"thinker-a"_s)->close();
    auto warmDone = std::make_shared<bool>(false);
    auto warm = track(model->start(), warmDone);
    ASSERT_TRUE(spinUntil([&] { return engines.gate(u"thinker-a"_s)->waiting() == 1; }));

    auto switchDone = std::make_shared<bool>(false);
    auto swap = track(model->select(ModelKind::Tts, u"voice-b"_s), switchDone);
    EXPECT_EQ(model->selection().tts, u"voice-b"_s);
    EXPECT_EQ(preferences().selection().value_or(Selection{}).tts, u"voice-b"_s);
    EXPECT_TRUE(model->isSwapping());
    // Returns while the Thinker's gate is still closed, so the refusal does not wait for the
    // warm-up either.
    runSync(model->select(ModelKind::Llm, u"thinker-b"_s));
    EXPECT_EQ(model->selection().llm, u"thinker-a"_s);
    EXPECT_EQ(preferences().selection().value_or(Selection{}).llm, u"thinker-a"_s);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // The waiting switch has not even made its engine yet, let alone begun to load it.
    EXPECT_TRUE(engines.all<ModelEngine>(u"voice-b"_s).isEmpty());

    engines.gate(u"thinker-a"_s)->open();
    ASSERT_TRUE(spinUntil([&] { return *warmDone && *switchDone; }));

    EXPECT_EQ(engines.journal->mostLoadingAtOnce, 1);
    EXPECT_EQ(model->pipeline()->tts(), lastMade(u"voice-b"_s));
    // Both Speakers "a" (the first warm-up's and the second's) are unloaded once.
    for (const auto &speaker : engines.all<TimedSpeaker>(u"voice-a"_s))
        EXPECT_EQ(speaker->unloadCount, 1);
    EXPECT_EQ(engines.all<TimedSpeaker>(u"voice-a"_s).size(), 2);
    EXPECT_EQ(model->selection().tts, u"voice-b"_s);
    EXPECT_TRUE(engines.all<ModelEngine>(u"thinker-b"_s).isEmpty());
    EXPECT_FALSE(model->isSwapping());
}

// --- Quitting ---

TEST_F(SwitchingTest, QuitWithNothingRunningReturnsAtOnceAndStopsLaterWork)
{
    auto model = readyModel();
    const int scansBefore = scans;
    const qsizetype made = engines.made.size();

    runSync(model->prepareToQuit());
    EXPECT_TRUE(model->isQuitting());
    // No sleep was requested on the model's clock, so quitting did not wait for anything.
    EXPECT_TRUE(time->asked.isEmpty());

    // Once quitting has begun both calls end without effect: no scan, no new engine, no changed
    // choice, and the phase stays as it was.
    runSync(model->start());
    runSync(model->select(ModelKind::Tts, u"voice-b"_s));
    EXPECT_EQ(scans, scansBefore);
    EXPECT_EQ(engines.made.size(), made);
    EXPECT_EQ(model->selection().tts, u"voice-a"_s);
    EXPECT_EQ(model->phase(), Phase::ready());
}

TEST_F(SwitchingTest, QuitDuringAnAnswerStopsItAndGivesItTimeToWindDown)
{
    auto model = readyModel();
    holdATurnSpeaking(*model);
    time->clock.fastForward = true;

    runSync(model->prepareToQuit());

    // One sleep of 300 ms and no polling: an answer being stopped gets a fixed pause, unlike a
    // load in flight.
    EXPECT_EQ(time->asked, (QList<std::chrono::milliseconds>{300ms}));
    EXPECT_FALSE(isBusy(model->state()));
}

// Quitting holds the application while a warm-up or switch loads, polling
// 20 ms at a time, and a warm-up still waiting its turn does not begin.
TEST_F(SwitchingTest, QuitWaitsForTheLoadInFlight)
{
    struct Case {
        const char *name;
        QString held;
        std::function<QCoro::Task<>(AppModel &)> begin;
        QStringList restOfLoad; // packs the held operation still makes once released
    };
    // The warm-up is held at the Thinker, before the Listener and Speaker are made, so those two
    // still follow. The switch has made its only engine by then, so nothing follows.
    const Case cases[] = {
        {"warm-up", u"thinker-a"_s, [](AppModel &m) { return m.start(); }, {u"ear-a"_s, u"voice-a"_s}},
        {"switch", u"voice-b"_s, [](AppModel &m) { return m.select(ModelKind::Tts, u"voice-b"_s); }, {}},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings->clear();
        auto model = readyModel();
        engines.gate(c.held)->close();
        auto loadDone = std::make_shared<bool>(false);
        auto load = track(c.begin(*model), loadDone);
        ASSERT_TRUE(spinUntil([&] { return engines.gate(c.held)->waiting() == 1; }));
        // Queued behind the load; it must not begin once quitting has.
        auto queued = track(model->start(), std::make_shared<bool>(false));
        // The held engine is already in this count. If the queued warm-up began after all, another
        // "thinker-a" would show up among the engines made since.
        const qsizetype made = engines.made.size();
        LogCapture logs;

        auto quitDone = std::make_shared<bool>(false);
        auto quit = track(model->prepareToQuit(), quitDone);
        const auto start = time->clock.now;
        // At 20 ms a step, one second takes at least 50 steps, during all of which the closed gate
        // must keep the quit from finishing.
        ASSERT_TRUE(pumpQuitClockUntil([&] { return time->clock.now - start >= 1s; }));
        EXPECT_FALSE(*quitDone);
        EXPECT_GT(time->asked.size(), 1);
        EXPECT_EQ(time->asked.count(20ms), time->asked.size());

        engines.gate(c.held)->open();
        ASSERT_TRUE(pumpQuitClockUntil([&] { return *quitDone; }));
        EXPECT_TRUE(*loadDone);
        QStringList madeSince;
        for (qsizetype i = made; i < engines.made.size(); ++i)
            madeSince.append(engines.made[i].first);
        EXPECT_EQ(madeSince, c.restOfLoad);
        // The load ended in time, so there is nothing to warn about; the warning belongs to the
        // case where quitting gives up.
        for (const auto &m : logs.in(u"kolu.models"_s))
            EXPECT_NE(m.type, QtWarningMsg) << m.text.toStdString();
        time->asked.clear();
    }
}

// A load that never ends must not hold the application open for good.
TEST_F(SwitchingTest, QuitGivesUpOnALoadThatHangsAndLogsWhatWasStillLoading)
{
    auto model = readyModel();
    engines.gate(u"voice-b"_s)->close();
    auto switching = track(model->select(ModelKind::Tts, u"voice-b"_s), std::make_shared<bool>(false));
    ASSERT_TRUE(spinUntil([&] { return engines.gate(u"voice-b"_s)->waiting() == 1; }));
    LogCapture logs;
    // Sleeps now end at once while the clock still counts them, so the quit wait reaches its limit
    // although the gate stays closed.
    time->clock.fastForward = true;

    auto quitDone = std::make_shared<bool>(false);
    auto quit = track(model->prepareToQuit(), quitDone);
    ASSERT_TRUE(spinUntil([&] { return *quitDone; }));

    // The bounds leave the exact limit open: it may be tuned between one and ten seconds without
    // touching this test.
    EXPECT_GE(time->clock.now, 1s);
    EXPECT_LE(time->clock.now, 10s);
    // The load still stands at the gate, so the quit ended by giving up and not because the load
    // did.
    EXPECT_EQ(engines.gate(u"voice-b"_s)->waiting(), 1);
    QStringList warnings;
    for (const auto &m : logs.in(u"kolu.models"_s)) {
        if (m.type == QtWarningMsg)
            warnings.append(m.text);
    }
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(u"voice-b"_s)) << warnings.first().toStdString();
}
