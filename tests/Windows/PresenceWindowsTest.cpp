/*
 * Tests the summon panel and the stage window against a running X server: where they land, who
 * holds the keyboard, which window a click reaches and what they draw. The tests change a window,
 * turn the Qt event loop with spinUntil() until the wanted state arrives, and then compare Qt's
 * view with what XServer reports. Typed keys and clicks enter through XServer and are counted by
 * InputCounter filters on the windows that may receive them. A check that something did not happen
 * comes after barrier(), or after proof that the input arrived elsewhere, because an event still
 * on its way would go unnoticed.
 */
#include "App/PanelWindow.h"
#include "App/SummonPanel.h"
#include "App/StageWindow.h"

#include "KOLUKit/Presence.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QRasterWindow>
#include <QScreen>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

#include "XServer.h"
#include "RequireXDisplay.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using namespace kolu;
using kolu::testing::XServer;
using namespace std::chrono_literals;

namespace {

// Spins the event loop until `done` holds or `timeout` passes; the limit only
// ends a hung test, far above what a loaded machine needs.
bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = 1min)
{
    const QDeadlineTimer deadline(timeout);
    // The condition is tested before the deadline, so one that already holds succeeds at once, and
    // one met by the last round of events still counts.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside a running loop deleteLater() would wait for ever.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // processEvents() returns as soon as the queue is empty, so without this pause the loop
        // would keep a processor core busy.
        QThread::msleep(2);
    }
    return true;
}

constexpr unsigned long keysymEscape = XServer::keysymEscape;
constexpr unsigned long keysymA = XServer::keysymA;

// Counts the mouse presses and key presses that reach a window.
class InputCounter : public QObject {
public:
    explicit InputCounter(QWindow *window)
    {
        // The filter sees events before the window does. Qt drops it when this object is
        // destroyed, so a counter may go before its window.
        window->installEventFilter(this);
    }
    int presses = 0;
    int keys = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        else if (event->type() == QEvent::KeyPress)
            ++keys;
        // False lets the event travel on, so counting does not change how the window responds.
        return false;
    }
};

// An ordinary application window: the one in front before the panel shows,
// or what lies beneath the stage.
class PlainWindow : public QRasterWindow {
public:
    explicit PlainWindow(const QRect &frame)
    {
        setGeometry(frame);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0x3a, 0x6e, 0xa5));
    }
};

// Stands in for the panel's content until the real one comes: a disc the
// size of the orb on nothing.
class DiscItem : public QQuickPaintedItem {
public:
    void paint(QPainter *painter) override
    {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xff, 0x9f, 0x1c));
        // The smallest of the three keeps the disc inside the item, however small the item gets.
        // In a 440x240 item it is at most 240 across, which leaves the corners unpainted.
        const qreal d = std::min({width(), height(), PresenceLayout::orbDiameter(false)});
        painter->drawEllipse(QRectF(0, 0, d, d).translated(boundingRect().center() - QPointF(d / 2, d / 2)));
    }
};

class PresenceWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        KOLU_REQUIRE_X_DISPLAY();
        // A fatal failure in SetUp() keeps the test body from running, so the tests use `x` and
        // `screen` without checking them again.
        ASSERT_TRUE(x.ready()) << "no X server with the XTEST extension";
        screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
    }

    // Every event the server sent before a window shown now is handled
    // once that window is exposed: the server keeps the order of events.
    static void barrier()
    {
        // One pixel, and unwilling to take focus, so that waiting does not disturb the keyboard
        // state the caller is about to check. The ASSERT below leaves only barrier() itself; the
        // calling test records the failure and carries on.
        PlainWindow sentinel(QRect(0, 0, 1, 1));
        sentinel.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        sentinel.show();
        ASSERT_TRUE(spinUntil([&] { return sentinel.isExposed(); }));
        sentinel.hide();
    }

    // Shows an ordinary window and gives it the keyboard.
    std::unique_ptr<PlainWindow> frontApplication()
    {
        auto window = std::make_unique<PlainWindow>(QRect(100, 100, 400, 300));
        window->show();
        window->requestActivate();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The window is returned even if it never got the focus.
        EXPECT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == window.get(); }))
            << "the stand-in application never got the keyboard";
        return window;
    }

    static bool exposed(QWindow &window)
    {
        return spinUntil([&] { return window.isExposed(); });
    }

    // Saves a picture for a person to look at when KOLU_WINDOW_SHOTS names a folder.
    static void keepPicture(const QImage &image, const QString &name)
    {
        const QString folder = qEnvironmentVariable("KOLU_WINDOW_SHOTS");
        if (!folder.isEmpty())
            image.save(QDir(folder).filePath(name));
    }

    XServer x;
    QScreen *screen = nullptr;
};

