/*
 * Tests the view models behind the settings window: download rows, the speech parts, the answers
 * section, the pane with its account and login switch, and the updates footer. The tests wire a
 * view model to the fixture's objects, drive it through its own calls, and compare the texts and
 * states it shows with what the fakes recorded. Fetches stay open until a test ends them, and the
 * cloud engine can be held while it loads, so the states in between can be checked. Results that
 * arrive through the event loop are awaited with spinUntil. A changed list of installed packs
 * reaches the model only through refreshCatalog.
 */
#include "UI/Settings/AnswersSectionModel.h"
#include "UI/Settings/DownloadRowModel.h"
#include "UI/Settings/SettingsPaneModel.h"
#include "UI/Settings/SpeechPartModel.h"
#include "UI/Settings/UpdatesFooterModel.h"

#include "SettingsFixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

using Status = DownloadRowModel::Status;
using Form = SpeechPartModel::Form;

class DownloadRowModelTest : public SettingsFixture {
protected:
    // The row only points at the fixture's downloads. Rows are locals of the test body, so they
    // are gone before the fixture is.
    void wire(DownloadRowModel &row, const QString &packId)
    {
        row.setDownloads(downloads.get());
        row.setPackId(packId);
    }
};

} // namespace

TEST_F(DownloadRowModelTest, FollowsADownloadThroughProgressCancelFailureAndRetry)
{
    DownloadRowModel row;
    wire(row, u"fake-stt"_s);
    EXPECT_EQ(row.status(), Status::Idle);
    EXPECT_EQ(row.buttonText(), u"Download (40.0 MB)"_s);
    EXPECT_EQ(row.countsText(), QString());

    row.press();
    // The bar shows at once, empty.
    EXPECT_EQ(row.status(), Status::Downloading);
    EXPECT_EQ(row.buttonText(), u"Cancel"_s);
    EXPECT_EQ(row.fraction(), 0.0);
    EXPECT_EQ(row.countsText(), u"0 bytes of 40.0 MB"_s);

    fetchOf(u"fake-stt"_s)->report(10'000'000);
    // 10,000,000 of 40,000,000 bytes is 0.25, which a double holds exactly, so comparing with ==
    // is sound here.
    ASSERT_TRUE(spinUntil([&] { return row.fraction() == 0.25; }));
    EXPECT_EQ(row.countsText(), u"10.0 MB of 40.0 MB"_s);

    // The same press() cancels while a download runs, and starts one when the row is idle or
    // failed.
    row.press();
    ASSERT_TRUE(spinUntil([&] { return row.status() == Status::Idle; }));
    // A cancellation is not a failure.
    EXPECT_EQ(row.failureText(), QString());
    EXPECT_EQ(row.buttonText(), u"Download (40.0 MB)"_s);

    row.press();
    fetchOf(u"fake-stt"_s)->end(std::make_exception_ptr(PackDownloadError::server(503)));
    ASSERT_TRUE(spinUntil([&] { return row.status() == Status::Failed; }));
    EXPECT_EQ(row.failureText(), u"The download server answered with an error (503). Please try again later."_s);
    EXPECT_EQ(row.buttonText(), u"Try Again"_s);

    row.press();
    EXPECT_EQ(row.status(), Status::Downloading);
    EXPECT_EQ(row.failureText(), QString());
    fetchOf(u"fake-stt"_s)->end();
    ASSERT_TRUE(spinUntil([&] { return row.status() == Status::Idle; }));
    // The fetches are the cancelled one, the failed one and the retry. The press that cancelled
    // started none.
    EXPECT_EQ(fetcher->calls.size(), 3);
}

