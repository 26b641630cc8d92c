#include "UI/Presence/PanelViewModel.h"

#include "KOLUKit/SoundNotice.h"

#include "PanelModelFixture.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// The panel over a desktop-like backdrop, placed as the presence controller
// would: centred above the bottom edge, or in the bottom-right corner on stage.
constexpr auto kScene = R"(
import QtQuick
import app.kolu.ui

Rectangle {
    id: desktop
    required property QtObject appModel
    required property QtObject panelUI
    property alias panel: panel
    property int closeRequests: 0
    property int setupRequests: 0

    gradient: Gradient {
        GradientStop { position: 0; color: "#3b4d6e" }
        GradientStop { position: 1; color: "#1c2437" }
    }
    // Another application's window behind the panel, to show its capsules are see-through.
    Rectangle {
        x: 30; y: 40; width: 300; height: 220
        radius: 8
        color: "#d9dde6"
        Rectangle { width: parent.width; height: 26; radius: 8; color: "#b8bfcc" }
    }

    SummonPanelView {
        id: panel
        model: desktop.appModel
        ui: desktop.panelUI
        width: implicitWidth
        height: implicitHeight
        x: desktop.panelUI.staged ? desktop.width - width - 16 : (desktop.width - width) / 2
        y: desktop.height - height - (desktop.panelUI.staged ? 16 : 24)
        onCloseRequested: desktop.closeRequests++
        onSetupRequested: desktop.setupRequests++
    }
}
)";

