#include "KOLUKit/SoundNotice.h"

#include "IdleAppModel.h"
#include "TestAsync.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace kolu;
using namespace kolu::testing;

// The speech player gives up a clip on its own thread; the model shows the
// notice on its own.
TEST(SoundNotice, IsShownOnTheModelsThreadWhenToldFromAnother)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::unique_ptr<AppModel> owned = makeIdleAppModel(folder);
    AppModel &model = *owned;
    std::thread([&model] { SoundNotice::show(model); }).join();
    EXPECT_FALSE(model.notice().has_value()); // not before the model's thread runs it
    ASSERT_TRUE(spinUntil([&] { return model.notice() == SoundNotice::text(); }));
}
