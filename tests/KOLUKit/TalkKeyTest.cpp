/*
 * Feeds scripted key input to two talk-key state machines and compares what each step reports with
 * a table, then checks how the fn setting is read, when setup asks for attention, and the exact
 * texts shown to the user. In the table tests feed passes a case's events to one machine in order,
 * and show turns the actual and the expected outputs into words, so that a failure prints two
 * readable sequences. Each case gets a new machine, which must compare equal to a default one at
 * the end.
 */
#include "KOLUKit/TalkKey.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

using Input = FnKeyFilter::Input;
using Output = FnKeyFilter::Output;
using Outputs = std::vector<std::optional<Output>>;

constexpr auto Pressed = Output::Pressed;
constexpr auto Released = Output::Released;
constexpr auto Cancelled = Output::Cancelled;
// handle gives an empty optional when an input leads to no report; the tables write it as None and
// show prints it as "-".
constexpr std::nullopt_t None = std::nullopt;

// Makes {Pressed, None, Released} read "pressed - released". The last branch takes whatever is
// neither Pressed nor Released, so a new Output value would print as "cancelled" and could hide a
// mismatch.
std::string show(const Outputs &outputs)
{
    std::string text;
    for (const auto &o : outputs) {
        if (!text.empty())
            text += ' ';
        text += !o ? "-" : *o == Pressed ? "pressed" : *o == Released ? "released" : "cancelled";
    }
    return text;
}

// Keeps one output per event, empty ones too, so a position in the result tells which event caused
// it. The machine is taken by reference because the caller checks its final state afterwards.
template<typename Machine, typename Event>
Outputs feed(Machine &machine, const std::vector<Event> &events)
{
    Outputs outputs;
    for (const Event &e : events)
        outputs.push_back(machine.handle(e));
    return outputs;
}

// The first argument says whether fn is down, the second whether another modifier is. A value is
// the whole state after a change, not one key's edge: othersOnly right after fnAlone means that fn
// went up and another modifier came down at once.
const Input fnAlone = Input::modifiers(true, false);
const Input fnWithOthers = Input::modifiers(true, true);
const Input allUp = Input::modifiers(false, false);
const Input othersOnly = Input::modifiers(false, true);
// Carries no key code, so the filter cannot tell one key from another.
const Input key = Input::keyDown();

} // namespace

// A press opens when fn goes from up to down with no other modifier held, and ends once, as
// Released or Cancelled. After a cancel or a combined start, fn must come up before a new press
// can open. In the case "a key cancels", fnWithOthers and fnAlone after the key therefore give
// None, allUp gives None too, and the next fnAlone is Pressed again.
TEST(FnKeyFilter, FollowsTheTransitionTable)
{
    struct Case {
        const char *name;
        std::vector<Input> inputs;
        // Needs one entry per input, None included, or the two strings cannot match.
        Outputs expected;
    };
    const std::vector<Case> cases{
        {"fn alone down and up", {fnAlone, allUp}, {Pressed, Released}},
        {"fn while shift is held", {othersOnly, fnWithOthers, othersOnly, allUp}, {None, None, None, None}},
        {"a key cancels, nothing until fn comes down alone again",
         {fnAlone, key, fnWithOthers, fnAlone, allUp, fnAlone, allUp},
         {Pressed, Cancelled, None, None, None, Pressed, Released}},
        {"shift down during the press cancels", {fnAlone, fnWithOthers, fnAlone, allUp},
         {Pressed, Cancelled, None, None}},
        {"fn up and shift down in one change releases", {fnAlone, othersOnly}, {Pressed, Released}},
        {"a repeated fn-alone change gives no second press", {fnAlone, fnAlone, fnAlone, allUp},
         {Pressed, None, None, Released}},
        {"keys and modifier changes with fn up", {key, othersOnly, allUp, key}, {None, None, None, None}},
        {"several presses in a row", {fnAlone, allUp, fnAlone, key, allUp, fnAlone, allUp},
         {Pressed, Released, Pressed, Cancelled, None, Pressed, Released}},
        {"keys after a combined start stay silent", {fnWithOthers, key, fnAlone, key, allUp},
         {None, None, None, None, None}},
    };
    for (const Case &c : cases) {
        FnKeyFilter filter;
        EXPECT_EQ(show(feed(filter, c.inputs)), show(c.expected)) << c.name;
        // Finds leftover state that the outputs do not show. A new case has to end with fn up or
        // it fails here even with correct outputs; other modifiers may stay down, as in {fnAlone,
        // othersOnly}.
        EXPECT_EQ(filter, FnKeyFilter()) << c.name << ": every case ends with fn up, so idle";
    }
}