QRectF layoutFrame(const QSize &size, const QScreen *screen, bool staged)
{
    // Uses the available area, which leaves out space reserved by docks or taskbars; the stage is
    // checked against the full screen geometry instead.
    return PresenceLayout::panelFrame(QSizeF(size), QRectF(screen->availableGeometry()), staged);
}

TEST_F(PresenceWindows, ThePanelSitsWhereTheLayoutPutsItAtTheSizeItWasGiven)
{
    struct Case {
        QSize size;
        bool staged;
    };
    // The odd size makes centring fall between pixels: (1920 - 361) / 2 = 779.5, so the expected
    // position has to be rounded as the window's is.
    for (const Case c : {Case{{440, 240}, false}, Case{{440, 240}, true}, Case{{361, 97}, false},
                         Case{{361, 97}, true}}) {
        SCOPED_TRACE(::testing::Message() << c.size.width() << "x" << c.size.height() << (c.staged ? " staged" : ""));
        SummonPanel panel;
        panel.setPlace([&](const QSizeF &size) { return layoutFrame(size.toSize(), screen, c.staged); });
        // The origin (7, 9) is deliberately not where the layout puts the panel: finding it at the
        // expected place shows that the placement function overrides the frame's position and
        // keeps only its size.
        panel.setFrame(QRect(QPoint(7, 9), c.size));
        panel.orderFront();
        ASSERT_TRUE(exposed(panel));

        const QRectF expected = layoutFrame(c.size, screen, c.staged);
        const QRect onScreen = x.frameOf(panel.winId());
        EXPECT_EQ(onScreen.size(), c.size);
        EXPECT_EQ(onScreen.topLeft(), QPoint(qRound(expected.x()), qRound(expected.y())));
        // On the 1920x1080 display: centred 36 above the bottom, or 24 from
        // the bottom-right corner.
        if (screen->availableGeometry() == QRect(0, 0, 1920, 1080)) {
            // The -1 is a filler that is never compared, since the unstaged case checks the centre
            // instead. QRect::bottom() is the last row inside, hence the + 1 below: a 240 high
            // panel starting at 804 has bottom() 1043, and its edge is at 1044 = 1080 - 36.
            const QPoint corner = c.staged ? QPoint(1920 - 24, 1080 - 24) : QPoint(-1, 1080 - 36);
            EXPECT_EQ(onScreen.bottom() + 1, corner.y());
            if (c.staged)
                EXPECT_EQ(onScreen.right() + 1, corner.x());
            else
                EXPECT_LE(std::abs(onScreen.center().x() * 2 + 1 - 1920), 1);
        }
    }
}

TEST_F(PresenceWindows, WithoutAPlacementTheFrameIsAppliedUnchanged)
{
    SummonPanel panel;
    // Holds before the window is shown or given a frame.
    EXPECT_EQ(panel.geometry(), QRect(QPoint(0, 0), SummonPanel::initialSize));

    panel.setFrame(QRect(333, 444, 300, 120));
    panel.orderFront();
    ASSERT_TRUE(exposed(panel));

    EXPECT_EQ(x.frameOf(panel.winId()), QRect(333, 444, 300, 120));
}

