/*
 * Runs OrbView in a real Qt Quick window and checks what it paints, when its timer runs and what
 * it tells QML. The fixture replaces the clock, so engine time moves by 1/60 s a frame while the
 * timer runs in real time. A paint steps the engine, so tests of motion change a property, spin
 * until enough paints have happened and then read the engine. Timer state and texts are read
 * straight after a setter.
 */
#include "UI/Presence/OrbView.h"

#include "TestAsync.h"
#include "RequireXDisplay.h"

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using kolu::testing::spinUntil;

namespace {

class OrbViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KOLU_REQUIRE_X_DISPLAY();
        window = std::make_unique<QQuickWindow>();
        window->setColor(Qt::black);
        // Wider than high, so the 240-pixel square of the orb leaves a strip of 30 pixels on each
        // side, which the paint test samples at x = 25.
        window->resize(300, 240);
        view = new OrbView(window->contentItem());
        view->setSize(QSizeF(300, 240));
        // Each frame is one sixtieth of a second after the last, however fast the test runs.
        view->setClock([this] { return ++frames / 60.0; });
    }

    bool shown()
    {
        window->show();
        return spinUntil([&] { return window->isExposed() && view->paintCount() > 0; });
    }

    // Waits for `count` more frames that the view's own timer asked for.
    bool ticked(int count)
    {
        const int target = view->paintCount() + count;
        return spinUntil([&] { return view->paintCount() >= target; });
    }

    std::unique_ptr<QQuickWindow> window;
    OrbView *view = nullptr; // owned by the window's content item
    int frames = 0;
};

} // namespace

TEST_F(OrbViewTest, PaintsTheOrbOnAClearBackground)
{
    ASSERT_TRUE(shown());
    QImage image;
    // Grabbing anew on each pass covers an early grab that comes back null or without the orb.
    ASSERT_TRUE(spinUntil([&] {
        image = window->grabWindow();
        return !image.isNull() && qRed(image.pixel(image.width() / 2, image.height() / 2)) > 200;
    })) << "the orb was never drawn";
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_GE(centre.green(), 200);
    EXPECT_GE(centre.blue(), 190);
    // The window's black shows through wherever the orb draws nothing.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() - 3), QColor(Qt::black));
    // The orb fills the 240-high square in the middle: its sides stay black.
    EXPECT_EQ(image.pixelColor(25, image.height() / 2), QColor(Qt::black));
}

TEST_F(OrbViewTest, TicksAtTheModesRateOnlyWhileShownAndNeitherPausedNorStill)
{
    EXPECT_FALSE(view->isTicking()) << "a hidden window";
    ASSERT_TRUE(shown());
    EXPECT_TRUE(view->isTicking());
    EXPECT_EQ(view->tickInterval(), 33);
    // The timer alone keeps the frames coming.
    ASSERT_TRUE(ticked(3));

    view->setMode(int(PresenceMode::Listening));
    EXPECT_EQ(view->tickInterval(), 17);
    EXPECT_TRUE(view->isTicking());

    struct Case {
        const char *name;
        std::function<void(bool)> set;
    };
    // Each case sets one condition and clears it before the next, so each must stop the timer by
    // itself. Leaving the window clears just the visual parent; the content item still owns the
    // view as a QObject.
    const Case cases[] = {
        {"paused", [&](bool on) { view->setPaused(on); }},
        {"reduce motion", [&](bool on) { view->setReduceMotion(on); }},
        {"item hidden", [&](bool on) { view->setVisible(!on); }},
        {"window hidden", [&](bool on) { window->setVisible(!on); }},
        {"out of the window", [&](bool on) { view->setParentItem(on ? nullptr : window->contentItem()); }},
    };
    for (const Case &c : cases) {
        c.set(true);
        // Read with no event loop in between, so the setters must stop and start the timer at
        // once.
        EXPECT_FALSE(view->isTicking()) << c.name;
        c.set(false);
        EXPECT_TRUE(view->isTicking()) << c.name;
    }
    ASSERT_TRUE(ticked(3)) << "frames resume after the pause";
}

