#include "App/GlobalHotkey.h"
#include "App/TalkKeyController.h"
#include "App/X11KeySource.h"

#include "IdleAppModel.h"
#include "PipeKeyboards.h"
#include "TestAsync.h"
#include "XServer.h"
#include "RequireXDisplay.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <string>
#include <utility>
#include <vector>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// Pipe keyboards as the tests set them, and the real X display's keys.
class KeyboardsBesideTheDisplay final : public KeyboardDevices {
public:
    explicit KeyboardsBesideTheDisplay(std::shared_ptr<PipeKeyboards> pipes) : m_pipes(std::move(pipes)) {}
    QStringList list() override { return m_pipes->list(); }
    Opening open(const QString &path) override { return m_pipes->open(path); }
    std::unique_ptr<KeyEventSource> openDisplayKeys() override
    {
        ++displayOpens;
        return makeX11RawKeySource();
    }
    int displayOpens = 0;

private:
    std::shared_ptr<PipeKeyboards> m_pipes;
};

// What reached the controller's owner, in order: "down", "up", "cancel",
// "esc down", "esc up".
using Heard = std::vector<std::string>;

// A talk-key controller with no readable keyboard on a real X display. F24
// marks the end of what a test sent: keys reach the owner in the order the
// server sent them.
class X11TalkKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        KOLU_REQUIRE_X_DISPLAY();
        ASSERT_TRUE(x.ready()) << "no X server with the XTEST extension";
        ASSERT_TRUE(dir.isValid());
        model = makeIdleAppModel(dir);
        controller = std::make_unique<TalkKeyController>(
            *model, [this](bool down) { heard.push_back(down ? "down" : "up"); },
            [this] { heard.push_back("cancel"); }, devices);
    }

    void TearDown() override { controller.reset(); }

    // Sends the keys through the server and waits until they all came through.
    void sendAndSettle(std::vector<std::pair<int, bool>> keys)
    {
        keys.push_back({KEY_F24, true});
        keys.push_back({KEY_F24, false});
        const int before = markers;
        x.send(keys);
        ASSERT_TRUE(spinUntil([&] { return markers > before; }));
    }

    XServer x;
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<PipeKeyboards> pipes = std::make_shared<PipeKeyboards>();
    std::shared_ptr<KeyboardsBesideTheDisplay> devices = std::make_shared<KeyboardsBesideTheDisplay>(pipes);
    Heard heard;
    int markers = 0;
    GlobalHotkey escape{{KEY_ESC, GlobalHotkey::NoModifier}, [this](bool down) {
                            heard.push_back(down ? "esc down" : "esc up");
                        }};
    GlobalHotkey marker{{KEY_F24, GlobalHotkey::NoModifier}, [this](bool down) { markers += down ? 0 : 1; }};
    std::unique_ptr<TalkKeyController> controller;
};

} // namespace