namespace {

KeyEvent down(int code) { return {code, KeyEvent::Action::Down}; }
KeyEvent up(int code) { return {code, KeyEvent::Action::Up}; }
// Kept apart from down because the two have different effects: a repeat of the talk key opens no
// press, while a letter's repeat cancels an open one.
KeyEvent repeat(int code) { return {code, KeyEvent::Action::Repeat}; }

} // namespace

// Both fn and Right Ctrl are talk keys, and each counts as another modifier while the other is
// down. A letter that is already held does not keep a press from opening, but a held modifier
// does.
TEST(TalkKeyTracker, TurnsRawKeyEventsIntoTalkKeyPresses)
{
    struct Case {
        const char *name;
        std::vector<KeyEvent> events;
        Outputs expected;
    };
    // In the case of the repeating letter, A down gives None because no press is open, fn down
    // gives Pressed, A's repeat gives Cancelled, and both ups give None because the press is
    // already over. Without the repeat, the same sequence ends in Released.
    const std::vector<Case> cases{
        {"fn alone", {down(KEY_FN), up(KEY_FN)}, {Pressed, Released}},
        {"Right Ctrl alone", {down(KEY_RIGHTCTRL), up(KEY_RIGHTCTRL)}, {Pressed, Released}},
        {"Right Ctrl held long: its repeats change nothing",
         {down(KEY_RIGHTCTRL), repeat(KEY_RIGHTCTRL), repeat(KEY_RIGHTCTRL), up(KEY_RIGHTCTRL)},
         {Pressed, None, None, Released}},
        {"Right Ctrl + C is a shortcut, not a press",
         {down(KEY_RIGHTCTRL), down(KEY_C), up(KEY_C), up(KEY_RIGHTCTRL)}, {Pressed, Cancelled, None, None}},
        {"a letter's repeat during the press cancels it",
         {down(KEY_A), down(KEY_FN), repeat(KEY_A), up(KEY_A), up(KEY_FN)}, {None, Pressed, Cancelled, None, None}},
        {"a letter let go during the press does not cancel it",
         {down(KEY_A), down(KEY_FN), up(KEY_A), up(KEY_FN)}, {None, Pressed, None, Released}},
        {"talk key while Left Shift is held", {down(KEY_LEFTSHIFT), down(KEY_RIGHTCTRL), up(KEY_RIGHTCTRL),
                                               up(KEY_LEFTSHIFT)}, {None, None, None, None}},
        {"modifier pressed during the press, then the talk key comes down alone again",
         {down(KEY_FN), down(KEY_LEFTALT), up(KEY_LEFTALT), up(KEY_FN), down(KEY_FN), up(KEY_FN)},
         {Pressed, Cancelled, None, None, Pressed, Released}},
        {"the other talk key counts as another modifier",
         {down(KEY_FN), down(KEY_RIGHTCTRL), up(KEY_FN), up(KEY_RIGHTCTRL)}, {Pressed, Cancelled, None, None}},
        {"shift let go after the talk key went down still leaves it combined",
         {down(KEY_RIGHTSHIFT), down(KEY_FN), up(KEY_RIGHTSHIFT), up(KEY_FN)}, {None, None, None, None}},
        {"Caps Lock and Num Lock count for nothing",
         {down(KEY_FN), down(KEY_CAPSLOCK), up(KEY_CAPSLOCK), down(KEY_NUMLOCK), up(KEY_FN)},
         {Pressed, None, None, None, Released}},
        {"mouse, pad and out-of-range codes count for nothing",
         {down(KEY_RIGHTCTRL), down(BTN_LEFT), down(BTN_SOUTH), down(BTN_TRIGGER_HAPPY1), down(0), down(-5),
          down(KEY_MAX + 1), down(99999), up(KEY_RIGHTCTRL)},
         {Pressed, None, None, None, None, None, None, None, Released}},
        {"each other modifier cancels",
         {down(KEY_FN), down(KEY_LEFTCTRL), up(KEY_LEFTCTRL), up(KEY_FN), down(KEY_FN), down(KEY_RIGHTALT),
          up(KEY_RIGHTALT), up(KEY_FN), down(KEY_FN), down(KEY_LEFTMETA), up(KEY_LEFTMETA), up(KEY_FN),
          down(KEY_FN), down(KEY_RIGHTMETA), up(KEY_RIGHTMETA), up(KEY_FN)},
         {Pressed, Cancelled, None, None, Pressed, Cancelled, None, None, Pressed, Cancelled, None, None,
          Pressed, Cancelled, None, None}},
        {"a talk key up never seen down, and a stray modifier up", {up(KEY_FN), up(KEY_LEFTSHIFT), down(KEY_FN),
                                                                    up(KEY_FN)}, {None, None, Pressed, Released}},
        {"a held talk key seen only by its repeat is no press", {repeat(KEY_FN), repeat(KEY_FN), up(KEY_FN)},
         {None, None, None}},
        {"a doubled down event gives one press", {down(KEY_FN), down(KEY_FN), up(KEY_FN)},
         {Pressed, None, Released}},
    };
    for (const Case &c : cases) {
        TalkKeyTracker tracker;
        EXPECT_EQ(show(feed(tracker, c.events)), show(c.expected)) << c.name;
        // Num Lock and the mouse and pad buttons get no up event in their cases, so equality here
        // also requires that they leave no trace in the compared state.
        EXPECT_EQ(tracker, TalkKeyTracker()) << c.name << ": every case ends with all keys up";
    }
}

