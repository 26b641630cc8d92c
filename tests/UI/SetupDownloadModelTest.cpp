/*
 * Checks the view model behind the speech download page without any QML: which packs it lists, the
 * sentence and sizes it shows, and how it sums up several downloads at once. Each test wires a
 * SpeechDownloadModel to a download manager and the application model, then acts through the view
 * model or directly on the manager. The test itself reports progress on the fake fetches and ends
 * them. A finished pack goes through the fixture's install hook into the catalog, and that is how
 * it drops off the list. State changes from fetches arrive through the event loop, so they are
 * awaited with spinUntil.
 */
#include "UI/Setup/SpeechDownloadModel.h"

#include "Models/PackDownloadError.h"

#include "SetupFixture.h"

#include "Text/FileSize.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

class SetupDownloadModelTest : public SetupFixture {
protected:
    // Uses the fixture's manager unless a test brings its own catalog. The view model gets plain
    // pointers, so such a manager is declared before the view model and is destroyed after it.
    void wire(SpeechDownloadModel &vm, ModelDownloads *manager = nullptr)
    {
        vm.setDownloads(manager ? manager : downloads.get());
        vm.setModel(model.get());
    }
    static QStringList ids(const QList<DownloadablePack> &packs)
    {
        QStringList out;
        for (const auto &p : packs)
            out << p.id;
        return out;
    }
    // Builds the whole expected sentence, with the size as its one variable part. It formats that
    // size with fileSizeText, so the tests check which bytes are counted and not how they are
    // written.
    static QString header(qint64 bytes)
    {
        return u"KOLU listens and speaks on your computer, so nothing you say is sent anywhere to be heard. "
               u"Download its Listener and Speaker once, "_s
               + fileSizeText(bytes) + u"."_s;
    }
};

} // namespace