TEST_F(PresenceWindows, ThePanelFollowsItsContentsSizeAndIsPlacedAgain)
{
    SummonPanel panel;
    panel.setPlace([&](const QSizeF &size) { return layoutFrame(size.toSize(), screen, false); });
    auto *content = new DiscItem;
    panel.setContent(content);
    panel.orderFront();
    ASSERT_TRUE(exposed(panel));

    // Width and height change one after the other, so the panel may pass through an in-between
    // size. The wait below therefore asks for both at once.
    content->setImplicitWidth(148);
    content->setImplicitHeight(148);

    const QRectF expected = layoutFrame(QSize(148, 148), screen, false);
    ASSERT_TRUE(spinUntil([&] { return x.frameOf(panel.winId()).size() == QSize(148, 148); }))
        << "the panel kept the size " << panel.width() << "x" << panel.height();
    EXPECT_EQ(x.frameOf(panel.winId()).topLeft(), expected.topLeft().toPoint());
    // An item's actual size is separate from its implicit size: the implicit one drives the panel,
    // and the panel's size then comes back to the item.
    EXPECT_TRUE(spinUntil([&] { return content->size() == QSizeF(148, 148); }))
        << "the content does not fill the panel";
}

TEST_F(PresenceWindows, ShowingThePanelLeavesTheKeyboardWithTheApplicationInFront)
{
    const auto front = frontApplication();
    SummonPanel panel;
    // Installed before the panel is shown, so no early key press can slip past the count.
    const InputCounter input(&panel);

    panel.orderFront();
    ASSERT_TRUE(exposed(panel));
    // A focus change caused by showing the panel could still be queued; without this the checks
    // below might pass too early.
    barrier();

    EXPECT_EQ(QGuiApplication::focusWindow(), front.get());
    EXPECT_FALSE(panel.isActive());
    // A window manager keeps the keyboard away from a window that says so.
    EXPECT_EQ(x.inputHint(panel.winId()), std::optional<bool>(false));
    // What the user types still goes to the application in front.
    const InputCounter frontInput(front.get());
    x.type(keysymA);
    ASSERT_TRUE(spinUntil([&] { return frontInput.keys > 0; }));
    // The key has already been seen in the other window, so a zero here means it was not sent to
    // the panel, rather than that it has yet to arrive.
    EXPECT_EQ(input.keys, 0);
}

TEST_F(PresenceWindows, ThePanelTakesTheKeyboardWhenTypingStartsAndGivesItUpWhenHidden)
{
    const auto front = frontApplication();
    SummonPanel panel;
    const InputCounter input(&panel);
    panel.orderFront();
    ASSERT_TRUE(exposed(panel));

    panel.makeKey();

    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == &panel; }))
        << "the panel never got the keyboard";
    EXPECT_EQ(x.inputHint(panel.winId()), std::optional<bool>(true));
    // The counts run on through this test: 1, 2 and 3 stand for one more key after each change of
    // state.
    x.type(keysymA);
    EXPECT_TRUE(spinUntil([&] { return input.keys == 1; })) << "a typed key did not reach the panel";
    // Letting clicks through, as it does while the pointer is away from the
    // orb, leaves the keyboard's keys with it, also across a flag change.
    panel.setIgnoresMouseEvents(true);
    x.type(keysymA);
    EXPECT_TRUE(spinUntil([&] { return input.keys == 2; })) << "a key typed while clicks pass through was lost";
    panel.makeKey();
    x.type(keysymA);
    EXPECT_TRUE(spinUntil([&] { return input.keys == 3; })) << "a key typed after taking the keyboard again was lost";
    panel.setIgnoresMouseEvents(false);

    panel.orderOut();
    // The test hands the keyboard back itself, so the next showing starts with another window in
    // focus.
    front->requestActivate();
    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == front.get(); }));
    panel.orderFront();
    ASSERT_TRUE(exposed(panel));
    barrier();

    // The earlier makeKey() must not outlive hiding: the panel comes back as a window that
    // declines the keyboard.
    EXPECT_FALSE(panel.acceptsKeyboard());
    EXPECT_EQ(QGuiApplication::focusWindow(), front.get()) << "shown again, the panel took the keyboard";
}

