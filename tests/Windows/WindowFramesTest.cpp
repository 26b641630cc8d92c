/*
 * Checks how a window's position is kept and restored, in two layers. The table test calls the
 * static `WindowFrames::place` with made-up screens, so its results are plain arithmetic and
 * involve no window. The `WindowFramesOnScreen` tests put real windows on an X display: each is
 * handed to `keep` under a name while still hidden, then shown through `bringToFront`, and its
 * geometry is read back once the window is exposed.
 */
#include "App/WindowFrames.h"

#include "TestAsync.h"
#include "RequireXDisplay.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

using Saved = WindowFrames::Saved;
using Area = WindowFrames::Area;

// A title bar of 24 and borders of 1 around a client at `client`.
Saved decorated(const QString &screen, const QRect &client)
{
    // A client at (2000, 100) of 800x600 gives a frame at (1999, 76) of 802x625.
    return Saved{screen, client.marginsAdded(QMargins(1, 24, 1, 1)), client};
}

} // namespace

// Expected rectangles are client areas, but it is the frame that has to fit the screen. With no
// saved frame the margins are unknown and count as zero: (1000 - 640) / 2 = 180. With saved
// margins the 665-high frame is centred instead: (1000 - 665) / 2 rounds down to 167, and adding
// the title bar of 24 gives 191.
TEST(WindowFrames, PlacesTheSavedFrameInsideItsScreenOrCentresIt)
{
    const Area left{u"DP-1"_s, QRect(0, 0, 1920, 1000)};
    const Area right{u"DP-2"_s, QRect(1920, 0, 1280, 1024)};
    const QList<Area> screens{left, right};
    const QSize history(960, 640);
    const QSize historyMinimum(720, 480);
    const QSize unbounded(16777215, 16777215);
    const struct {
        const char *what;
        std::optional<Saved> saved;
        QSize size, minimum, maximum;
        QRect expected;
    } cases[] = {
        {"nothing saved: centred on the primary screen", std::nullopt, history, historyMinimum, unbounded,
         QRect(480, 180, 960, 640)},
        {"saved on a screen that is there: the same frame", decorated(u"DP-2"_s, QRect(2000, 100, 800, 600)),
         history, historyMinimum, unbounded, QRect(2000, 100, 800, 600)},
        {"bottom beyond the screen: moved up until the frame's bottom is on it",
         decorated(u"DP-1"_s, QRect(100, 400, 960, 640)), history, historyMinimum, unbounded,
         QRect(100, 1000 - 1 - 640, 960, 640)},
        {"title bar above the screen: moved down until the title bar is on it",
         decorated(u"DP-1"_s, QRect(100, 5, 960, 640)), history, historyMinimum, unbounded,
         QRect(100, 24, 960, 640)},
        {"taller than the screen: shrunk to it, not below the minimum",
         decorated(u"DP-1"_s, QRect(0, 100, 960, 1400)), history, historyMinimum, unbounded,
         QRect(1, 24, 960, 1000 - 25)},
        {"saved on a screen that is gone: centred on the primary screen",
         decorated(u"HDMI-9"_s, QRect(4000, 900, 960, 640)), history, historyMinimum, unbounded,
         QRect(480, 191, 960, 640)},
        {"a window of fixed size keeps its own size", decorated(u"DP-1"_s, QRect(50, 60, 900, 900)),
         QSize(560, 620), QSize(560, 620), QSize(560, 620), QRect(50, 60, 560, 620)},
    };
    for (const auto &c : cases) {
        const QRect placed = WindowFrames::place(c.saved, c.size, c.minimum, c.maximum, screens, left);
        EXPECT_EQ(placed, c.expected) << c.what;
        // A saved screen that is not in the list falls to `left`, the primary passed to `place`.
        const Area &on = c.saved && c.saved->screen == right.screen ? right : left;
        const QMargins margins = c.saved ? QMargins(1, 24, 1, 1) : QMargins();
        EXPECT_TRUE(on.available.contains(placed.marginsAdded(margins))) << c.what;
    }
}

