/*
 * Checks that without an updater the updates object still exists, shows the version it was given
 * and reports that checking is impossible.
 */
#include "App/AppUpdater.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

TEST(AppUpdater, ThisBuildHasNoUpdaterAndSaysSo)
{
    EXPECT_EQ(AppUpdater::make(), nullptr);
    const auto updates = AppUpdater::makeUpdates({{QString(AppUpdates::shortVersionKey), u"0.1.0"_s}});
    // Stops here on null, as the lines below dereference it.
    ASSERT_TRUE(updates);
    EXPECT_FALSE(updates->isAvailable());
    EXPECT_FALSE(updates->canCheck());
    EXPECT_EQ(updates->versionText(), u"Version 0.1.0"_s);
    EXPECT_EQ(updates->lastCheckedText(QDateTime::currentDateTimeUtc()), u"Updates are not available in this build"_s);
}