TEST_F(PresenceWindows, EscapeInThePanelCallsItsCancelOnce)
{
    const auto front = frontApplication();
    SummonPanel panel;
    int escapes = 0;
    panel.setOnEscape([&] { ++escapes; });
    panel.orderFront();
    ASSERT_TRUE(exposed(panel));
    panel.makeKey();
    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == &panel; }));

    x.type(keysymEscape);

    ASSERT_TRUE(spinUntil([&] { return escapes > 0; })) << "Escape did not reach the panel";
    // The wait above ends at the first call; this gives a second one the chance to arrive before
    // the exact count.
    barrier();
    EXPECT_EQ(escapes, 1);
}

TEST_F(PresenceWindows, EscapeWithoutACancelOrTakenByTheContentDoesNothing)
{
    SummonPanel bare;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers directly and returns when handling is over, so this test needs neither
    // a shown window nor a wait.
    QCoreApplication::sendEvent(&bare, &escape); // must not crash

    // An item with the keyboard that takes Escape itself keeps it from the panel.
    class TakesEscape : public QQuickItem {
    protected:
        void keyPressEvent(QKeyEvent *event) override { event->setAccepted(event->key() == Qt::Key_Escape); }
    };
    SummonPanel panel;
    int escapes = 0;
    panel.setOnEscape([&] { ++escapes; });
    auto *content = new TakesEscape;
    panel.setContent(content);
    // The window passes key events to its active focus item. Without this the content would not be
    // offered Escape, and the test would not exercise the case it is about.
    content->forceActiveFocus();
    QKeyEvent taken(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &taken);
    EXPECT_EQ(escapes, 0);

    // Another key is not a cancel.
    panel.setContent(nullptr);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &other);
    EXPECT_EQ(escapes, 0);
    // The same callback now fires, which shows that the zeros above came from the taken or
    // different key and not from a callback that was never connected.
    QKeyEvent free(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &free);
    EXPECT_EQ(escapes, 1);
}

// A real click through the X server, at a place where the window is on top:
// the click reaches it, or passes to the window beneath.
TEST_F(PresenceWindows, ClicksGoThroughTheStageAndThroughAPanelThatIgnoresTheMouse)
{
    struct Case {
        const char *name;
        bool stage;
        bool panelIgnores;
        bool reachesWindow;
    };
    // The third case is the counterpart: it shows that the chosen point does hit the panel when
    // the panel takes the mouse.
    for (const Case c : {Case{"stage", true, false, false}, Case{"panel ignoring the mouse", false, true, false},
                         Case{"panel taking the mouse", false, false, true}}) {
        SCOPED_TRACE(c.name);
        // Spans x 600 to 1299 and y 700 to 999, so the click at (960, 850) lies within this window
        // as well as within the panel or the stage above it.
        PlainWindow beneath(QRect(600, 700, 700, 300));
        beneath.setFlags(Qt::FramelessWindowHint);
        beneath.show();
        ASSERT_TRUE(exposed(beneath));
        const InputCounter beneathInput(&beneath);

        std::unique_ptr<PanelWindow> window;
        if (c.stage) {
            auto stage = std::make_unique<StageWindow>();
            stage->place(screen);
            window = std::move(stage);
        } else {
            auto panel = std::make_unique<SummonPanel>();
            panel->setFrame(QRect(740, 780, 440, 240));
            panel->setIgnoresMouseEvents(c.panelIgnores);
            window = std::move(panel);
        }
        const InputCounter windowInput(window.get());
        window->orderFront();
        ASSERT_TRUE(exposed(*window));
        EXPECT_TRUE(window->geometry().contains(QPoint(960, 850)));

        // An input shape with no rectangles is what lets clicks through, so the count must be zero
        // exactly when the window is not meant to be reached.
        EXPECT_EQ(x.inputShapeRectangles(window->winId()) == 0, !c.reachesWindow);
        x.click(QPoint(960, 850));

        // Waits for a press in either window, so a click that lands in the wrong one fails at the
        // counts below instead of running into the time limit.
        ASSERT_TRUE(spinUntil([&] { return beneathInput.presses + windowInput.presses > 0; }))
            << "the click reached neither window";
        barrier();
        EXPECT_EQ(windowInput.presses, c.reachesWindow ? 1 : 0);
        EXPECT_EQ(beneathInput.presses, c.reachesWindow ? 0 : 1);
        EXPECT_NE(QGuiApplication::focusWindow(), window.get());
    }
}

