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
        EXPECT_EQ(theme.ink().toRgb(), a.ink) << "dark " << a.dark;
        EXPECT_EQ(theme.canvasTop().toRgb(), a.canvasTop) << "dark " << a.dark;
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
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    EXPECT_EQ(root->property("ink").value<QColor>(), Theme::instance()->ink());
    EXPECT_GE(root->property("primaryHeight").toDouble(), 36.0);
    EXPECT_GE(root->property("secondaryHeight").toDouble(), 34.0);
}
