#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kolu {

// How KOLU hears the keys, as last seen. Granted: at least one keyboard
// device opens for reading, so the keys are heard everywhere. X11Only: no
// keyboard device can be read, but the X display gives its key events, which
// it does whatever window is in front on an X11 session and under Wayland
// only over X windows such as KOLU's own; fn is never among them. Denied:
// neither. Unknown: not checked yet, or no reader could be started.
enum class KeyAccess { Granted, Denied, Unknown, X11Only };

// What pressing fn does besides talking to KOLU. The first four stand for the
// system setting numbers 0 to 3.
enum class FnKeyUsage { DoNothing, ChangeInputSource, EmojiAndSymbols, Dictation, Unknown };

// 0 to 3 give the first four cases; none, a negative or a larger number is Unknown.
[[nodiscard]] FnKeyUsage fnKeyUsageFromSetting(std::optional<qint64> setting);
// The desktop has no setting that gives fn another job, so this is always DoNothing.
[[nodiscard]] FnKeyUsage systemFnKeyUsage();
// True for every case but DoNothing, Unknown included.
[[nodiscard]] bool mayInterfere(FnKeyUsage usage);

// Turns key events into talk-key presses: a press counts only while the talk
// key is held on its own. Once it turns out to be part of a combination it is
// cancelled, and nothing more is reported until the talk key goes up and
// comes down alone again. A fresh filter is the reset state.
class FnKeyFilter {
public:
    struct Input {
        enum class Kind {
            Modifiers, // the modifier keys changed
            KeyDown,   // an ordinary key went down
        };
        Kind kind = Kind::KeyDown;
        bool fn = false;     // Modifiers: the talk key is now down
        bool others = false; // Modifiers: any other counted modifier is down

        [[nodiscard]] static Input modifiers(bool fn, bool others) { return {Kind::Modifiers, fn, others}; }
        [[nodiscard]] static Input keyDown() { return {Kind::KeyDown, false, false}; }

        bool operator==(const Input &) const = default;
    };

    enum class Output { Pressed, Released, Cancelled };

    // Feeds one input; the output it causes, if any.
    std::optional<Output> handle(const Input &input);

    bool operator==(const FnKeyFilter &) const = default;

private:
    enum class State {
        Idle,     // the talk key is up, or was not seen going down
        Alone,    // the talk key went down alone and nothing else happened since
        Combined, // part of a combination; silent until the talk key goes up
    };
    State m_state = State::Idle;
};

// One raw key event, free of any device API. `code` is the Linux input event
// code of the key (linux/input-event-codes.h, as evdev reports it).
struct KeyEvent {
    enum class Action { Up, Down, Repeat }; // evdev values 0, 1, 2

    int code = 0;
    Action action = Action::Down;
    // When it happened, by its device's clock on the steady clock's scale,
    // or when the reader's own thread read it if the device gives no time;
    // unset for events made otherwise. A busy machine reads and handles keys
    // late, but a tap stays a tap by when its keys moved.
    std::chrono::steady_clock::time_point at{};

    // Nothing for a value evdev never gives a key.
    [[nodiscard]] static std::optional<KeyEvent> fromEvdev(int code, int value);

    // The same key doing the same, whenever it did.
    bool operator==(const KeyEvent &other) const { return code == other.code && action == other.action; }
};

// Follows the held modifiers across key events and feeds the fn-alone filter.
// The talk keys are fn where a keyboard reports it, and Right Ctrl always.
// Counted as other modifiers: both Shifts, Left Ctrl, both Alts and both
// Super keys, and the second talk key when both are held. Caps Lock, Num Lock
// and mouse or pad buttons count for nothing; any other key going down, or
// repeating, is an ordinary key.
class TalkKeyTracker {
public:
    std::optional<FnKeyFilter::Output> handle(const KeyEvent &event);

    bool operator==(const TalkKeyTracker &) const = default;

private:
    FnKeyFilter m_filter;
    std::uint16_t m_held = 0; // one bit per modifier key, in the order of TalkKey.cpp's table
};

namespace TalkKeySetup {
// The talk key needs the user's attention unless it is heard and fn does
// nothing else: keyboards readable, or the display's keys when joining the
// input group (`inputGroupHelps`) could not do better.
[[nodiscard]] bool needsAttention(KeyAccess inputMonitoring, FnKeyUsage fnUsage, bool inputGroupHelps = false);
} // namespace TalkKeySetup

// The user-facing texts of the talk-key setup.
namespace TalkKeyCopy {
[[nodiscard]] QString title();
// The tray's one-line hint: the title while the keys may be heard in full,
// Right Ctrl alone through X11 (fn never comes that way), and the way to
// type while no key is heard.
[[nodiscard]] QString hint(KeyAccess access);
[[nodiscard]] QString permissionWhy();
[[nodiscard]] QString permissionSteps();
[[nodiscard]] QString fallbackNote();
// The heading of the key-access block for a state other than granted; with
// `inputGroupHelps` the input group is offered.
[[nodiscard]] QString accessHeading(KeyAccess access, bool inputGroupHelps);
// What the key-access block says under its heading.
[[nodiscard]] QString accessStatus(KeyAccess access, bool inputGroupHelps);
// The command that grants keyboard access, for the copy button.
[[nodiscard]] QString grantCommand();
// The note on what fn does besides talking to KOLU.
[[nodiscard]] QString fnSettingNote(FnKeyUsage usage);
} // namespace TalkKeyCopy

} // namespace kolu
