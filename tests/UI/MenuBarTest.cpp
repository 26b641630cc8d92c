/*
 * Checks the tray menu, the drawn glyph icons and the tray icon against a real AppModel, with
 * fakes standing in for engines, audio, sign-in and updates. The fixture builds model, account and
 * update state over a temporary directory, and each menu test passes them to a MenuBarContent or
 * MenuBarItem with routes that bump counters. A test then changes the phase, the account or the
 * updater and reads the same live menu or tray again, so it is the update path that gets checked,
 * not just the first build. The glyph tests need no model: they render images and measure pixels.
 * The turn test builds its own model, because it needs engines that warm up and answer.
 */
#include "UI/MenuBar/MenuBarContent.h"
#include "UI/MenuBar/MenuBarItem.h"
#include "UI/MenuBar/MenuGlyphImage.h"

#include "KOLUKit/Account.h"
#include "KOLUKit/AppModel.h"
#include "KOLUKit/AppUpdates.h"
#include "KOLUKit/Branding.h"
#include "KOLUKit/Orb.h"
#include "Keychain/InMemoryTokenStore.h"

#include "FakeEngines.h"
#include "LogCapture.h"
#include "TestAsync.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSet>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <memory>

using namespace kolu;
using namespace kolu::testing;

namespace {

const QString kSeparator = QStringLiteral("---");
const QString kTagline = QStringLiteral("Ask anything out loud. KOLU answers and draws what it explains.");
const QString kTalkHint = QStringLiteral("Hold fn or Right Ctrl to talk");

// An updater whose readiness the test sets; counts the checks asked of it.
class FakeUpdater : public SoftwareUpdater {
public:
    bool canCheck = false;
    int checks = 0;
    // Empty until setOnChange fills it, which is why setCanCheck tests it before the call.
    std::function<void()> callback;

    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }
    std::function<void()> onChange() const override { return callback; }
    void setOnChange(std::function<void()> c) override { callback = std::move(c); }
    void checkForUpdates() override { ++checks; }

    // The flag changes before the callback runs, so a listener that asks canCheckForUpdates from
    // inside the callback already gets the new value.
    void setCanCheck(bool value)
    {
        canCheck = value;
        if (callback)
            callback();
    }
};

// How often each route ran.
struct RouteCalls {
    int summon = 0;
    int setup = 0;
    int history = 0;
    int settings = 0;
    int about = 0;
    int quit = 0;
};

// The visible entries of a menu, separators as "---".
QStringList visibleLines(const QMenu &menu)
{
    QStringList lines;
    for (const QAction *action : menu.actions()) {
        if (action->isVisible())
            lines << (action->isSeparator() ? kSeparator : action->text());
    }
    return lines;
}

// Returns the first visible match, or null when the entry is missing or merely hidden; the tests
// use null to mean "not shown". The text must match exactly, dots included.
QAction *visibleAction(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->isVisible() && action->text() == text)
            return action;
    }
    return nullptr;
}