TEST_F(DownloadRowModelTest, CountsTheRunningDownloadsOwnTotal)
{
    DownloadRowModel row;
    wire(row, u"fake-tts"_s);
    row.press();
    auto fetch = fetchOf(u"fake-tts"_s);

    // Without a total the bar stays empty, and the counts still show.
    fetch->progress(PackDownloader::Progress{5, 0});
    // A total of 0 cannot be divided by, so the fraction has to stay 0 while the counts show the 5
    // bytes.
    ASSERT_TRUE(spinUntil([&] { return row.countsText() == u"5 bytes of 0 bytes"_s; }));
    EXPECT_EQ(row.fraction(), 0.0);

    // The catalog's size stays on the button's idle text only.
    fetch->progress(PackDownloader::Progress{12'500'000, 50'000'000});
    ASSERT_TRUE(spinUntil([&] { return row.countsText() == u"12.5 MB of 50.0 MB"_s; }));
    // 12.5 of 50 MB: the fraction uses the total that the download reports.
    EXPECT_EQ(row.fraction(), 0.25);
    fetch->end();
}

TEST_F(DownloadRowModelTest, TwoRowsOfOnePackShareItsSingleDownload)
{
    DownloadRowModel first;
    DownloadRowModel second;
    wire(first, u"fake-stt"_s);
    wire(second, u"fake-stt"_s);

    first.press();
    // The second row was never pressed. It shows the state that the shared downloads object keeps
    // for the pack.
    EXPECT_EQ(second.status(), Status::Downloading);
    second.press();
    ASSERT_TRUE(spinUntil([&] { return first.status() == Status::Idle; }));
    // The second row's press cancelled the running download and did not start another.
    EXPECT_EQ(fetcher->calls.size(), 1);
}

namespace {

class SettingsSpeechTest : public SettingsFixture {
protected:
    // Without a manager of its own a test gets the fixture's downloads. Passing one changes what
    // the catalog offers.
    void wire(SpeechPartModel &part, const QString &kind, ModelDownloads *manager = nullptr)
    {
        part.setModel(model.get());
        part.setDownloads(manager ? manager : downloads.get());
        part.setKind(kind);
    }
};

} // namespace

