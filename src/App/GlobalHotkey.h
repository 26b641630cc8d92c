#pragma once

#include "KOLUKit/TalkKey.h"

#include <QtGlobal>

#include <functional>
#include <linux/input-event-codes.h>

namespace kolu {

// One system-wide hot key, heard through the keyboard reader of the talk key
// whichever program is in front; the key is not consumed. Reports each press
// (true) and release (false) to a callback on the main thread. KOLU registers
// Escape without modifiers while the panel is shown.
class GlobalHotkey {
public:
    // Modifier bits; a hot key fires only when exactly its modifiers are held.
    enum Modifier : quint32 {
        NoModifier = 0,
        Shift = 1u << 0,
        Control = 1u << 1,
        Alt = 1u << 2,
        Super = 1u << 3,
    };

    struct Key {
        int code = KEY_ESC;          // the evdev key code
        quint32 modifiers = NoModifier;

        bool operator==(const Key &) const = default;
    };

    // Registers at once and takes the next id of the process. Main thread only.
    GlobalHotkey(Key key, std::function<void(bool isDown)> onChange);
    // Unregisters, so a callback never outlives its owner.
    ~GlobalHotkey();

    GlobalHotkey(const GlobalHotkey &) = delete;
    GlobalHotkey &operator=(const GlobalHotkey &) = delete;

    // Stops the reports; again changes nothing.
    void unregister();

    [[nodiscard]] quint32 id() const { return m_id; }
    [[nodiscard]] bool isRegistered() const { return m_registered; }

    // Every key event the keyboard reader hears, on the main thread, in order.
    static void deliver(const KeyEvent &event);
    // Forgets the keys seen held, for when the reader lost its keyboards.
    static void forgetHeldKeys();

private:
    quint32 m_id = 0;
    bool m_registered = false;
};

} // namespace kolu