class SummonPanelViewTest : public PanelModelTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            // Under CTest a missing display is a failure, not a skip.
            ASSERT_FALSE(qEnvironmentVariableIsSet("KOLU_REQUIRE_DISPLAY")) << "not on X11";
            GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        }
        PanelModelTest::SetUp();
        ui.setVisible(true);
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(u":/"_s);
        QQmlComponent component(engine.get());
        component.setData(kScene, QUrl(u"qrc:/tests/PanelScene.qml"_s));
        desktop.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{u"appModel"_s, QVariant::fromValue<QObject *>(model.get())},
             {u"panelUI"_s, QVariant::fromValue<QObject *>(&ui)}})));
        ASSERT_TRUE(desktop) << component.errorString().toStdString();
        panel = desktop->property("panel").value<QQuickItem *>();
        ASSERT_NE(panel, nullptr);

        window = std::make_unique<QQuickWindow>();
        window->resize(560, 480);
        window->setColor(Qt::black);
        desktop->setParentItem(window->contentItem());
        desktop->setSize(QSizeF(window->size()));
        window->show();
        window->requestActivate();
        ASSERT_TRUE(spinUntil([&] { return window->isExposed() && QGuiApplication::focusWindow() == window.get(); }));
        settle();
    }

    void TearDown() override
    {
        // The view reads the model until it goes: it goes first.
        desktop.reset();
        window.reset();
        engine.reset();
        if (model)
            PanelModelTest::TearDown();
    }

    QQuickItem *part(const char *name) const
    {
        auto *item = panel->findChild<QQuickItem *>(QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item;
    }
    QQuickItem *field() const { return part("questionField"); }

    // Positioners lay out while a frame is prepared and the frames are
    // reported on the loop turn after. A swap may still be on its way from
    // before the change, so a few frames are rendered in turn.
    void settle()
    {
        // At least three frames, and on until the panel's height and the
        // frames of its orb and controls, which spring into their slots, have
        // held still over five: a loaded machine hands frames out slowly.
        const auto layout = [&] { return std::tuple(panel->implicitHeight(), ui.orbFrame(), ui.controlFrames()); };
        for (int round = 0, still = 0; round < 3 || still < 5; ++round) {
            ASSERT_LT(round, 300) << "the panel's layout never settled";
            const auto before = layout();
            spinALittle();
            // Shared: a queued call posted before the disconnect may still run.
            auto swapped = std::make_shared<int>(0);
            const auto counting = QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(),
                                                   [swapped] { ++*swapped; }, Qt::QueuedConnection);
            window->update();
            const bool rendered = spinUntil([&] { return *swapped > 0; });
            QObject::disconnect(counting);
            ASSERT_TRUE(rendered) << "no frame was rendered";
            still = layout() == before ? still + 1 : 0;
        }
        spinALittle();
        ASSERT_TRUE(framesMatchLayout()) << "a reported frame is not where its element is: "
                                         << QDebug::toString(ui.controlFrames()).toStdString() << " orb "
                                         << QDebug::toString(ui.orbFrame()).toStdString();
    }

    // Every reported frame is where its element is now.
    bool framesMatchLayout() const
    {
        // Where layout put it: the composer's slide is a transform, not a move.
        const auto rectOf = [&](const QString &name) {
            const QQuickItem *item = panel->findChild<QQuickItem *>(name);
            if (!item)
                return QRectF();
            QPointF at;
            for (const QQuickItem *i = item; i && i != panel; i = i->parentItem())
                at += i->position();
            return QRectF(at, item->size());
        };
        const QMap<QString, QString> names{{u"quiet"_s, u"quietLine"_s},
                                           {u"field"_s, u"composer"_s},
                                           {u"replay"_s, u"replayControl"_s},
                                           {u"close"_s, u"closeControl"_s}};
        const QVariantMap frames = ui.controlFrames();
        for (auto i = frames.cbegin(); i != frames.cend(); ++i) {
            if (rectOf(names.value(i.key())) != i.value().toRectF())
                return false;
        }
        return ui.orbFrame() == rectOf(u"orb"_s);
    }

    [[nodiscard]] QStringList frameIds() const { return ui.controlFrames().keys(); }
    [[nodiscard]] QRectF frame(const QString &id) const { return ui.controlFrames().value(id).toRectF(); }

    QPointF scenePoint(QPointF inPanel) const { return panel->mapToScene(inPanel); }

    void mouse(QEvent::Type type, QPointF inPanel, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPointF scene = scenePoint(inPanel);
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
        const Qt::MouseButton changed = type == QEvent::MouseMove ? Qt::NoButton : button;
        QMouseEvent event(type, scene, scene, window->mapToGlobal(scene), changed, buttons, Qt::NoModifier);
        QGuiApplication::sendEvent(window.get(), &event);
    }
    void click(QPointF inPanel)
    {
        mouse(QEvent::MouseMove, inPanel);
        mouse(QEvent::MouseButtonPress, inPanel);
        mouse(QEvent::MouseButtonRelease, inPanel);
    }
    void key(int code, const QString &text = {})
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QGuiApplication::sendEvent(window.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
        QGuiApplication::sendEvent(window.get(), &release);
    }
    void type(const QString &text)
    {
        for (const QChar c : text)
            key(c == u' ' ? int(Qt::Key_Space) : int(Qt::Key_A) + (c.toLower().unicode() - u'a'), QString(c));
    }

    QPointF orbCentre() const { return ui.orbFrame().center(); }

    // Saves the window's picture into KOLU_TEST_OUTPUT when it names a folder.
    QImage keepPicture(const QString &name)
    {
        settle();
        const QImage image = window->grabWindow();
        const QString folder = qEnvironmentVariable("KOLU_TEST_OUTPUT");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            image.save(QDir(folder).filePath(name));
        return image;
    }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> desktop;
    QQuickItem *panel = nullptr;
};

} // namespace