TEST_F(X11TalkKey, KeysPressedAtTheDisplayGiveTheSameTalkKeyPressesAsAKeyboardDevice)
{
    controller->refresh();
    ASSERT_EQ(controller->source(), TalkKeyController::Source::Display);

    // The keyboard device table, sent through the X server instead (fn has
    // no X key code and is left out).
    const struct {
        const char *name;
        std::vector<std::pair<int, bool>> keys;
        Heard expected;
    } cases[] = {
        {"Right Ctrl alone", {{KEY_RIGHTCTRL, true}, {KEY_RIGHTCTRL, false}}, {"down", "up"}},
        {"Right Ctrl held, then a letter",
         {{KEY_RIGHTCTRL, true}, {KEY_C, true}, {KEY_C, false}, {KEY_RIGHTCTRL, false}},
         {"down", "cancel"}},
        {"Right Ctrl held, then Shift",
         {{KEY_RIGHTCTRL, true}, {KEY_LEFTSHIFT, true}, {KEY_LEFTSHIFT, false}, {KEY_RIGHTCTRL, false}},
         {"down", "cancel"}},
        {"Shift held first",
         {{KEY_RIGHTSHIFT, true}, {KEY_RIGHTCTRL, true}, {KEY_RIGHTCTRL, false}, {KEY_RIGHTSHIFT, false}},
         {}},
        // Pressed twice, so the display's lock is off again for what follows.
        {"Caps Lock during the hold",
         {{KEY_RIGHTCTRL, true}, {KEY_CAPSLOCK, true}, {KEY_CAPSLOCK, false}, {KEY_RIGHTCTRL, false},
          {KEY_CAPSLOCK, true}, {KEY_CAPSLOCK, false}},
         {"down", "up"}},
        {"Escape alone", {{KEY_ESC, true}, {KEY_ESC, false}}, {"esc down", "esc up"}},
        {"Escape with Shift", {{KEY_LEFTSHIFT, true}, {KEY_ESC, true}, {KEY_ESC, false}, {KEY_LEFTSHIFT, false}},
         {}},
        {"Escape during the hold",
         {{KEY_RIGHTCTRL, true}, {KEY_ESC, true}, {KEY_ESC, false}, {KEY_RIGHTCTRL, false}},
         {"down", "cancel"}},
        {"a hold after a cancelled one",
         {{KEY_RIGHTCTRL, true}, {KEY_A, true}, {KEY_A, false}, {KEY_RIGHTCTRL, false}, {KEY_RIGHTCTRL, true},
          {KEY_RIGHTCTRL, false}},
         {"down", "cancel", "down", "up"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        sendAndSettle(c.keys);
        EXPECT_EQ(heard, c.expected);
    }
}

TEST_F(X11TalkKey, AReadableKeyboardTakesOverFromTheDisplaySoNoPressIsHeardTwice)
{
    const QString keyboard = u"/dev/input/event3"_s;
    pipes->nodes[keyboard] = PipeKeyboards::Status::Opened;
    controller->refresh();
    ASSERT_EQ(controller->source(), TalkKeyController::Source::Keyboards);
    EXPECT_EQ(devices->displayOpens, 0);

    // A person's press reaches both the device and the X server. A probe of
    // its own shows when the server has passed the display's share on.
    auto probe = makeX11RawKeySource();
    ASSERT_NE(probe, nullptr);
    const auto pressBoth = [&](std::vector<std::pair<int, bool>> keys) {
        std::vector<std::pair<int, int>> records;
        for (const auto &[code, down] : keys)
            records.push_back({code, down ? 1 : 0});
        records.push_back({KEY_F24, 1});
        records.push_back({KEY_F24, 0});
        keys.push_back({KEY_F23, true});
        keys.push_back({KEY_F23, false});
        const int before = markers;
        x.send(keys);
        std::vector<input_event> seen;
        ASSERT_TRUE(spinUntil([&] {
            probe->read(seen);
            return !seen.empty() && seen.back().code == KEY_F23 && seen.back().value == 0;
        }));
        ASSERT_TRUE(pipes->send(keyboard, records));
        ASSERT_TRUE(spinUntil([&] { return markers > before; }));
        // Anything the display gave would be on the main thread's queue by now.
        QCoreApplication::processEvents();
    };
    pressBoth({{KEY_RIGHTCTRL, true}, {KEY_RIGHTCTRL, false}, {KEY_ESC, true}, {KEY_ESC, false}});
    EXPECT_EQ(heard, (Heard{"down", "up", "esc down", "esc up"}));

    // The keyboard goes away: the display's keys are heard instead.
    pipes->unplug(keyboard);
    pipes->nodes.erase(keyboard);
    ASSERT_TRUE(spinUntil([&] { return controller->openDevices().isEmpty(); }));
    controller->refresh();
    ASSERT_EQ(controller->source(), TalkKeyController::Source::Display);
    heard.clear();
    sendAndSettle({{KEY_RIGHTCTRL, true}, {KEY_RIGHTCTRL, false}});
    EXPECT_EQ(heard, (Heard{"down", "up"}));

    // And back to the keyboard, once per press again.
    pipes->nodes[keyboard] = PipeKeyboards::Status::Opened;
    controller->refresh();
    ASSERT_EQ(controller->source(), TalkKeyController::Source::Keyboards);
    heard.clear();
    pressBoth({{KEY_RIGHTCTRL, true}, {KEY_RIGHTCTRL, false}});
    EXPECT_EQ(heard, (Heard{"down", "up"}));
}

TEST(X11RawKeySource, NoDisplayGivesNoSource)
{
    EXPECT_EQ(makeX11RawKeySource(":4093"), nullptr);
}