// A model that never warms up (the test sets its phase), an account over an
// in-memory token store and the update state over a fake updater.
class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both settings files below live in this directory, so nothing else is built if it could
        // not be created.
        ASSERT_TRUE(dir.isValid());
        // The engine factory and the catalogue are empty and start() is not called, so the phase
        // moves only through setPhase. The clock is fixed at noon UTC to keep the date out of the
        // results.
        model = std::make_unique<AppModel>(
            EngineFactory{}, std::make_shared<FakeAudioOutput>(), std::make_shared<FakeVoiceInput>(),
            Preferences(std::make_shared<QSettings>(dir.filePath(QStringLiteral("KOLU.conf")), QSettings::IniFormat)),
            HardwareProfile{QStringLiteral("Test CPU"), 16, false}, [] { return ModelCatalog{}; },
            [] { return QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC); });
        // The browser step is a coroutine that returns a canned callback URL at once, so signing
        // in needs neither network nor user. The address in it is percent-encoded: %40 stands for
        // the at sign.
        account = std::make_unique<Account>(
            std::make_shared<InMemoryTokenStore>(), Preferences(dir.filePath(QStringLiteral("account.ini"))),
            [](QUrl) -> QCoro::Task<QUrl> {
                co_return QUrl(QStringLiteral("kolu://auth?token=tok-1&email=ada%40example.org&name=Ada"));
            },
            [](QString) -> QCoro::Task<> { co_return; });
        // The fixture keeps its own pointer to this updater, so a test can flip readiness and read
        // the check count behind the back of AppUpdates.
        updates = std::make_unique<AppUpdates>(updater, QVariantMap{});
    }

    MenuBarContent::Routes allRoutes()
    {
        // Routes is filled by position, so the order here has to match its fields: summon, setup,
        // history, settings, about, quit. The lambdas hold this, so the menu must not outlive the
        // fixture.
        return {[this] { ++calls.summon; }, [this] { ++calls.setup; },    [this] { ++calls.history; },
                [this] { ++calls.settings; }, [this] { ++calls.about; }, [this] { ++calls.quit; }};
    }

    // Runs the coroutine to its end before returning. A failed ASSERT here leaves only this
    // helper; the calling test carries on with the failure recorded.
    void signIn()
    {
        runSync(account->signIn());
        ASSERT_TRUE(account->isSignedIn());
    }

    // Declared first and so destroyed last: the model and the account are gone before the
    // directory with their settings files is removed.
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<Account> account;
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    std::unique_ptr<AppUpdates> updates;
    RouteCalls calls;
};

} // namespace

TEST_F(MenuBarTest, MenuLinesFollowThePhase)
{
    struct Case {
        AppModel::Phase phase;
        QStringList middle; // between the first separator and "Sign In..."
    };
    // Two pairs of phases share their wording. Failed shows the same line as noModels, and its
    // reason, "The disk is full.", must not appear in the menu; idle reads like warmingUp.
    const Case cases[] = {
        {AppModel::Phase::ready(), {kTalkHint}},
        {AppModel::Phase::noModels(), {QStringLiteral("KOLU could not start")}},
        {AppModel::Phase::warmingUp(), {QStringLiteral("Getting ready")}},
        {AppModel::Phase::failed(QStringLiteral("The disk is full.")), {QStringLiteral("KOLU could not start")}},
        {AppModel::Phase::idle(), {QStringLiteral("Getting ready")}},
    };
    // One menu for all cases: each row is reached by a phase change.
    MenuBarContent content(*model, account.get(), updates.get(), allRoutes());
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.phase.kind));
        model->setPhase(c.phase);
        // The whole list is spelled out for a signed-out account with every route set, so a stray,
        // missing or misplaced line fails the comparison, not just a wrong status line.
        const QStringList expected = QStringList{QStringLiteral("KOLU"), kTagline, kSeparator} + c.middle
                                     + QStringList{QStringLiteral("Sign In..."),
                                                   kSeparator,
                                                   QStringLiteral("History..."),
                                                   QStringLiteral("Settings..."),
                                                   QStringLiteral("Setup..."),
                                                   kSeparator,
                                                   QStringLiteral("About KOLU"),
                                                   QStringLiteral("Check for Updates..."),
                                                   QStringLiteral("Quit KOLU")};
        EXPECT_EQ(visibleLines(*content.menu()), expected);
        // The lines that only inform are inactive.
        for (const QString &line : QStringList{QStringLiteral("KOLU"), kTagline} + c.middle) {
            QAction *action = visibleAction(*content.menu(), line);
            ASSERT_NE(action, nullptr) << line.toStdString();
            EXPECT_FALSE(action->isEnabled()) << line.toStdString();
        }
    }
    EXPECT_TRUE(visibleAction(*content.menu(), QStringLiteral("KOLU"))->font().bold());
}