TEST_F(SetupDownloadModelTest, OffersTheMissingSpeechPacksAndTheThinkerLast)
{
    const QString listener = u"fake-stt"_s;
    const QString speaker = u"fake-tts"_s;
    const QString thinker = u"local-thinker"_s;
    // Each row gives the installed packs and the two settings, then the expected outcome. The
    // header counts the speech packs alone: with the Thinker ticked the list grows to three packs,
    // but the header stays at 40'000'000 + 25'000'000 = 65'000'000 bytes. A tick also outlasts the
    // option, so an installed Thinker that was ticked before remains in the list.
    const struct Case {
        const char *what;
        bool preview;
        QStringList installedIds;
        bool alsoLocal;
        QStringList fetch;
        qint64 headerBytes;
        bool thinkerOffered;
    } cases[] = {
        {"nothing installed", false, {}, false, {listener, speaker}, kListenerBytes + kSpeakerBytes, true},
        {"Thinker ticked", false, {}, true, {listener, speaker, thinker}, kListenerBytes + kSpeakerBytes, true},
        {"Listener installed", false, {listener}, false, {speaker}, kSpeakerBytes, true},
        {"both installed", false, {listener, speaker}, false, {}, 0, true},
        {"Thinker installed", false, {thinker}, false, {listener, speaker}, kListenerBytes + kSpeakerBytes, false},
        {"Thinker installed and ticked before", false, {thinker}, true, {listener, speaker, thinker},
         kListenerBytes + kSpeakerBytes, false},
        {"preview offers everything", true, {listener, speaker, thinker}, false, {listener, speaker},
         kListenerBytes + kSpeakerBytes, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from nothing, which also removes the Thinker that the fixture installs
        // by default.
        installed.packs.clear();
        // The kind is looked up in the download catalog by id, so an id used in the table has to
        // exist there.
        for (const QString &id : c.installedIds)
            installed.packs << ModelPack(fakeManifest(downloads->catalog().pack(id)->kind, id));
        // The application model reads the installed packs again here. Without this call it would
        // still work from the previous row's list.
        model->refreshCatalog();
        SpeechDownloadModel vm;
        wire(vm);
        vm.setPreview(c.preview);
        vm.setAlsoLocal(c.alsoLocal);
        EXPECT_EQ(ids(vm.fetchList()), c.fetch);
        EXPECT_EQ(vm.headerText(), header(c.headerBytes));
        EXPECT_EQ(vm.showsThinkerOption(), c.thinkerOffered);
        EXPECT_EQ(vm.thinkerLabel(),
                  u"Also download the Thinker ("_s + fileSizeText(kThinkerBytes) + u")"_s);
    }
}

TEST_F(SetupDownloadModelTest, WithoutAThinkerInTheCatalogThereIsNothingToTick)
{
    ModelDownloads speechOnly(DownloadCatalog{QUrl(u"https://packs.test/v1/"_s),
                                              {downloadable(u"fake-stt"_s, ModelKind::Stt, kListenerBytes)}},
                              dir.filePath(u"Models"_s), fetcher);
    SpeechDownloadModel vm;
    wire(vm, &speechOnly);
    // The tick is set although no Thinker exists, and it must not bring an unknown pack into the
    // list.
    vm.setAlsoLocal(true);
    EXPECT_FALSE(vm.showsThinkerOption());
    EXPECT_EQ(ids(vm.fetchList()), QStringList{u"fake-stt"_s});
}

TEST_F(SetupDownloadModelTest, DownloadsSideBySideWithOneBarAndAFailureLineEach)
{
    SpeechDownloadModel vm;
    wire(vm);
    vm.setAlsoLocal(true);
    EXPECT_FALSE(vm.running());
    EXPECT_FALSE(vm.failed());
    EXPECT_EQ(vm.primaryLabel(), u"Download"_s);

    vm.download();
    // Waiting for all three fetches before any of them ends proves that they run side by side and
    // not one after another.
    auto ears = fetchOf(u"fake-stt"_s);
    auto voice = fetchOf(u"fake-tts"_s);
    auto brain = fetchOf(u"local-thinker"_s);
    ASSERT_TRUE(ears && voice && brain);
    EXPECT_TRUE(vm.running());
    EXPECT_EQ(vm.progress(), 0.0);

    // A second press while they run starts nothing new.
    vm.download();
    EXPECT_EQ(fetcher->calls.size(), 3);

    // The Listener is half done and the Speaker has all its bytes but has not ended, so both still
    // count as running. The bar weighs packs by size: (20 + 25) of 2465 million bytes, about
    // 0.018, and not an average of the three shares.
    ears->report(kListenerBytes / 2);
    voice->report(kSpeakerBytes);
    ASSERT_TRUE(spinUntil([&] { return vm.progress() > 0; }));
    const qint64 total = kListenerBytes + kSpeakerBytes + kThinkerBytes;
    EXPECT_DOUBLE_EQ(vm.progress(), double(kListenerBytes / 2 + kSpeakerBytes) / double(total));
    EXPECT_EQ(vm.progressText(), fileSizeText(kListenerBytes / 2 + kSpeakerBytes) + u" of "_s
                                     + fileSizeText(total));

    // One fails while the others still run: its sentence shows beside Cancel.
    ears->end(std::make_exception_ptr(PackDownloadError::damaged(u"model.bin"_s)));
    ASSERT_TRUE(spinUntil([&] { return vm.failed(); }));
    EXPECT_TRUE(vm.running());
    EXPECT_EQ(vm.failures(), QStringList{u"A downloaded file was damaged. Please try again."_s});

    // The Speaker installs: it leaves the list; the Thinker still runs.
    voice->end();
    ASSERT_TRUE(spinUntil([&] { return ids(vm.fetchList()) == QStringList({u"fake-stt"_s, u"local-thinker"_s}); }));
    EXPECT_TRUE(vm.running());
    // After this nothing runs, and the earlier failure decides the button's label. The failed
    // Listener counts as zero bytes, so the bar stands at 2400 of 2440 million, about 0.984.
    brain->end();
    ASSERT_TRUE(spinUntil([&] { return !vm.running(); }));
    EXPECT_TRUE(vm.failed());
    EXPECT_EQ(vm.primaryLabel(), u"Try Again"_s);
    // The installed Thinker is still ticked: it counts as done in the bar.
    EXPECT_DOUBLE_EQ(vm.progress(), double(kThinkerBytes) / double(kListenerBytes + kThinkerBytes));

    // Try Again starts every pack of the list that does not run, the failed one included.
    const qsizetype before = fetcher->calls.size();
    vm.download();
    auto again = fetchOf(u"fake-stt"_s);
    ASSERT_TRUE(again);
    EXPECT_TRUE(vm.failures().isEmpty());
    EXPECT_EQ(fetcher->calls.size(), before + 2);
    EXPECT_EQ(vm.primaryLabel(), u"Download"_s);
}

TEST_F(SetupDownloadModelTest, CancelStopsEveryPackOfTheListAndShowsNoFailure)
{
    SpeechDownloadModel vm;
    wire(vm);
    vm.setAlsoLocal(true);
    vm.download();
    // Each fetch must be under way before the cancel, so that the test covers stopping running
    // downloads and not ones still waiting to start.
    for (const QString &id : {u"fake-stt"_s, u"fake-tts"_s, u"local-thinker"_s})
        ASSERT_TRUE(fetchOf(id));
    vm.cancel();
    ASSERT_TRUE(spinUntil([&] { return !vm.running(); }));
    EXPECT_FALSE(vm.failed());
    EXPECT_TRUE(vm.failures().isEmpty());
    // The manager's own state is checked too: a cancelled pack returns to idle and can be started
    // again, with no failure left on it.
    for (const QString &id : {u"fake-stt"_s, u"fake-tts"_s, u"local-thinker"_s})
        EXPECT_EQ(downloads->state(id), ModelDownloads::State::idle()) << id.toStdString();
}

TEST_F(SetupDownloadModelTest, AnEmptyListShowsTheBarAtZero)
{
    // Two packs are listed, but their sizes add up to 0. The share done would be 0 divided by 0,
    // which is not a number, so the bar has to give 0.0 for this case.
    ModelDownloads empty(DownloadCatalog{QUrl(u"https://packs.test/v1/"_s),
                                         {downloadable(u"fake-stt"_s, ModelKind::Stt, 0),
                                          downloadable(u"fake-tts"_s, ModelKind::Tts, 0)}},
                         dir.filePath(u"Models"_s), fetcher);
    SpeechDownloadModel vm;
    wire(vm, &empty);
    vm.download();
    ASSERT_TRUE(spinUntil([&] { return vm.running(); }));
    EXPECT_EQ(vm.progress(), 0.0);
    EXPECT_EQ(vm.headerText(), header(0));
    // The downloads are ended before the function returns, because the manager they belong to is a
    // local object.
    vm.cancel();
    ASSERT_TRUE(spinUntil([&] { return !vm.running(); }));
}

TEST_F(SetupDownloadModelTest, FollowsTheCatalogAndTheStatesWithoutBeingAsked)
{
    SpeechDownloadModel vm;
    wire(vm);
    // Counting starts after wire(), so the signals from wiring are left out and one installation
    // must give exactly one.
    EmitCount changes(&vm, &SpeechDownloadModel::viewChanged);
    install(ModelKind::Stt, u"fake-stt"_s);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(vm.headerText(), header(kSpeakerBytes));
    // Started on the manager, not through the view model. The next line looks without spinning, so
    // the view model must follow within the call.
    downloads->start(u"fake-tts"_s);
    EXPECT_TRUE(vm.running());
    // The same state again tells nobody.
    const int seen = changes.count();
    model->refreshCatalog();
    EXPECT_EQ(changes.count(), seen);
    downloads->cancel(u"fake-tts"_s);
    ASSERT_TRUE(spinUntil([&] { return !vm.running(); }));
}
