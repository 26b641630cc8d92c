/*
 * Checks that Qt reports a primary screen with usable width.
 */
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

TEST(Display, AScreenIsThere)
{
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_GT(QGuiApplication::primaryScreen()->availableGeometry().width(), 0);
}