TEST_F(SummonPanelViewTest, NormalLayoutIs440WideAndReportsTheFramesOfWhatIsShown)
{
    // Nothing to say, not typing: only the orb, centred.
    EXPECT_DOUBLE_EQ(panel->implicitWidth(), 440.0);
    EXPECT_DOUBLE_EQ(panel->implicitHeight(), 230.88);
    EXPECT_EQ(ui.orbFrame(), QRectF((440 - 230.88) / 2, 0, 230.88, 230.88));
    EXPECT_TRUE(frameIds().isEmpty());

    model->setNotice(u"Hold on, KOLU is switching models."_s);
    ui.setTypeMode(true);
    settle();
    EXPECT_EQ(frameIds(), (QStringList{u"field"_s, u"quiet"_s}));
    const QRectF quiet = frame(u"quiet"_s);
    const QRectF field = frame(u"field"_s);
    EXPECT_DOUBLE_EQ(quiet.y(), 0.0);
    EXPECT_NEAR(quiet.center().x(), 220.0, 0.5);
    EXPECT_LT(quiet.width(), 420.0);
    EXPECT_EQ(field.x(), 10.0);
    EXPECT_EQ(field.width(), 420.0);
    EXPECT_DOUBLE_EQ(field.y(), quiet.bottom() + 10);
    EXPECT_DOUBLE_EQ(ui.orbFrame().y(), field.bottom() + 10);
    EXPECT_DOUBLE_EQ(panel->implicitHeight(), ui.orbFrame().bottom());
    EXPECT_DOUBLE_EQ(panel->implicitWidth(), 440.0);

    // A sentence too long for one line wraps inside the panel's width.
    model->setNotice(QString(u"A notice that goes on and on "_s).repeated(6));
    settle();
    EXPECT_LE(frame(u"quiet"_s).width(), 420.0);
    EXPECT_GT(frame(u"quiet"_s).height(), quiet.height() + 10);
    // The field's slot springs down after the grown line; a loaded machine
    // may give the spring fewer frames than the settling rounds.
    EXPECT_TRUE(spinUntil([&] { return qAbs(frame(u"field"_s).y() - (frame(u"quiet"_s).bottom() + 10)) < 1e-6; }))
        << frame(u"field"_s).y() << " against " << frame(u"quiet"_s).bottom() + 10;

    // The line's and the composer's entries go as soon as they are leaving.
    model->setNotice(std::nullopt);
    ui.setTypeMode(false);
    ASSERT_TRUE(spinUntil([&] { return frameIds().isEmpty(); }));
    ASSERT_TRUE(spinUntil([&] { return panel->implicitHeight() == 230.88; })) << "the panel never shrank back";
}

TEST_F(SummonPanelViewTest, StagedLayoutShrinksToTheControlsAndTheSmallOrb)
{
    model->setNotice(u"A notice."_s);
    ui.setTypeMode(true);
    settle();
    ASSERT_EQ(frameIds(), (QStringList{u"field"_s, u"quiet"_s}));

    const auto drawing = startDrawing();
    ASSERT_NE(drawing, nullptr);
    ui.setStaged(true);
    settle();
    // Still being written: it cannot be replayed yet, so only the close control.
    EXPECT_EQ(frameIds(), QStringList{u"close"_s});
    // The row of controls and orb sits in the bottom-right corner; the room
    // beside and above it is for the controls' and the orb's tooltips.
    const qreal row = 26 + 6 + 99.84;
    EXPECT_GT(panel->implicitWidth(), row + 100);
    EXPECT_GT(panel->implicitHeight(), 99.84);
    const QPointF corner(panel->implicitWidth() - row, panel->implicitHeight() - 99.84);
    EXPECT_EQ(corner, corner.toPoint().toPointF()) << "the row is not on whole pixels";
    EXPECT_EQ(ui.orbFrame(), QRectF(corner + QPointF(32, 0), QSizeF(99.84, 99.84)));
    // Centred beside the orb, snapped to whole pixels.
    EXPECT_EQ(frame(u"close"_s).size(), QSizeF(26, 26));
    EXPECT_EQ(frame(u"close"_s).x(), corner.x());
    EXPECT_NEAR(frame(u"close"_s).center().y(), corner.y() + 99.84 / 2, 0.5);

    finishDrawing(drawing);
    settle();
    EXPECT_EQ(frameIds(), (QStringList{u"close"_s, u"replay"_s}));
    EXPECT_EQ(frame(u"replay"_s).size(), QSizeF(26, 26));
    EXPECT_EQ(frame(u"replay"_s).x(), corner.x());
    EXPECT_DOUBLE_EQ(frame(u"close"_s).y() - frame(u"replay"_s).y(), 34.0);
    EXPECT_NEAR((frame(u"replay"_s).top() + frame(u"close"_s).bottom()) / 2, corner.y() + 99.84 / 2, 0.5);

    // The replay control plays the drawing again; the close control asks to close.
    output->autoPlay = false;
    click(frame(u"replay"_s).center());
    EXPECT_EQ(drawing->status(), VisualExplainer::Status::Playing);
    click(frame(u"close"_s).center());
    EXPECT_EQ(desktop->property("closeRequests").toInt(), 1);
    settle();
    EXPECT_EQ(frameIds(), QStringList{u"close"_s});

    // Typing mode survived the stage: the composer and the line come back.
    ui.setStaged(false);
    settle();
    EXPECT_EQ(frameIds(), (QStringList{u"field"_s, u"quiet"_s}));
    EXPECT_DOUBLE_EQ(panel->implicitWidth(), 440.0);
    finishDrawing(drawing);
}