// The kernel reports a key's value as 0 for up, 1 for down and 2 for autorepeat.
TEST(TalkKeyTracker, ReadsEvdevValues)
{
    EXPECT_EQ(KeyEvent::fromEvdev(KEY_FN, 0), up(KEY_FN));
    EXPECT_EQ(KeyEvent::fromEvdev(KEY_FN, 1), down(KEY_FN));
    EXPECT_EQ(KeyEvent::fromEvdev(KEY_A, 2), repeat(KEY_A));
    // Any other value has to give an empty result, not the nearest action.
    EXPECT_FALSE(KeyEvent::fromEvdev(KEY_A, 3));
    EXPECT_FALSE(KeyEvent::fromEvdev(KEY_A, -1));
}

// Only 0 to 3 have a meaning. Larger, negative and absent settings must all end as Unknown, and
// the smallest qint64 is there to catch a conversion that narrows the number before comparing it.
TEST(FnKeyUsage, ReadsTheSettingNumber)
{
    struct Case {
        std::optional<qint64> setting;
        FnKeyUsage usage;
    };
    const Case cases[]{
        {0, FnKeyUsage::DoNothing},         {1, FnKeyUsage::ChangeInputSource}, {2, FnKeyUsage::EmojiAndSymbols},
        {3, FnKeyUsage::Dictation},         {4, FnKeyUsage::Unknown},           {-1, FnKeyUsage::Unknown},
        {std::nullopt, FnKeyUsage::Unknown}, {std::numeric_limits<qint64>::min(), FnKeyUsage::Unknown},
    };
    for (const Case &c : cases) {
        const FnKeyUsage usage = fnKeyUsageFromSetting(c.setting);
        // -999 only stands for an absent setting in the failure message.
        EXPECT_EQ(usage, c.usage) << (c.setting ? *c.setting : -999);
        // Unknown counts as interfering too: a setting that cannot be read is not taken as proof
        // that fn is free.
        EXPECT_EQ(mayInterfere(usage), usage != FnKeyUsage::DoNothing);
    }
    EXPECT_EQ(systemFnKeyUsage(), FnKeyUsage::DoNothing) << "the desktop gives fn no other job";
}

