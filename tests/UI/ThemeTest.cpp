/*
 * Checks the colours, fonts and button heights that Theme gives to C++ and to QML. The tests share
 * one Theme singleton, so those that switch its dark flag remember the old value and put it back
 * at the end. The QML tests build small scenes from inline source, importing app.kolu.ui from the
 * resource root, and read the results back through properties of the root object.
 */
#include "UI/Components/Theme.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

using namespace kolu;

namespace {

struct Appearance {
    bool dark;
    QColor ink;
    QColor canvasTop;
};

} // namespace

TEST(Theme, AppearanceColoursFollowTheDarkFlagAndAccentsStayTheSame)
{
    Theme &theme = *Theme::instance();
    const bool before = theme.dark();
    for (const Appearance &a : {Appearance{true, QColor(244, 242, 255), QColor(20, 26, 74)},
                                Appearance{false, QColor(22, 26, 69), QColor(246, 244, 252)}}) {
        theme.setDark(a.dark);
        // QColor's equality also compares the colour spec, so both sides must be in RGB form.
        EXPECT_EQ(theme.ink().toRgb(), a.ink) << "dark " << a.dark;
        EXPECT_EQ(theme.canvasTop().toRgb(), a.canvasTop) << "dark " << a.dark;
        // Built from fractions because QColor keeps 16 bits a channel: 0.714 is stored as about
        // 46792, while the nearest 8-bit value, 182, would be stored as 46774 and compare unequal.
        EXPECT_EQ(theme.amber().toRgb(), QColor::fromRgbF(1.0f, 0.714f, 0.282f).toRgb());
        EXPECT_EQ(theme.teal().alphaF(), 1.0f);
    }
    theme.setDark(before);
}

TEST(Theme, OnlyADarkWindowColourCountsAsTheDarkAppearance)
{
    EXPECT_TRUE(Theme::isDarkWindow(QColor(30, 30, 30)));
    EXPECT_FALSE(Theme::isDarkWindow(QColor(239, 239, 239)));
    // A palette without a window colour gets the light values.
    EXPECT_FALSE(Theme::isDarkWindow(QColor()));
}

TEST(Theme, QmlSeesTheSingletonAndTheButtonsKeepTheirMinimumHeights)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(":/"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import app.kolu.ui
        Item {
            property color ink: Theme.ink
            property alias primaryHeight: primary.height
            property alias secondaryHeight: secondary.height
            PrimaryButton { id: primary; text: "Go"; enabled: false }
            SecondaryButton { id: secondary; text: "Later" }
        })",
                      QUrl());
    // The caller owns what create() returns; declared after the engine, the root is destroyed
    // before it.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // Compared with the singleton's current ink, not a fixed colour, so the check holds in either
    // appearance.
    EXPECT_EQ(root->property("ink").value<QColor>(), Theme::instance()->ink());
    EXPECT_GE(root->property("primaryHeight").toDouble(), 36.0);
    EXPECT_GE(root->property("secondaryHeight").toDouble(), 34.0);
}

TEST(Theme, AWindowThatPrefersDarkIsDarkWhateverTheDesktopAndItsItemsFollowIt)
{
    Theme &theme = *Theme::instance();
    const bool before = theme.dark();
    // The desktop is set light so that dark colours in the window can only come from its own
    // preference.
    theme.setDark(false);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(":/"));
    QQmlComponent component(&engine);
    // The colours are read from the window, a text item, a gradient stop, which is no visual item,
    // and a rectangle held only in a property, which therefore gets no visual parent.
    component.setData(R"(
        import QtQuick
        import QtQuick.Window
        import app.kolu.ui
        Window {
            id: window
            property bool prefer: true
            Theme.preferDark: prefer
            property color own: Theme.canvasBottom
            property alias text: text.color
            property alias stop: stop.color
            property color loose: loose.color
            Text { id: text; color: Theme.ink }
            Rectangle {
                gradient: Gradient { GradientStop { id: stop; position: 0; color: Theme.canvasTop } }
            }
            property Item outside: Rectangle { id: loose; color: Theme.ink }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    const Theme::Palette dark = Theme::palette(true);
    const Theme::Palette light = Theme::palette(false);
    EXPECT_EQ(root->property("own").value<QColor>(), dark.canvasBottom);
    EXPECT_EQ(root->property("text").value<QColor>(), dark.ink);
    EXPECT_EQ(root->property("stop").value<QColor>(), dark.canvasTop);
    // An item in no window has the desktop's appearance.
    EXPECT_EQ(root->property("loose").value<QColor>(), light.ink);

    // Without the preference the window follows the desktop: light now, and dark once the flag is
    // set below.
    root->setProperty("prefer", false);
    EXPECT_EQ(root->property("text").value<QColor>(), light.ink);
    EXPECT_EQ(root->property("stop").value<QColor>(), light.canvasTop);
    theme.setDark(true);
    EXPECT_EQ(root->property("text").value<QColor>(), dark.ink);
    theme.setDark(before);
}

TEST(Theme, AnswerAndQuestionFontsAreSetInPixels)
{
    // pixelSize() returns -1 for a font sized in points, so these checks cover the unit as well as
    // the number.
    EXPECT_EQ(Theme::answerFont().pixelSize(), 17);
    EXPECT_EQ(Theme::questionFont().pixelSize(), 14);
    EXPECT_EQ(Theme::questionFont().weight(), QFont::Medium);
}