TEST_F(SummonPanelViewTest, ATapOnTheOrbOpensTheComposerAndTypingWithReturnAsksTheModel)
{
    // Outside the orb's disc but inside its frame: nothing answers.
    const QPointF corner = ui.orbFrame().topLeft() + QPointF(12, 12);
    mouse(QEvent::MouseMove, corner);
    EXPECT_FALSE(ui.hovering());
    click(corner);
    EXPECT_FALSE(ui.typeMode());

    mouse(QEvent::MouseMove, orbCentre());
    EXPECT_TRUE(ui.hovering());
    click(orbCentre());
    EXPECT_TRUE(ui.typeMode());
    EXPECT_EQ(ui.focusRequest(), 1);
    ASSERT_TRUE(spinUntil([&] { return field()->hasActiveFocus(); }));
    EXPECT_TRUE(ui.fieldFocused());
    mouse(QEvent::MouseMove, corner);
    EXPECT_FALSE(ui.hovering());

    type(u"why sky"_s);
    EXPECT_EQ(ui.draft(), u"why sky"_s);
    key(Qt::Key_Return);
    waitForIdleWithTurns(1);
    EXPECT_EQ(lastTurn().user, u"why sky"_s);
    EXPECT_EQ(ui.draft(), QString());
    EXPECT_FALSE(ui.typeMode());
    EXPECT_FALSE(ui.fieldFocused());
    EXPECT_FALSE(field()->hasActiveFocus());
    // The composer fades away and gives its place up.
    ASSERT_TRUE(spinUntil([&] { return !part("composer")->isVisible(); }));
    settle();
    EXPECT_TRUE(frameIds().isEmpty());
    EXPECT_DOUBLE_EQ(panel->implicitHeight(), 230.88);

    // Escape still reaches the content after the field let go of the focus.
    key(Qt::Key_Escape);
    EXPECT_EQ(desktop->property("closeRequests").toInt(), 1);
}

TEST_F(SummonPanelViewTest, UntilReadyTheFieldIsDisabledButTheComposerStillOpens)
{
    model->setPhase(AppModel::Phase::warmingUp());
    ui.setDraft(u"kept"_s);
    click(orbCentre());
    settle();
    EXPECT_TRUE(ui.typeMode());
    EXPECT_EQ(frameIds(), QStringList{u"field"_s});
    EXPECT_FALSE(field()->isEnabled());
    EXPECT_EQ(field()->property("text").toString(), u"kept"_s);
    type(u"abc"_s);
    key(Qt::Key_Return);
    spinALittle();
    EXPECT_EQ(ui.draft(), u"kept"_s);
    EXPECT_TRUE(ui.typeMode());
    EXPECT_TRUE(pipeline->turns().isEmpty());

    // Ready again: the field takes the focus on the next request and edits the draft.
    model->setPhase(AppModel::Phase::ready());
    ui.setFocusRequest(ui.focusRequest() + 1);
    ASSERT_TRUE(spinUntil([&] { return field()->hasActiveFocus(); }));
    type(u"s"_s);
    EXPECT_EQ(ui.draft(), u"kepts"_s);
}