// The controller lets the panel take the mouse only over the orb and the
// controls, switching while the panel is shown; the panel may grow before
// or after it takes the mouse again.
TEST_F(PresenceWindows, ThePanelTakesClicksOnAllOfItselfAfterIgnoringThemAndGrowing)
{
    // Both orders are tried because an input region set for the old size would leave the added
    // part deaf to clicks.
    for (const bool growFirst : {true, false}) {
        SCOPED_TRACE(growFirst ? "grown, then taking the mouse" : "taking the mouse, then grown");
        SummonPanel panel;
        const InputCounter input(&panel);
        panel.setFrame(QRect(740, 780, 200, 100));
        panel.setIgnoresMouseEvents(true);
        panel.orderFront();
        ASSERT_TRUE(exposed(panel));
        const auto grow = [&] {
            panel.setFrame(QRect(740, 780, 440, 240));
            return spinUntil([&] { return panel.size() == QSize(440, 240); });
        };

        if (growFirst) {
            ASSERT_TRUE(grow());
        }
        panel.setIgnoresMouseEvents(false);
        if (!growFirst) {
            ASSERT_TRUE(grow());
        }
        // Here the barrier comes before the click, so that the new size and input region are in
        // force when the server picks the window under the pointer.
        barrier();
        // Outside the first frame, which ends at x 939 and y 879, and inside the grown one, which
        // ends at x 1179 and y 1019. Only the added part can receive this click.
        x.click(QPoint(1100, 1000));

        EXPECT_TRUE(spinUntil([&] { return input.presses == 1; }))
            << "the grown part of the panel lets clicks through";
    }
}

TEST_F(PresenceWindows, TheStageCoversTheWholeScreenAndNeverTakesTheKeyboard)
{
    const auto front = frontApplication();
    StageWindow stage;
    EXPECT_EQ(stage.geometry(), QRect(QPoint(0, 0), StageWindow::initialSize));
    EXPECT_TRUE(stage.ignoresMouseEvents());

    stage.place(screen);
    stage.orderFront();
    ASSERT_TRUE(exposed(stage));
    // Asks for the focus outright, a stronger test than merely showing the stage: the application
    // in front must keep the keyboard even so.
    stage.requestActivate();
    barrier();

    EXPECT_EQ(x.frameOf(stage.winId()), screen->geometry());
    EXPECT_EQ(x.inputHint(stage.winId()), std::optional<bool>(false));
    EXPECT_EQ(QGuiApplication::focusWindow(), front.get());
}

TEST_F(PresenceWindows, TheStageShowsBelowThePanel)
{
    SummonPanel panel;
    const InputCounter panelInput(&panel);
    panel.setFrame(QRect(740, 780, 440, 240));
    // The panel goes up first on purpose. A window shown later would normally land on top, so the
    // result depends on orderFrontBelow() keeping the stage under it.
    panel.orderFront();
    ASSERT_TRUE(exposed(panel));

    StageWindow stage;
    stage.place(screen);
    // Let the stage take clicks here, so the click tells which is on top.
    stage.setIgnoresMouseEvents(false);
    const InputCounter stageInput(&stage);
    stage.orderFrontBelow(&panel);
    ASSERT_TRUE(exposed(stage));
    barrier();
    x.click(QPoint(960, 900));

    ASSERT_TRUE(spinUntil([&] { return panelInput.presses + stageInput.presses > 0; }));
    EXPECT_EQ(panelInput.presses, 1) << "the stage covers the panel";
    EXPECT_EQ(stageInput.presses, 0);
}