TEST_F(OrbViewTest, APausedViewStillStepsWhenItIsRedrawn)
{
    ASSERT_TRUE(shown());
    view->setPaused(true);
    const int painted = view->paintCount();
    const auto last = view->engine().lastTime();
    // The paused timer asks for no frames, so this update() plays the part of a redraw with
    // another cause.
    view->update();
    ASSERT_TRUE(spinUntil([&] { return view->paintCount() > painted; }));
    EXPECT_GT(view->engine().lastTime(), last);
}

TEST_F(OrbViewTest, ReduceMotionShowsTheModesLookAtOnce)
{
    ASSERT_TRUE(shown());
    view->setMode(int(PresenceMode::Thinking));
    view->setReduceMotion(true);
    const auto probes = view->engine().probes();
    // The engine takes over the look during a paint. With the timer stopped, this wait relies on a
    // repaint that the property changes themselves ask for.
    ASSERT_TRUE(spinUntil([&] { return view->engine().params() == OrbParameters::target(PresenceMode::Thinking); }));
    EXPECT_EQ(view->engine().probes(), probes);
}

TEST_F(OrbViewTest, TheLevelComesFromTheSourcesPropertyForTheMode)
{
    // A bare QObject will do, because the levels are found by property name; setProperty() adds
    // undeclared names as dynamic properties.
    QObject source;
    source.setProperty("micLevel", 0.9f);
    source.setProperty("outputLevel", 0.0f);
    view->setMode(int(PresenceMode::Speaking));
    view->setLevelSource(&source);
    ASSERT_TRUE(shown());
    ASSERT_TRUE(ticked(3));
    EXPECT_EQ(view->engine().level(), 0) << "speaking reads the output level";

    view->setMode(int(PresenceMode::Listening));
    ASSERT_TRUE(ticked(3));
    // Three frames at rate 22 bring the level to about 0.6, which is 0.9 times 1 - e^(-1.1).
    EXPECT_GT(view->engine().level(), 0.3);

    // A source that goes away counts as silence.
    const double loud = view->engine().level();
    view->setLevelSource(nullptr);
    ASSERT_TRUE(ticked(3));
    // The level falls gradually at rate 7, about 30 % in three frames, so the check asks for lower
    // and not for zero.
    EXPECT_LT(view->engine().level(), loud);
}

TEST_F(OrbViewTest, ModeOutsideTheKnownOnesShowsIdleAndEachModeSaysWhatItDoes)
{
    const std::pair<int, const char *> cases[] = {
        {int(PresenceMode::Resting), "Not ready"}, {int(PresenceMode::Idle), "Ready"},
        {int(PresenceMode::Listening), "Listening"}, {int(PresenceMode::Thinking), "Thinking"},
        {int(PresenceMode::Speaking), "Speaking"},
    };
    for (const auto &[mode, text] : cases) {
        view->setMode(mode);
        EXPECT_EQ(view->mode(), mode);
        EXPECT_EQ(view->stateText(), QLatin1String(text)) << mode;
    }
    for (int mode : {-1, 5, 99}) {
        // Starting from speaking makes the fallback visible: an ignored value would leave speaking
        // in place.
        view->setMode(int(PresenceMode::Speaking));
        view->setMode(mode);
        EXPECT_EQ(view->presenceMode(), PresenceMode::Idle) << mode;
        EXPECT_EQ(view->stateText(), QLatin1String("Ready")) << mode;
    }
}

TEST_F(OrbViewTest, QmlOrbIsOneAccessibleElementNamedKoluWithItsState)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(":/"));
    QQmlComponent component(&engine);
    // The root binds the attached Accessible values to plain properties, which property() can read
    // from C++.
    component.setData(R"(
        import QtQuick
        import app.kolu.ui
        Item {
            property alias orb: orb
            property string accessibleName: orb.Accessible.name
            property string accessibleState: orb.Accessible.description
            PresenceOrbView { id: orb; width: 100; height: 100; mode: 2 }
        })",
                      QUrl());
    // Declared after the engine and the component, so the root object is destroyed before them.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    EXPECT_EQ(root->property("accessibleName").toString(), QStringLiteral("KOLU"));
    EXPECT_EQ(root->property("accessibleState").toString(), QStringLiteral("Listening"));
    // The new text must reach accessibleState through its binding, so the description has to
    // signal its change when the mode changes.
    root->property("orb").value<QObject *>()->setProperty("mode", 0);
    EXPECT_EQ(root->property("accessibleState").toString(), QStringLiteral("Not ready"));
}
