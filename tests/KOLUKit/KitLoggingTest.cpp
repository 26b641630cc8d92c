/*
 * Pins the exact name under which the models log category is filtered.
 */
#include "KOLUKit/KitLogging.h"

#include <gtest/gtest.h>

TEST(KitLogging, ModelsCategoryIsNamedForItsArea)
{
    EXPECT_STREQ(kolu::lcModels().categoryName(), "kolu.models");
}
