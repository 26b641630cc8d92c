/*
 * Checks the exact category names, the text Qt's logging rules match.
 */
#include "App/AppLogging.h"

#include <gtest/gtest.h>

TEST(AppLogging, CategoriesAreNamedForTheirAreas)
{
    EXPECT_STREQ(kolu::lcHistory().categoryName(), "kolu.history");
    EXPECT_STREQ(kolu::lcAppPacks().categoryName(), "kolu.packs");
}