// The hint does not promise a key that cannot be heard.
TEST_F(MenuBarTest, TalkHintFollowsHowTheKeysAreHeard)
{
    MenuBarContent content(*model, account.get(), updates.get(), allRoutes());
    model->setPhase(AppModel::Phase::ready());
    // Granted comes last to show that the full hint returns after the other two have replaced it.
    const struct {
        KeyAccess access;
        QString hint;
    } cases[] = {
        {KeyAccess::X11Only, QStringLiteral("Hold Right Ctrl to talk")},
        {KeyAccess::Denied, QStringLiteral("The talk key is not heard here: use Ask KOLU to type")},
        {KeyAccess::Granted, kTalkHint},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.access));
        model->setInputMonitoring(c.access);
        const QStringList lines = visibleLines(*content.menu());
        ASSERT_GT(lines.size(), 3);
        EXPECT_EQ(lines[3], c.hint);
    }
}

TEST_F(MenuBarTest, SixthItemSignsInUntilSignedInThenSummonsAfterTheMenuCloses)
{
    MenuBarContent content(*model, account.get(), updates.get(), allRoutes());
    QMenu &menu = *content.menu();
    ASSERT_EQ(visibleAction(menu, QStringLiteral("Ask KOLU")), nullptr);
    QAction *signInAction = visibleAction(menu, QStringLiteral("Sign In..."));
    ASSERT_NE(signInAction, nullptr);
    // Index 4 is the place right after the status line; the Ask entry must later take over the
    // very same place.
    EXPECT_EQ(visibleLines(menu).indexOf(QStringLiteral("Sign In...")), 4);
    // The entry leads to the setup route instead of starting the account's own sign-in, hence one
    // setup call and an account that is still signed out.
    signInAction->trigger();
    EXPECT_EQ(calls.setup, 1);

    // The menu is not rebuilt by the test: the existing content has to notice the account change
    // and swap the entries itself.
    signIn();
    EXPECT_EQ(visibleAction(menu, QStringLiteral("Sign In...")), nullptr);
    QAction *ask = visibleAction(menu, QStringLiteral("Ask KOLU"));
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(visibleLines(menu).indexOf(QStringLiteral("Ask KOLU")), 4);
    // The phase was never set to ready here, so being signed in is enough to enable the entry.
    EXPECT_TRUE(ask->isEnabled());
    ask->trigger();
    EXPECT_EQ(calls.summon, 0) << "the panel must not come up inside the menu's action";
    // The summon is queued, not run inside trigger(), so the counter stays 0 until the event loop
    // turns once and then reads 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.summon, 1);
    // Still 1 from the earlier click: asking must not open setup as well.
    EXPECT_EQ(calls.setup, 1);

    account->signOut();
    EXPECT_EQ(visibleAction(menu, QStringLiteral("Ask KOLU")), nullptr);
    EXPECT_NE(visibleAction(menu, QStringLiteral("Sign In...")), nullptr);
}