TEST_F(SummonPanelViewTest, EscapeClosesAndTheQuietLineOpensSetupOnlyWhenNotSetUp)
{
    key(Qt::Key_Escape);
    EXPECT_EQ(desktop->property("closeRequests").toInt(), 1);
    ui.setTypeMode(true);
    ui.setFocusRequest(1);
    ASSERT_TRUE(spinUntil([&] { return field()->hasActiveFocus(); }));
    key(Qt::Key_Escape);
    EXPECT_EQ(desktop->property("closeRequests").toInt(), 2);

    model->setPhase(AppModel::Phase::failed(u"The Listener is damaged."_s));
    settle();
    ASSERT_TRUE(frameIds().contains(u"quiet"_s));
    click(frame(u"quiet"_s).center());
    EXPECT_EQ(desktop->property("setupRequests").toInt(), 1);

    model->setPhase(AppModel::Phase::ready());
    model->setNotice(u"A notice."_s);
    settle();
    click(frame(u"quiet"_s).center());
    EXPECT_EQ(desktop->property("setupRequests").toInt(), 1);
}

// An answer that could not be heard is said in the panel's quiet line.
TEST_F(SummonPanelViewTest, SoundThatCannotBeHeardShowsInTheQuietLine)
{
    SoundNotice::show(*model);
    ASSERT_TRUE(spinUntil([&] { return model->notice() == SoundNotice::text(); }));
    settle();
    ASSERT_TRUE(frameIds().contains(u"quiet"_s));
    QQuickItem *text = nullptr;
    for (QQuickItem *child : part("quietLine")->childItems())
        text = child->inherits("QQuickText") ? child : text;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), SoundNotice::text());
    EXPECT_FALSE(text->property("truncated").toBool());
    EXPECT_LE(frame(u"quiet"_s).width(), 420.0);
    keepPicture(u"panel-no-sound.png"_s);
}

TEST_F(SummonPanelViewTest, ThePanelLooksFinishedInBothLayouts)
{
    model->setNotice(u"That answer did not finish. Ask again."_s);
    ui.setTypeMode(true);
    ui.setDraft(u"How do tides work?"_s);
    llm->answers = {ScriptedAnswer{{u"Late."_s}, 0, nullptr, 600000}};
    pipeline->send(u"slow"_s);
    ASSERT_TRUE(spinUntil([&] { return model->state() == PipelineState::Thinking; }));
    ASSERT_TRUE(spinUntil([&] { return part("composer")->opacity() == 1.0 && part("quietLine")->opacity() == 1.0; }));
    EXPECT_TRUE(part("stopButton")->isVisible());
    const QImage normal = keepPicture(u"panel-normal.png"_s);
    pipeline->interrupt();

    // The capsules darken what is behind them; the space around them is left clear.
    const auto at = [&](QPointF inPanel) {
        return normal.pixelColor((scenePoint(inPanel) * normal.devicePixelRatio()).toPoint());
    };
    const QRectF field = frame(u"field"_s);
    const QPointF inField(field.right() - 60, field.center().y());
    EXPECT_LT(at(inField).lightness(), 40);
    const QRectF quiet = frame(u"quiet"_s);
    EXPECT_LT(at(QPointF(quiet.left() + 4, quiet.center().y())).lightness(),
              at(QPointF(quiet.left() - 6, quiet.center().y())).lightness());

    const auto drawing = startDrawing();
    ASSERT_NE(drawing, nullptr);
    finishDrawing(drawing);
    ui.setStaged(true);
    settle();
    const QImage staged = keepPicture(u"panel-staged.png"_s);
    const QPointF close = frame(u"close"_s).center();
    const auto pixel = [&](QPointF inPanel) {
        return staged.pixelColor((scenePoint(inPanel) * staged.devicePixelRatio()).toPoint());
    };
    // Inside the control's disc, clear of its glyph, and the desktop just left of the panel.
    const QColor behind = pixel(close + QPointF(-8, 0));
    const QColor around = pixel(close + QPointF(-19, 0));
    EXPECT_LT(behind.lightness(), around.lightness())
        << behind.name().toStdString() << " over " << around.name().toStdString();
}