TEST(TalkKeySetup, NeedsAttentionUnlessTheKeyIsHeardAsWellAsItCanBeAndFnIsFree)
{
    // These lists are written by hand, so a new enum value is tested only once it is added here.
    const KeyAccess accesses[]{KeyAccess::Granted, KeyAccess::X11Only, KeyAccess::Denied, KeyAccess::Unknown};
    const FnKeyUsage usages[]{FnKeyUsage::DoNothing, FnKeyUsage::ChangeInputSource, FnKeyUsage::EmojiAndSymbols,
                              FnKeyUsage::Dictation, FnKeyUsage::Unknown};
    // Of the 4 x 5 x 2 = 40 combinations, three need no attention, all with DoNothing: Granted
    // with either value of groupHelps, and X11Only when groupHelps is false.
    for (KeyAccess access : accesses)
        for (FnKeyUsage usage : usages)
            for (bool groupHelps : {false, true}) {
                // X11 keys are enough where the input group could not do better.
                const bool heard = access == KeyAccess::Granted || (access == KeyAccess::X11Only && !groupHelps);
                EXPECT_EQ(TalkKeySetup::needsAttention(access, usage, groupHelps),
                          !(heard && usage == FnKeyUsage::DoNothing))
                    << int(access) << " " << int(usage) << " " << groupHelps;
            }
}

TEST(TalkKeyCopy, Texts)
{
    EXPECT_EQ(TalkKeyCopy::title(), u"Hold fn or Right Ctrl to talk"_s);
    EXPECT_EQ(TalkKeyCopy::permissionWhy(),
              u"To hear the fn or Right Ctrl key while you work in other apps, Linux asks you to join the input "
              "group. KOLU only looks for the fn and Right Ctrl keys. It does not record or keep what you type."_s);
    EXPECT_EQ(TalkKeyCopy::grantCommand(), u"sudo usermod -aG input $USER"_s);
    // Repeats the text of grantCommand, so the two expectations have to change together.
    EXPECT_EQ(TalkKeyCopy::permissionSteps(),
              u"Run sudo usermod -aG input $USER in a terminal, then log out and back in."_s);
    EXPECT_EQ(TalkKeyCopy::fallbackNote(), u"Until then, open KOLU from the system tray and type your question."_s);
}

TEST(TalkKeyCopy, FnSettingNoteNamesWhatFnAlsoDoes)
{
    // Begins with a space because it is appended straight to the first half of the sentence.
    const QString tail = u" as well. In your desktop's keyboard settings, remove that shortcut so fn only talks "
                         "to KOLU."_s;
    struct Case {
        FnKeyUsage usage;
        QString note;
    };
    // Unknown shares its note with EmojiAndSymbols, so the user still gets advice when the setting
    // cannot be read. DoNothing is the one note without the tail.
    const Case cases[]{
        {FnKeyUsage::DoNothing, u"The fn key is free for KOLU."_s},
        {FnKeyUsage::ChangeInputSource, u"On this computer, pressing fn changes the input language"_s + tail},
        {FnKeyUsage::Dictation, u"On this computer, pressing fn starts dictation"_s + tail},
        {FnKeyUsage::EmojiAndSymbols, u"On this computer, pressing fn opens emoji"_s + tail},
        {FnKeyUsage::Unknown, u"On this computer, pressing fn opens emoji"_s + tail},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TalkKeyCopy::fnSettingNote(c.usage), c.note) << int(c.usage);
}