TEST_F(MenuBarTest, CommandsRunTheirRoutesAtOnceAndCarryTheirShortcuts)
{
    MenuBarContent content(*model, account.get(), updates.get(), allRoutes());
    QMenu &menu = *content.menu();
    struct Case {
        const char *text;
        // A pointer to member lets each row name the counter its command should raise;
        // calls.*c.counter then reads that field.
        int RouteCalls::*counter;
        QKeySequence shortcut;
    };
    const Case cases[] = {
        {"History...", &RouteCalls::history, {}},
        {"Settings...", &RouteCalls::settings, QKeySequence(QStringLiteral("Ctrl+,"))},
        {"Setup...", &RouteCalls::setup, {}},
        {"About KOLU", &RouteCalls::about, {}},
        {"Quit KOLU", &RouteCalls::quit, QKeySequence(QStringLiteral("Ctrl+Q"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QAction *action = visibleAction(menu, QString::fromLatin1(c.text));
        ASSERT_NE(action, nullptr);
        // Rows with {} expect an empty key sequence, so a shortcut added to one of those entries
        // by accident fails too.
        EXPECT_EQ(action->shortcut(), c.shortcut);
        const int before = calls.*c.counter;
        // No events are processed before the counter is read, so unlike the summon these routes
        // must run inside trigger(). Quit only counts here, which keeps the test process alive.
        action->trigger();
        EXPECT_EQ(calls.*c.counter, before + 1);
    }
}

TEST_F(MenuBarTest, CheckForUpdatesIsEnabledOnlyWhileTheUpdaterCanCheck)
{
    {
        // A null update state is allowed: the entry stays visible but disabled. The inner scope
        // destroys this menu before the next one is built.
        MenuBarContent content(*model, account.get(), nullptr, allRoutes());
        QAction *check = visibleAction(*content.menu(), QStringLiteral("Check for Updates..."));
        ASSERT_NE(check, nullptr) << "shown even without an updater";
        EXPECT_FALSE(check->isEnabled());
    }

    MenuBarContent content(*model, account.get(), updates.get(), allRoutes());
    QAction *check = visibleAction(*content.menu(), QStringLiteral("Check for Updates..."));
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isEnabled());
    // A disabled action ignores trigger(), so the updater must see no request.
    check->trigger();
    EXPECT_EQ(updater->checks, 0);

    // The change reaches the menu through the updater's callback, and the same QAction is enabled
    // in place, so the pointer taken above stays usable.
    updater->setCanCheck(true);
    EXPECT_TRUE(check->isEnabled());
    check->trigger();
    EXPECT_EQ(updater->checks, 1);

    updater->setCanCheck(false);
    EXPECT_FALSE(check->isEnabled());
}

TEST_F(MenuBarTest, EntriesWithoutARouteAreLeftOutWithoutDoubledSeparators)
{
    // The inner lambda's reference is bound to the counter passed in, not to the parameter, so it
    // stays valid after count returns, for as long as the fixture lives.
    const auto count = [](int &n) { return [&n] { ++n; }; };
    // Routes with only the named entries.
    const auto only = [](std::function<void(MenuBarContent::Routes &)> fill) {
        MenuBarContent::Routes routes;
        if (fill)
            fill(routes);
        return routes;
    };
    struct Case {
        const char *what;
        MenuBarContent::Routes routes;
        bool signedIn;
        QStringList afterStatus; // everything after "Getting ready"
    };
    // These two entries remain even with no routes at all, so they end the expected list of every
    // row.
    const QStringList tail{QStringLiteral("Check for Updates..."), QStringLiteral("Quit KOLU")};
    // An entry shows only if its route is set and the account state fits. With setup alone, a
    // signed-out user gets both "Sign In..." and "Setup...", since both use that route; after
    // signing in only "Setup..." is left. A group that ends up empty must take its separator with
    // it, so no row contains two in a row.
    const Case cases[] = {
        {"no routes, signed out", {}, false, QStringList{kSeparator} + tail},
        {"no routes, signed in", {}, true, QStringList{kSeparator} + tail},
        {"summon only, signed out",
         only([&](auto &r) { r.summon = count(calls.summon); }),
         false,
         QStringList{kSeparator} + tail},
        {"summon only, signed in",
         only([&](auto &r) { r.summon = count(calls.summon); }),
         true,
         QStringList{QStringLiteral("Ask KOLU"), kSeparator} + tail},
        {"setup only, signed out",
         only([&](auto &r) { r.showSetup = count(calls.setup); }),
         false,
         QStringList{QStringLiteral("Sign In..."), kSeparator, QStringLiteral("Setup..."), kSeparator} + tail},
        {"setup only, signed in",
         only([&](auto &r) { r.showSetup = count(calls.setup); }),
         true,
         QStringList{kSeparator, QStringLiteral("Setup..."), kSeparator} + tail},
        {"settings and about",
         only([&](auto &r) {
             r.showSettings = count(calls.settings);
             r.showAbout = count(calls.about);
         }),
         false,
         QStringList{kSeparator, QStringLiteral("Settings..."), kSeparator, QStringLiteral("About KOLU")} + tail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The account is shared by all rows, so it is switched only when its state differs from
        // what the row wants.
        if (c.signedIn && !account->isSignedIn())
            signIn();
        if (!c.signedIn && account->isSignedIn())
            account->signOut();
        // Built after the account is in its state, so these rows check the first layout of a new
        // menu; updates to a living menu are covered by the sign-in test above.
        MenuBarContent content(*model, account.get(), updates.get(), c.routes);
        const QStringList head{QStringLiteral("KOLU"), kTagline, kSeparator, QStringLiteral("Getting ready")};
        EXPECT_EQ(visibleLines(*content.menu()), head + c.afterStatus);
    }
}

TEST(MenuGlyphImage, EachModeIsDrawnOnceAndThenReused)
{
    // Cache keys in the order of allPresenceModes, so the index in the second round finds the key
    // from the first.
    QList<qint64> first;
    for (PresenceMode mode : allPresenceModes)
        first << MenuGlyphImage::icon(mode).cacheKey();
    // Going round the modes again hands back the very same icons.
    for (size_t i = 0; i < allPresenceModes.size(); ++i) {
        const QIcon again = MenuGlyphImage::icon(allPresenceModes[i]);
        // Copies of a QIcon share one cache key, while a newly built icon gets another, so equal
        // keys prove that nothing was drawn again.
        EXPECT_EQ(again.cacheKey(), first[qsizetype(i)]) << i;
        EXPECT_FALSE(again.isNull());
        QList<int> widths;
        for (const QSize &size : again.availableSizes())
            widths << size.width();
        for (int pixels : MenuGlyphImage::sizes)
            EXPECT_TRUE(widths.contains(pixels)) << "mode " << i << " lacks " << pixels << " px";
    }
    // The set drops duplicates, so its size equals the number of modes only if no two modes share
    // an icon.
    EXPECT_EQ(QSet<qint64>(first.begin(), first.end()).size(), qsizetype(allPresenceModes.size()));
}

TEST(MenuGlyphImage, EveryModeDrawsLightInkWithADarkRimAndLooksItsOwn)
{
    QList<QImage> large;
    for (PresenceMode mode : allPresenceModes) {
        for (int pixels : MenuGlyphImage::sizes) {
            SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << ", " << pixels << " px");
            const QImage image = MenuGlyphImage::render(mode, pixels);
            // Stops here on a wrong size, because the loops below would read pixels outside the
            // image.
            ASSERT_EQ(image.size(), QSize(pixels, pixels));
            int light = 0;
            int dark = 0;
            for (int y = 0; y < pixels; ++y) {
                for (int x = 0; x < pixels; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // Both limits are on a scale of 0 to 255. Faint antialiased edge pixels fail
                    // the alpha limit and count as neither light nor dark.
                    if (c.alpha() >= 200 && c.lightness() >= 200)
                        ++light;
                    if (c.alpha() >= 150 && c.lightness() <= 60)
                        ++dark;
                }
            }
            // The required amounts grow with the side length: a 20 px image needs more than 20
            // light and more than 10 dark pixels.
            EXPECT_GT(light, pixels) << "light strokes";
            EXPECT_GT(dark, pixels / 2) << "dark rim";
            // The box's corners stay empty: the glyph is round.
            EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
            EXPECT_EQ(image.pixelColor(pixels - 1, pixels - 1).alpha(), 0);
        }
        large << MenuGlyphImage::render(mode, 64);
    }
    // Starting j at i + 1 compares each pair once and never an image with itself.
    for (qsizetype i = 0; i < large.size(); ++i) {
        for (qsizetype j = i + 1; j < large.size(); ++j)
            EXPECT_NE(large[i], large[j]) << "modes " << i << " and " << j << " look alike";
    }
}

TEST(MenuGlyphImage, RingsTiltCounterClockwiseWithYGrowingUpward)
{
    // The listening glyph's outer ring is a slightly flattened oval whose long
    // axis points up and to the right; mirrored, it would point down-right.
    constexpr int pixels = 180;
    // Pixels per glyph unit. For a glyph 18 units wide, 180 pixels give a scale of 10.
    constexpr double scale = pixels / MenuGlyph::size;
    const MenuGlyph glyph(PresenceMode::Listening);
    // With a tilt near zero the two angles tested below would fall on almost the same spot, and a
    // mirrored drawing could not be told from a correct one.
    ASSERT_GT(glyph.rings.at(0).tilt, 0.3);
    const QImage image = MenuGlyphImage::render(PresenceMode::Listening, pixels);
    const double reach = glyph.rings[0].radius + 0.5; // inside the stroke at the long axis
    // Turns an angle around the centre into a pixel. The glyph's y grows upward but image rows
    // grow downward, hence size - y. For size 18, scale 10, reach 6 and a quarter turn, y is 15
    // and the row is (18 - 15) * 10 = 30, in the upper half.
    const auto alphaAt = [&](double angle) {
        const double x = MenuGlyph::size / 2 + reach * std::cos(angle);
        const double y = MenuGlyph::size / 2 + reach * std::sin(angle);
        return image.pixelColor(int(x * scale), int((MenuGlyph::size - y) * scale)).alpha();
    };
    EXPECT_EQ(alphaAt(glyph.rings[0].tilt), 255);
    // At the mirrored angle the flattened oval passes closer to the centre, so the same reach
    // lands outside its stroke on empty ground.
    EXPECT_EQ(alphaAt(-glyph.rings[0].tilt), 0);
}

TEST(MenuGlyphImage, AGapErasesTheRingsAroundTheCore)
{
    constexpr int pixels = 180; // large, so the halo is thin next to the margins
    constexpr double scale = pixels / MenuGlyph::size;
    constexpr double margin = 0.45; // points: half a core or wave stroke plus the halo
    int checkedModes = 0;
    for (PresenceMode mode : allPresenceModes) {
        const MenuGlyph glyph(mode);
        if (glyph.gap <= 0)
            continue;
        ++checkedModes;
        SCOPED_TRACE(::testing::Message() << "mode " << int(mode));
        // Inside the gap, away from the core and the waves, only the rings
        // could have drawn anything.
        const auto ringOnly = [&](double d) {
            if (d <= glyph.coreRadius + margin || d >= glyph.gap - margin)
                return false;
            for (int i = 0; i < glyph.waves; ++i) {
                if (std::abs(d - (glyph.coreRadius + 2 + 2.6 * i)) <= 0.5 + margin)
                    return false;
            }
            return true;
        };
        // Without the gap the rings would cross that region.
        int crossings = 0;
        for (const MenuGlyph::Ring &ring : glyph.rings) {
            // Walks each ring in half-degree steps. The tilt is left out because turning an oval
            // around the centre does not change how far its points are from it.
            for (int k = 0; k < 720; ++k) {
                const double t = k * std::numbers::pi / 360;
                if (ringOnly(std::hypot(ring.radius * std::cos(t), ring.radius * ring.squash * std::sin(t))))
                    ++crossings;
            }
        }
        // If no ring crossed the region, finding it empty would say nothing about the gap.
        ASSERT_GT(crossings, 0);

        const QImage image = MenuGlyphImage::render(mode, pixels);
        int checked = 0;
        for (int y = 0; y < pixels; ++y) {
            for (int x = 0; x < pixels; ++x) {
                // Adding 0.5 measures from the middle of the pixel; 9 is the glyph's centre. The
                // downward rows need no flip here, as the distance is the same either way.
                const double d = std::hypot((x + 0.5) / scale - 9, (y + 0.5) / scale - 9);
                if (!ringOnly(d))
                    continue;
                ++checked;
                // ASSERT, so a gap that is not erased reports its first inked pixel instead of
                // thousands.
                ASSERT_EQ(image.pixelColor(x, y).alpha(), 0) << "ink at " << x << ", " << y;
            }
        }
        EXPECT_GT(checked, 0);
        // Outside the gap the rings are still there.
        int outside = 0;
        for (int y = 0; y < pixels; ++y) {
            for (int x = 0; x < pixels; ++x) {
                const double d = std::hypot((x + 0.5) / scale - 9, (y + 0.5) / scale - 9);
                // The extra unit keeps clear of the gap's edge, and only fully opaque pixels
                // count. This catches a drawing that passes the check above by erasing the rings
                // altogether.
                if (d > glyph.gap + 1 && image.pixelColor(x, y).alpha() == 255)
                    ++outside;
            }
        }
        EXPECT_GT(outside, pixels);
    }
    // Fails if every mode was skipped for having no gap, which would otherwise pass without
    // testing anything.
    EXPECT_GT(checkedModes, 0);
}

TEST_F(MenuBarTest, TrayIconFollowsPhaseAndPipelineStateButNotLiveListening)
{
    MenuBarItem item(*model, account.get(), updates.get(), allRoutes());
    QSystemTrayIcon &tray = item.trayIcon();
    EXPECT_EQ(tray.contextMenu(), item.content().menu());
    // The fixture's model has not been given a phase yet, and that initial state already shows the
    // Thinking glyph.
    EXPECT_EQ(tray.icon().cacheKey(), MenuGlyphImage::icon(PresenceMode::Thinking).cacheKey());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("KOLU is getting ready"));

    model->setPhase(AppModel::Phase::ready());
    model->setLiveListening(true);
    // Confirms that the model itself reports Listening, so the Idle icon expected next is the
    // tray's own choice and not a flag that failed to take effect.
    ASSERT_EQ(model->presenceMode(), PresenceMode::Listening);
    EXPECT_EQ(tray.icon().cacheKey(), MenuGlyphImage::icon(PresenceMode::Idle).cacheKey());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("KOLU: hold fn or Right Ctrl to talk"));

    model->setPhase(AppModel::Phase::noModels());
    EXPECT_EQ(tray.icon().cacheKey(), MenuGlyphImage::icon(PresenceMode::Resting).cacheKey());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("KOLU needs setup"));
    // The menu and the tooltip word the same phase differently.
    EXPECT_NE(visibleAction(*item.content().menu(), QStringLiteral("KOLU could not start")), nullptr);
}

