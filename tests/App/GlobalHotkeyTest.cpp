/*
 * Checks how GlobalHotkey turns raw key events into callbacks that hear true for a press and false
 * for its release. Events enter through the static deliver, which names no hot key, so the class
 * itself must find the instance that matches. The record of held keys is shared in the same way,
 * which is why the fixture clears it around each test. A hot key hears events from its
 * construction until it is unregistered or destroyed, so the tests build it first and deliver
 * afterwards.
 */
#include "App/GlobalHotkey.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kolu;

namespace {

void press(int code)
{
    GlobalHotkey::deliver({code, KeyEvent::Action::Down});
}

void release(int code)
{
    GlobalHotkey::deliver({code, KeyEvent::Action::Up});
}

void tap(int code)
{
    press(code);
    release(code);
}

class GlobalHotkeyTest : public ::testing::Test {
protected:
    // Held keys outlive a single test: a Shift left down elsewhere would make the exact modifier
    // matches here fail, so the record is emptied on both sides.
    void SetUp() override { GlobalHotkey::forgetHeldKeys(); }
    void TearDown() override { GlobalHotkey::forgetHeldKeys(); }
};

} // namespace

TEST_F(GlobalHotkeyTest, ConsecutiveIdsAndEachCallbackHearsOnlyItsOwnKey)
{
    std::vector<bool> escape;
    std::vector<bool> f5;
    GlobalHotkey first({KEY_ESC, GlobalHotkey::NoModifier}, [&](bool down) { escape.push_back(down); });
    GlobalHotkey second({KEY_F5, GlobalHotkey::NoModifier}, [&](bool down) { f5.push_back(down); });
    EXPECT_EQ(second.id(), first.id() + 1);

    tap(KEY_ESC);
    tap(KEY_A);
    EXPECT_EQ(escape, (std::vector<bool>{true, false}));
    EXPECT_TRUE(f5.empty());
    tap(KEY_F5);
    EXPECT_EQ(f5, (std::vector<bool>{true, false}));
    EXPECT_EQ(escape.size(), 2u);
}

TEST_F(GlobalHotkeyTest, ModifiersMustMatchExactlyAtThePress)
{
    struct Case {
        const char *name;
        std::vector<int> held;
        quint32 modifiers;
        bool fires;
    } const cases[] = {
        {"none held, none asked", {}, GlobalHotkey::NoModifier, true},
        {"Shift held, none asked", {KEY_LEFTSHIFT}, GlobalHotkey::NoModifier, false},
        {"Right Ctrl held, none asked", {KEY_RIGHTCTRL}, GlobalHotkey::NoModifier, false},
        {"Caps Lock held, none asked", {KEY_CAPSLOCK}, GlobalHotkey::NoModifier, true},
        {"right Shift held, Shift asked", {KEY_RIGHTSHIFT}, GlobalHotkey::Shift, true},
        {"none held, Shift asked", {}, GlobalHotkey::Shift, false},
        {"Ctrl and Alt held, Ctrl asked", {KEY_LEFTCTRL, KEY_LEFTALT}, GlobalHotkey::Control, false},
        {"Ctrl and Alt held, both asked", {KEY_LEFTCTRL, KEY_RIGHTALT}, GlobalHotkey::Control | GlobalHotkey::Alt,
         true},
        {"Super held, Super asked", {KEY_RIGHTMETA}, GlobalHotkey::Super, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> heard;
        // Registered before the modifiers go down, so a match depends on what is held when Escape
        // is pressed, not on what was held at registration.
        GlobalHotkey hotkey({KEY_ESC, c.modifiers}, [&](bool down) { heard.push_back(down); });
        for (const int code : c.held)
            press(code);
        tap(KEY_ESC);
        for (const int code : c.held)
            release(code);
        // A press that does not match must leave the list empty, not holding a lone false: its
        // release stays silent as well.
        EXPECT_EQ(heard, (c.fires ? std::vector<bool>{true, false} : std::vector<bool>{}));
    }
}

TEST_F(GlobalHotkeyTest, AReleaseFollowsOnlyAReportedPressAndRepeatsAreNoNewPresses)
{
    std::vector<bool> heard;
    GlobalHotkey hotkey({KEY_ESC, GlobalHotkey::NoModifier}, [&](bool down) { heard.push_back(down); });
    // Pressed with Shift, Shift let go, then Escape released: no press, so no release.
    press(KEY_LEFTSHIFT);
    press(KEY_ESC);
    release(KEY_LEFTSHIFT);
    release(KEY_ESC);
    EXPECT_TRUE(heard.empty());
    // Pressed alone, Shift goes down before the release: the release still comes.
    press(KEY_ESC);
    // A repeat while the key is held adds no entry: down, repeat and up give {true, false}, not
    // {true, true, false}.
    GlobalHotkey::deliver({KEY_ESC, KeyEvent::Action::Repeat});
    press(KEY_LEFTSHIFT);
    release(KEY_ESC);
    release(KEY_LEFTSHIFT);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST_F(GlobalHotkeyTest, UnregisteredKeysAreSilentAndRegisteringAgainTakesANewId)
{
    std::vector<bool> heard;
    // A default Key{} answers to plain Escape, which the taps of KEY_ESC below rely on.
    auto hotkey = std::make_unique<GlobalHotkey>(GlobalHotkey::Key{}, [&](bool down) { heard.push_back(down); });
    const auto firstID = hotkey->id();
    hotkey->unregister();
    EXPECT_FALSE(hotkey->isRegistered());
    tap(KEY_ESC);
    // Unregistering twice must do no harm.
    hotkey->unregister();
    tap(KEY_ESC);
    EXPECT_TRUE(heard.empty());

    hotkey = std::make_unique<GlobalHotkey>(GlobalHotkey::Key{}, [&](bool down) { heard.push_back(down); });
    // The second instance is built while the first still exists, and its id must be larger, so an
    // old id cannot be mistaken for the new registration.
    EXPECT_GT(hotkey->id(), firstID);
    tap(KEY_ESC);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    // Dropping the instance unregisters it: its callback's captures may be gone.
    hotkey.reset();
    tap(KEY_ESC);
    EXPECT_EQ(heard.size(), 2u);
}

// The panel's Escape hides the panel, which unregisters Escape and may
// register another hot key, all from inside the callback.
TEST_F(GlobalHotkeyTest, ACallbackMayUnregisterItselfAndRegisterOthers)
{
    int pressesSeen = 0;
    std::vector<bool> later;
    std::unique_ptr<GlobalHotkey> registeredMeanwhile;
    std::unique_ptr<GlobalHotkey> escape;
    escape = std::make_unique<GlobalHotkey>(GlobalHotkey::Key{}, [&](bool down) {
        if (!down)
            return;
        ++pressesSeen;
        // Destroys the hot key whose callback is running. The next statement still uses this
        // lambda's captures, so deliver has to keep the callable alive until it returns.
        escape.reset();
        registeredMeanwhile = std::make_unique<GlobalHotkey>(GlobalHotkey::Key{},
                                                             [&](bool isDown) { later.push_back(isDown); });
    });
    press(KEY_ESC);
    EXPECT_EQ(pressesSeen, 1);
    EXPECT_EQ(escape, nullptr);
    // The hot key made during the press did not see that press, nor its release.
    release(KEY_ESC);
    EXPECT_TRUE(later.empty());
    // A complete new press and release is needed before the replacement hot key reports anything.
    tap(KEY_ESC);
    EXPECT_EQ(later, (std::vector<bool>{true, false}));
}