TEST_F(SettingsSpeechTest, RowFormFollowsWhatIsInstalledAndOffered)
{
    // A catalog that offers a Listener but no Speaker.
    ModelDownloads listenerOnly(DownloadCatalog{QUrl(u"https://packs.test/v1/"_s),
                                                {downloadable(u"fake-stt"_s, ModelKind::Stt, kListenerBytes)}},
                                dir.filePath(u"Models"_s), fetcher);
    struct Case {
        const char *name;
        QString kind;
        QStringList installedIds;
        Form form;
        QString offered;
    };
    const Case cases[] = {
        {"nothing installed, a Listener offered", u"stt"_s, {}, Form::Download, u"fake-stt"_s},
        {"one Listener installed", u"stt"_s, {u"fake-stt"_s}, Form::Installed, {}},
        {"two Listeners installed", u"stt"_s, {u"fake-stt"_s, u"listener-fr"_s}, Form::Picker, {}},
        {"no Speaker installed, none offered", u"tts"_s, {}, Form::NotInstalled, {}},
        {"one Speaker installed", u"tts"_s, {u"fake-tts"_s}, Form::Installed, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The optional is dereferenced unchecked, so the kind in each row must be a word that
        // modelKindFromString knows.
        const ModelKind kind = *modelKindFromString(c.kind);
        // Starts each row from a lone Thinker, so the packs of the kind under test are exactly
        // those the row lists.
        installed.packs = {ModelPack(fakeManifest(ModelKind::Llm))};
        for (const QString &id : c.installedIds)
            installed.packs << ModelPack(fakeManifest(kind, id));
        model->refreshCatalog();

        SpeechPartModel part;
        wire(part, c.kind, &listenerOnly);
        // The number installed decides first: two give a picker and one gives its name. With none,
        // the form is Download if the catalog has a pack of that kind, else NotInstalled.
        EXPECT_EQ(part.form(), c.form);
        // The offered id is filled only in the Download form: with fake-stt already installed it
        // is empty, though the catalog still lists that pack.
        EXPECT_EQ(part.downloadPackId(), c.offered);
    }
}

TEST_F(SettingsSpeechTest, PickerSwitchesTheListenerThroughTheModel)
{
    // Stored before startModel, because the engines warm up with the stored choice.
    storeSelection(Selection{u"fake-llm"_s, u"fake-stt"_s, u"fake-tts"_s});
    // In catalog order: priority first, then id.
    installPack(u"listener-en"_s, ModelKind::Stt, u"KOLU Listening"_s, u"fake"_s, 5);
    install(ModelKind::Stt, u"fake-stt"_s);
    installPack(u"listener-fr"_s, ModelKind::Stt, u"KOLU Listening, French"_s);
    install(ModelKind::Tts, u"fake-tts"_s);
    startModel();
    ASSERT_EQ(model->phase(), AppModel::Phase::ready());

    SpeechPartModel part;
    wire(part, u"stt"_s);
    ASSERT_EQ(part.form(), Form::Picker);
    // Names are shortened for the list: "KOLU Listening" becomes English and "KOLU Listening,
    // French" becomes French, while a name without that form is shown as it is.
    EXPECT_EQ(part.optionNames(), (QStringList{u"English"_s, u"fake-stt"_s, u"French"_s}));
    // The stored fake-stt comes second, behind listener-en with its priority of 5.
    EXPECT_EQ(part.currentIndex(), 1);
    EXPECT_TRUE(part.canChoose());

    bool sawDisabled = false;
    // The picker is locked only during the swap, which may be over by the time the test looks, so
    // the flag remembers whether it was ever seen locked.
    QObject::connect(&part, &SpeechPartModel::viewChanged, [&] { sawDisabled = sawDisabled || !part.canChoose(); });
    // Starting the model has already loaded the engine, so only the rise from here counts.
    const int loads = stt->loadCount;
    part.choose(2);
    // Both conditions are needed: the new choice can show before the engine has finished swapping.
    ASSERT_TRUE(spinUntil([&] { return part.currentIndex() == 2 && !model->isSwapping(); }));
    EXPECT_EQ(model->selection().stt, u"listener-fr"_s);
    EXPECT_EQ(Preferences(settings).selection()->stt, u"listener-fr"_s);
    EXPECT_GT(stt->loadCount, loads);
    EXPECT_TRUE(sawDisabled) << "the picker stays usable while the engine swaps";
    EXPECT_TRUE(part.canChoose());

    // The pack already chosen: nothing to switch.
    EmitCount swaps(model.get(), &AppModel::isSwappingChanged);
    part.choose(2);
    // Gives a swap that was wrongly queued the chance to show. Without it, a count of zero would
    // prove little.
    QCoreApplication::processEvents();
    EXPECT_EQ(swaps.count(), 0);
    EXPECT_EQ(model->selection().stt, u"listener-fr"_s);
}

TEST_F(SettingsSpeechTest, PickerShowsNoChoiceForAStoredIdThatNamesNeither)
{
    installPack(u"listener-a"_s, ModelKind::Stt, u"A"_s);
    installPack(u"listener-b"_s, ModelKind::Stt, u"B"_s);
    // The stored id matches neither installed pack, so no entry may be marked as chosen, yet both
    // stay on offer.
    model->setSelection(Selection{std::nullopt, u"gone"_s, std::nullopt});
    SpeechPartModel part;
    wire(part, u"stt"_s);
    EXPECT_EQ(part.form(), Form::Picker);
    EXPECT_EQ(part.currentIndex(), -1);
}

namespace {

class SettingsAnswersTest : public SettingsFixture {
protected:
    static constexpr auto kCloudDetail =
        "Answers from the cloud, quick and best at drawing. Needs an internet connection.";
    // Begins with a space because it is appended to the detail text.
    static constexpr auto kSuggestion = " Pick On this computer to download the Thinker (2.4 GB) and answer offline.";

    // The defaults stay below the 16 GB that the expected text gives this computer, so only a row
    // that asks for more brings up the memory advice.
    struct Pack {
        QString id;
        QString engine;
        qint64 minRAMGB = 8;
        qint64 estimatedMB = 1000;
    };

    // Replaces all installed packs, unlike installPack, which adds one. The id also serves as the
    // display name.
    void installOnly(const QList<Pack> &packs)
    {
        installed.packs.clear();
        for (const Pack &p : packs)
            installed.packs << ModelPack(ModelManifest::make(p.id, ModelKind::Llm, p.id, p.engine, 0, p.minRAMGB,
                                                            p.estimatedMB));
        model->refreshCatalog();
    }
    void wire(AnswersSectionModel &vm, ModelDownloads *manager = nullptr)
    {
        vm.setModel(model.get());
        vm.setDownloads(manager ? manager : downloads.get());
    }
};

} // namespace

TEST_F(SettingsAnswersTest, ShowsTheChosenModeAndWhatEachModeNeeds)
{
    // A catalog without a Thinker, for the rows in which nothing can be downloaded for this
    // computer.
    ModelDownloads noThinker(DownloadCatalog{QUrl(u"https://packs.test/v1/"_s),
                                             {downloadable(u"fake-stt"_s, ModelKind::Stt, kListenerBytes)}},
                             dir.filePath(u"Models"_s), fetcher);
    const Pack cloud{u"cloud"_s, u"anthropic"_s};
    struct Case {
        const char *name;
        QList<Pack> packs;
        std::optional<QString> chosen;
        bool offered;
        // Mode 0 is on this computer and mode 1 is the cloud; the enabled list has the same order.
        int shownMode;
        QList<bool> enabled;
        QString summary;
    };
    const QString detail = QString::fromLatin1(kCloudDetail);
    const QString suggestion = QString::fromLatin1(kSuggestion);
    // Mode 0 is enabled when a local Thinker is installed or offered, mode 1 only when a cloud
    // pack is installed. The suggestion needs an offered Thinker and no local one, so the row with
    // both packs installed leaves it out. A minimum of 32 GB against 16 GB adds the memory advice,
    // while a minimum of exactly 16 GB does not. The estimate of 4500 MB reads as 4.5 GB.
    const Case cases[] = {
        {"cloud chosen, nothing local, the Thinker offered", {cloud}, u"cloud"_s, true, 1, {true, true},
         detail + suggestion},
        {"cloud chosen, nothing local, nothing offered", {cloud}, u"cloud"_s, false, 1, {false, true}, detail},
        {"no Thinker chosen", {cloud, {u"local"_s, u"fake"_s}}, std::nullopt, true, 1, {true, true}, detail},
        {"the chosen Thinker is not installed", {cloud}, u"gone"_s, true, 1, {true, true}, detail + suggestion},
        {"nothing installed, nothing offered", {}, std::nullopt, false, 1, {false, false}, {}},
        {"nothing installed, the Thinker offered", {}, std::nullopt, true, 1, {true, false}, suggestion},
        {"local chosen on too little memory", {{u"local"_s, u"fake"_s, 32, 4500}}, u"local"_s, true, 0, {true, false},
         u"Runs privately on this computer and works offline. Uses about 4.5 GB of memory while loaded. Works best "
         u"with at least 32 GB; this computer has 16 GB."_s},
        {"local chosen with memory to spare", {{u"local"_s, u"fake"_s, 16, 3000}, cloud}, u"local"_s, true, 0,
         {true, true},
         u"Runs privately on this computer and works offline. Uses about 3.0 GB of memory while loaded."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        installOnly(c.packs);
        model->setSelection(Selection{c.chosen, std::nullopt, std::nullopt});
        AnswersSectionModel vm;
        wire(vm, c.offered ? downloads.get() : &noThinker);
        EXPECT_EQ(vm.shownMode(), c.shownMode);
        EXPECT_EQ(vm.modeEnabled(), c.enabled);
        EXPECT_EQ(vm.summary(), c.summary);
        // An offer alone does not open the download row; it takes a pick.
        EXPECT_FALSE(vm.showsDownloadRow());
    }
}

TEST_F(SettingsAnswersTest, PickingThisComputerDownloadsTheThinkerAndFollowsTheDownload)
{
    installOnly({{u"cloud"_s, u"anthropic"_s}});
    model->setSelection(Selection{u"cloud"_s, std::nullopt, std::nullopt});
    AnswersSectionModel vm;
    wire(vm);
    EXPECT_EQ(vm.modeNames(), (QStringList{u"On this computer"_s, u"Cloud"_s}));

    // No local Thinker is installed, so this pick starts its download and leaves the stored choice
    // on the cloud.
    vm.pick(0);
    auto fetch = fetchOf(u"local-thinker"_s);
    EXPECT_EQ(vm.shownMode(), 0) << "the control shows the download's mode at once";
    EXPECT_TRUE(vm.showsDownloadRow());
    EXPECT_EQ(vm.offeredPackId(), u"local-thinker"_s);

    // Cancelled at the downloads object, not through the view model, which has to notice by
    // itself.
    downloads->cancel(u"local-thinker"_s);
    ASSERT_TRUE(spinUntil([&] { return !vm.showsDownloadRow(); }));
    // The selection never left the cloud pack, so the control falls back to it once the download
    // is gone.
    EXPECT_EQ(vm.shownMode(), 1);
    EXPECT_TRUE(vm.summary().endsWith(QString::fromLatin1(kSuggestion)));

    vm.pick(0);
    fetchOf(u"local-thinker"_s)->end(std::make_exception_ptr(PackDownloadError::damaged(u"model.bin"_s)));
    // Waits on the mode, because after a failure the row stays visible and would not tell when the
    // failure has arrived.
    ASSERT_TRUE(spinUntil([&] { return vm.shownMode() == 1; }));
    EXPECT_TRUE(vm.showsDownloadRow()) << "a failure stays on screen with its retry";

    vm.pick(0);
    EXPECT_EQ(vm.shownMode(), 0);
    fetchOf(u"local-thinker"_s)->end();
    // Installed by the hook: the row gives way and picking now selects it.
    ASSERT_TRUE(spinUntil([&] { return !vm.showsDownloadRow(); }));
    // A finished download does not switch the Thinker: the cloud pack is still the selected one.
    EXPECT_EQ(vm.shownMode(), 1);
    vm.pick(0);
    ASSERT_TRUE(spinUntil([&] { return model->selection().llm == u"local-thinker"_s; }));
    EXPECT_EQ(vm.shownMode(), 0);
    // One fetch was cancelled, one failed and one completed. The last pick selects the installed
    // pack and fetches nothing.
    EXPECT_EQ(fetcher->calls.size(), 3);
}

TEST_F(SettingsAnswersTest, PickingTheCloudSwitchesTheThinkerAndLocksTheControlMeanwhile)
{
    storeSelection(Selection{u"fake-llm"_s, u"fake-stt"_s, u"fake-tts"_s});
    // The engine name leads the factory to cloudLlm, the fake that this test can hold. The pack is
    // installed before the start so that the model already knows it.
    installPack(u"cloud"_s, ModelKind::Llm, u"KOLU Cloud"_s, u"anthropic"_s);
    startReady();
    AnswersSectionModel vm;
    wire(vm);
    ASSERT_EQ(vm.shownMode(), 0);

    // Must be set before the pick, or the load could finish before the locked control is seen.
    cloudLlm->hold = true;
    vm.pick(1);
    ASSERT_TRUE(spinUntil([&] { return !vm.canPick(); }));
    EXPECT_EQ(vm.shownMode(), 1) << "the model stores the new choice before it loads";
    cloudLlm->gate.release();
    ASSERT_TRUE(spinUntil([&] { return vm.canPick(); }));
    EXPECT_EQ(model->selection().llm, u"cloud"_s);
    // Starting up loaded the local Thinker, so the one load of the cloud engine comes from the
    // switch.
    EXPECT_EQ(cloudLlm->loadCount, 1);
    EXPECT_EQ(vm.summary(), QString::fromLatin1(kCloudDetail));
}

namespace {

class SettingsPaneTest : public SettingsFixture {
protected:
    // The pane only points at these objects, and the shell is the fixture's own, so its flags and
    // recorded calls outlast a single pane.
    void wire(SettingsPaneModel &pane)
    {
        pane.setModel(model.get());
        pane.setAccount(account.get());
        pane.setShell(&settingsShell);
    }
};

} // namespace

TEST_F(SettingsPaneTest, LoginSwitchEndsShowingWhatTheShellReports)
{
    struct Case {
        const char *name;
        bool itemOn;
        bool turnTo;
        bool refuse;
        bool staysOff;
        bool shows;
        bool error;
        int calls;
    };
    // The refused rows keep the old state and show an error. In the row that is held back the
    // shell reports success but leaves the item off, so the switch returns to off without an
    // error. Asking for the state it already has makes no call.
    const Case cases[] = {
        {"turned on", false, true, false, false, true, false, 1},
        {"turned off", true, false, false, false, false, false, 1},
        {"turning on refused", false, true, true, false, false, true, 1},
        {"turning off refused", true, false, true, false, true, true, 1},
        {"turned on but held back", false, true, false, true, false, false, 1},
        {"already on", true, true, false, false, true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The shell is shared by all rows, so its record and flags are set anew for each.
        settingsShell.calls.clear();
        // Written straight to the field, with no signal, so it has to happen before the pane is
        // made and reads it.
        settingsShell.loginItem = c.itemOn;
        settingsShell.refuse = c.refuse;
        settingsShell.staysOff = c.staysOff;
        SettingsPaneModel pane;
        wire(pane);
        EXPECT_EQ(pane.launchAtLogin(), c.itemOn) << "read when the pane is made";

        pane.setLaunchAtLogin(c.turnTo);
        // The switch shows what the shell holds after the request, not what was asked for.
        EXPECT_EQ(pane.launchAtLogin(), c.shows);
        EXPECT_EQ(pane.loginError(), c.error ? SettingsPaneModel::refusedLoginItem : QString());
        EXPECT_EQ(settingsShell.calls.size(), c.calls);
    }
}

TEST_F(SettingsPaneTest, ASuccessfulChangeClearsTheRefusal)
{
    SettingsPaneModel pane;
    wire(pane);
    settingsShell.refuse = true;
    pane.setLaunchAtLogin(true);
    ASSERT_FALSE(pane.loginError().isEmpty());
    // The system's reason is kept beside the plain sentence.
    EXPECT_EQ(pane.loginErrorReason(), settingsShell.loginItemProblem);
    EXPECT_FALSE(pane.loginErrorReason().isEmpty());

    // Turning it back to what it is asks nothing and keeps the sentence.
    pane.setLaunchAtLogin(false);
    // The refused request left the item off, so asking for off matches the current state: the
    // shell is not called and the error has no reason to go.
    EXPECT_FALSE(pane.loginError().isEmpty());

    settingsShell.refuse = false;
    pane.setLaunchAtLogin(true);
    EXPECT_TRUE(pane.launchAtLogin());
    EXPECT_EQ(pane.loginError(), QString());
    EXPECT_EQ(pane.loginErrorReason(), QString());
    // Two requests to turn on, the refused one and the successful one, and none for turning off.
    EXPECT_EQ(settingsShell.calls, (QStringList{u"setLaunchAtLogin(true)"_s, u"setLaunchAtLogin(true)"_s}));
}

TEST_F(SettingsPaneTest, AccountRowFollowsTheAccountAndSignsOutThroughTheShell)
{
    SettingsPaneModel pane;
    wire(pane);
    // Before sign-in the row says so and leads to the sign-in.
    EXPECT_EQ(pane.accountLabel(), u"Not signed in"_s);
    EXPECT_FALSE(pane.accountSignedIn());
    EXPECT_EQ(pane.accountEmail(), QString());
    // The pane does not sign in by itself; it asks the shell to open the setup.
    pane.signIn();
    EXPECT_EQ(settingsShell.calls, QStringList{u"showSetup"_s});
    // Cleared so that the last check sees only the sign-out call.
    settingsShell.calls.clear();

    EmitCount changes(&pane, &SettingsPaneModel::accountViewChanged);
    // This is the fixture's sign-in, which changes the account itself, unlike the pane's signIn()
    // above.
    signIn();
    EXPECT_GT(changes.count(), 0);
    EXPECT_TRUE(pane.accountSignedIn());
    EXPECT_EQ(pane.accountLabel(), u"Ada L"_s);
    EXPECT_EQ(pane.accountEmail(), u"ada@example.org"_s);

    pane.signOut();
    // The pane passes the request on. This shell only records it, so the account is not signed out
    // here.
    EXPECT_EQ(settingsShell.calls, QStringList{u"signOut"_s});
}

TEST_F(SettingsPaneTest, ComingOnScreenRescansTheInstalledPacks)
{
    SettingsPaneModel pane;
    wire(pane);
    // Added behind the model's back, without the rescan that installPack does, so the catalog must
    // not know the pack yet.
    installed.packs << ModelPack(fakeManifest(ModelKind::Stt, u"added-while-closed"_s));
    ASSERT_FALSE(model->catalog().pack(u"added-while-closed"_s));
    pane.refreshCatalog();
    EXPECT_TRUE(model->catalog().pack(u"added-while-closed"_s));
}

namespace {

class SettingsUpdatesFooterTest : public SettingsFixture {};

} // namespace

TEST_F(SettingsUpdatesFooterTest, FollowsTheLastCheckAndTheMinuteTicks)
{
    const QDateTime checked(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    // The clock below captures this by reference, so assigning to it moves the footer's time.
    QDateTime now = checked;
    UpdatesFooterModel footer;
    footer.setClock([&] { return now; });
    footer.setUpdates(updates.get());
    // One tick a minute, in milliseconds. The test calls tick() itself and does not wait for the
    // timer.
    EXPECT_EQ(footer.timer().interval(), 60'000);
    EXPECT_TRUE(footer.timer().isActive());
    EXPECT_EQ(footer.text(), u"Not checked yet"_s);

    // A change of the backend shows at once, relative to the latest tick.
    updater->lastCheck = checked;
    // Setting the field alone tells nobody; this call announces the change to the footer.
    updater->changed();
    EXPECT_EQ(footer.text(), u"Last checked just now"_s);

    now = checked.addSecs(30);
    footer.tick();
    // 30 seconds is less than a full minute, so the text stays at just now.
    EXPECT_EQ(footer.text(), u"Last checked just now"_s);
    // Already two minutes on, but the text is still worked out from the time of the last tick.
    now = checked.addSecs(120);
    // Nothing moves between ticks.
    EXPECT_EQ(footer.text(), u"Last checked just now"_s);
    footer.tick();
    // 120 seconds make 2 full minutes, and the 180 below make 3.
    EXPECT_EQ(footer.text(), u"Last checked 2 minutes ago"_s);
    now = checked.addSecs(180);
    footer.tick();
    EXPECT_EQ(footer.text(), u"Last checked 3 minutes ago"_s);
}

TEST_F(SettingsUpdatesFooterTest, ABuildWithoutUpdaterSaysSo)
{
    // Built without a backend. It is declared before the footer so that it outlives the footer
    // that points at it.
    AppUpdates none(nullptr, {});
    UpdatesFooterModel footer;
    footer.setUpdates(&none);
    EXPECT_EQ(footer.text(), u"Updates are not available in this build"_s);
}