namespace {

class WindowFramesOnScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        KOLU_REQUIRE_X_DISPLAY();
        ASSERT_TRUE(folder.isValid());
        // Nothing here creates `state/KOLU`, so the file can only appear if `WindowFrames` makes
        // the directories too.
        file = folder.filePath(u"state/KOLU/window-frames.ini"_s);
    }

    // A window as the router makes one: not yet shown, of its own size.
    static std::unique_ptr<QWindow> window(QSize size = QSize(640, 420))
    {
        auto made = std::make_unique<QWindow>();
        made->resize(size);
        made->setMinimumSize(QSize(320, 240));
        return made;
    }

    // Returns void because `ASSERT_TRUE` can only be used in such a function.
    static void showAndWait(QWindow &window)
    {
        bringToFront(&window);
        ASSERT_TRUE(spinUntil([&] { return window.isExposed(); }));
    }

    static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Each test gets its own fixture and folder, so no saved frame carries over from one test to
    // another.
    QTemporaryDir folder;
    QString file;
};

} // namespace

TEST_F(WindowFramesOnScreen, AMovedWindowReopensInTheSameFrameForTheNextProcess)
{
    // Differs from the default 640x420 in size, so a window that merely kept its own size would
    // not match.
    const QRect moved(area().left() + 90, area().top() + 70, 700, 460);
    {
        WindowFrames frames(file);
        auto history = window();
        frames.keep(history.get(), u"history"_s);
        showAndWait(*history);
        history->setGeometry(moved);
        // The window system applies a move asynchronously; closing earlier could save the old
        // geometry.
        ASSERT_TRUE(spinUntil([&] { return history->geometry() == moved; }));
        history->close();
    }
    ASSERT_TRUE(QFile::exists(file));

    // What the next run does: a new reader of the same file.
    WindowFrames frames(file);
    ASSERT_TRUE(frames.saved(u"history"_s).has_value());
    auto history = window();
    frames.keep(history.get(), u"history"_s);
    // Checked before showing, since `keep` itself must place the window, and again afterwards in
    // case showing moved it.
    EXPECT_EQ(history->geometry(), moved);
    showAndWait(*history);
    EXPECT_EQ(history->geometry(), moved);
    // Another name has a frame of its own: none yet, so it is centred.
    auto settings = window(QSize(560, 620));
    frames.keep(settings.get(), u"settings"_s);
    // Integer centring can be one pixel off: 620 in a height of 1001 starts at 190, with its
    // centre at 499 against 500.
    EXPECT_LE((settings->geometry().center() - area().center()).manhattanLength(), 1);
}

TEST_F(WindowFramesOnScreen, AFrameOfAScreenThatIsGoneOrUnreadableOpensCentredAndWhollyOnScreen)
{
    const struct {
        const char *what;
        QByteArray text;
    } files[] = {
        {"a screen that is gone", "[KOLU.replay]\nscreen=NOT-THERE-7\nframe=\"5000,-900,900,640\"\n"
                                  "client=\"5000,-900,900,640\"\n"},
        {"numbers that are no frame", "[KOLU.replay]\nscreen=x\nframe=\"a,b,c\"\nclient=\"1,2,-5,0\"\n"},
    };
    for (const auto &f : files) {
        QTemporaryDir here;
        const QString path = here.filePath(u"window-frames.ini"_s);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(f.text);
        // Closing flushes the buffered text, so the reader below finds the whole file.
        out.close();

        WindowFrames frames(path);
        auto replay = window(QSize(900, 640));
        frames.keep(replay.get(), u"replay"_s);
        showAndWait(*replay);
        EXPECT_TRUE(area().contains(replay->frameGeometry())) << f.what;
        EXPECT_LE((replay->geometry().center() - area().center()).manhattanLength(), 2) << f.what;
    }
}

TEST_F(WindowFramesOnScreen, AMinimisedWindowAskedForAgainIsShown)
{
    WindowFrames frames(file);
    auto talkKey = window();
    frames.keep(talkKey.get(), u"talk-key"_s);
    showAndWait(*talkKey);
    talkKey->showMinimized();
    ASSERT_TRUE(talkKey->windowStates() & Qt::WindowMinimized);

    bringToFront(talkKey.get());
    // No events are processed in between, so `bringToFront` has to clear the minimised state
    // before it returns; only exposure is waited for.
    EXPECT_FALSE(talkKey->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(talkKey->isVisible());
    EXPECT_TRUE(spinUntil([&] { return talkKey->isExposed(); }));
}