TEST(MenuBarItem, TrayIconFollowsThePipelineThroughATurn)
{
    // A model warmed up over fake engines whose answer plays out at once.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Shared by the Preferences that store the selection and those given to the model, so the
    // model finds the chosen packs when it starts.
    auto settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("KOLU.conf")), QSettings::IniFormat);
    auto llm = std::make_shared<FakeLanguageModel>();
    auto stt = std::make_shared<FakeSpeechToText>();
    auto tts = std::make_shared<FakeTextToSpeech>();
    EngineFactory factory;
    // Each factory entry hands out the same instance the test holds, so the script set on llm and
    // its counters belong to the engine the model really uses.
    factory.llm.insert(QStringLiteral("fake"), [llm](const ModelPack &) { return llm; });
    factory.stt.insert(QStringLiteral("fake"), [stt](const ModelPack &) { return stt; });
    factory.tts.insert(QStringLiteral("fake"), [tts](const ModelPack &) { return tts; });
    ModelCatalog catalog;
    for (ModelKind kind : {ModelKind::Llm, ModelKind::Stt, ModelKind::Tts})
        catalog.packs << ModelPack(fakeManifest(kind));
    Preferences(settings).setSelection(
        Selection{QStringLiteral("fake-llm"), QStringLiteral("fake-stt"), QStringLiteral("fake-tts")});
    llm->answers = {ScriptedAnswer{{QStringLiteral("Because it is.")}, 0, nullptr, 0}};
    AppModel model(
        factory, std::make_shared<FakeAudioOutput>(), std::make_shared<FakeVoiceInput>(), Preferences(settings),
        HardwareProfile{QStringLiteral("Test CPU"), 64, false}, [catalog] { return catalog; },
        [] { return QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC); });
    runSync(model.start());
    ASSERT_EQ(model.phase(), AppModel::Phase::ready());

    // Account, updates and routes may all be absent; the icon and the tooltip depend on the model
    // alone.
    MenuBarItem item(model, nullptr, nullptr, {});
    QSystemTrayIcon &tray = item.trayIcon();
    // Connected after the item, so this sees what the item made of each state.
    QSet<PipelineState> seen;
    // Slots on one thread run in the order they were connected, and the checks sit inside the slot
    // because short-lived states would be gone by the time the wait below looks.
    QObject::connect(&model, &AppModel::stateChanged, &model, [&] {
        const PipelineState state = model.state();
        seen << state;
        EXPECT_EQ(tray.icon().cacheKey(),
                  MenuGlyphImage::icon(presenceMode(AppPhase::Ready, state)).cacheKey())
            << int(state);
        EXPECT_EQ(tray.toolTip(), BrandingCopy::tooltip(AppPhase::Ready, state)) << int(state);
    });
    model.ask(QStringLiteral("Why?"));
    // Idle alone would not do, as it also holds before the turn starts; the turn must exist and
    // have stopped streaming as well.
    ASSERT_TRUE(spinUntil([&] {
        const auto &turns = model.pipeline()->turns();
        return turns.size() == 1 && !turns.last().isStreaming() && model.state() == PipelineState::Idle;
    }));
    // Either working state is enough; the test does not insist on seeing both.
    EXPECT_TRUE(seen.contains(PipelineState::Thinking) || seen.contains(PipelineState::Speaking));
    EXPECT_TRUE(seen.contains(PipelineState::Idle));
    EXPECT_EQ(tray.icon().cacheKey(), MenuGlyphImage::icon(PresenceMode::Idle).cacheKey());
    // Waits until each request's stream has finished or been cancelled, so none is still running
    // when the local objects are destroyed.
    EXPECT_TRUE(spinUntil([&] { return llm->cancelledStreams + llm->finishedStreams >= llm->requests.size(); }));
}