// The windows draw nothing of their own: what is not content stays clear.
TEST_F(PresenceWindows, ThePanelAndTheStageDrawOnlyTheirContentOnAClearBackground)
{
    SummonPanel panel;
    panel.setFrame(QRect(740, 800, 440, 240));
    auto *disc = new DiscItem;
    panel.setContent(disc);
    panel.orderFront();
    ASSERT_TRUE(exposed(panel));

    StageWindow stage;
    stage.place(screen);
    stage.orderFrontBelow(&panel);
    ASSERT_TRUE(exposed(stage));

    // The content fills the panel; the orb sits in the middle, the corners stay clear.
    ASSERT_TRUE(spinUntil([&] { return disc->size() == QSizeF(440, 240); }));
    disc->update();
    QImage panelImage;
    // Grabs again until the centre pixel is fully opaque, since the disc may not be painted in the
    // first picture.
    ASSERT_TRUE(spinUntil([&] {
        panelImage = panel.grabWindow();
        return !panelImage.isNull() && qAlpha(panelImage.pixel(panelImage.width() / 2, panelImage.height() / 2)) == 255;
    })) << "the panel's content was never drawn";
    const QImage stageImage = stage.grabWindow();
    keepPicture(panelImage, QStringLiteral("panel.png"));
    keepPicture(stageImage, QStringLiteral("stage.png"));
    keepPicture(screen->grabWindow(0).toImage(), QStringLiteral("screen.png"));

    // Grabbed images are in device pixels: at a ratio of 2 the 440x240 panel gives an 880x480
    // picture.
    const qreal scale = panelImage.devicePixelRatio();
    EXPECT_EQ(panelImage.size(), (QSizeF(440, 240) * scale).toSize());
    // Sampled slightly in from the corner. The centred disc is at most 240 wide in a panel of 440,
    // so it cannot reach here.
    EXPECT_EQ(qAlpha(panelImage.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(panelImage.pixel(panelImage.width() - 3, panelImage.height() - 3)), 0);
    ASSERT_FALSE(stageImage.isNull());
    EXPECT_EQ(stageImage.size(), screen->geometry().size() * scale);
    // Samples a grid with a step of 37 pixels instead of reading the whole image: 52 x 30 = 1560
    // points on a 1920x1080 screen.
    int drawn = 0;
    for (int yy = 0; yy < stageImage.height(); yy += 37)
        for (int xx = 0; xx < stageImage.width(); xx += 37)
            drawn += qAlpha(stageImage.pixel(xx, yy)) != 0;
    EXPECT_EQ(drawn, 0) << "the empty stage is not clear";
}

TEST_F(PresenceWindows, NewContentReplacesAndDeletesTheOld)
{
    StageWindow stage;
    // QPointer turns null when its object is destroyed, which lets the test watch the deletion
    // without touching freed memory.
    QPointer<QQuickItem> first = new QQuickItem;
    stage.setContent(first);
    auto *second = new QQuickItem;

    stage.setContent(second);
    // The deletion may be deferred, and spinUntil() delivers deferred deletions, so the old item
    // is given time to go.
    ASSERT_TRUE(spinUntil([&] { return first.isNull(); })) << "the old content was kept";
    EXPECT_EQ(stage.content(), second);
    EXPECT_EQ(second->parentItem(), stage.contentItem());
    EXPECT_EQ(second->size(), QSizeF(StageWindow::initialSize));

    stage.place(screen);
    // Read straight after place() with no wait: the content must be resized within that call, even
    // though the stage has not been shown.
    EXPECT_EQ(second->size(), QSizeF(screen->geometry().size())) << "the content does not follow the stage";
    // Null is a valid argument and leaves the stage empty. `second` must not be used after this,
    // as replaced content is deleted.
    stage.setContent(nullptr);
    EXPECT_EQ(stage.content(), nullptr);
}

} // namespace