TEST_F(MenuBarTest, APlainClickOnTheTrayIconOpensTheMenu)
{
    MenuBarItem item(*model, account.get(), updates.get(), allRoutes());
    QMenu *menu = item.content().menu();
    ASSERT_FALSE(menu->isVisible());
    // The signal is emitted by hand, so the test works without a real tray. Context must be
    // ignored, or the menu would be opened twice.
    emit item.trayIcon().activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(menu->isVisible()) << "the tray shows the context menu by itself";
    emit item.trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(menu->isVisible());
    // The popup is closed before the item that holds it goes out of scope.
    menu->close();
}

TEST_F(MenuBarTest, WithoutATrayShowDoesNothingAndSaysSoOnce)
{
    // The expectations below hold only where no tray exists, so elsewhere the test is skipped, not
    // failed.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a tray";
    // Starts before the item is built, so a message logged during construction would count towards
    // the single entry allowed.
    LogCapture log;
    MenuBarItem item(*model, account.get(), updates.get(), allRoutes());
    item.show();
    // The second call is the point: it must stay as harmless as the first and add no further log
    // entry.
    item.show();
    EXPECT_FALSE(item.trayIcon().isVisible());
    EXPECT_EQ(log.in(QStringLiteral("kolu.tray")).size(), 1);
}
