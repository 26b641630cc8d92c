#pragma once

#include "App/KeyEventSource.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace kolu {

// The keyboards KOLU may read: lists the device nodes and opens them, and
// opens the X display's keys for when no node can be read. The talk-key
// controller asks it every 2 seconds; tests put in their own.
class KeyboardDevices {
public:
    struct Opening {
        enum class Status {
            Opened,      // a keyboard, readable; `source` reads it
            NotKeyboard, // readable, but reports no keyboard keys
            Denied,      // the system refused to open it; joining the input group would help
            Failed,      // gone, or not an input device
        };
        Status status = Status::Failed;
        std::unique_ptr<KeyEventSource> source;
    };

    virtual ~KeyboardDevices() = default;

    // The device nodes that may be keyboards, e.g. every /dev/input/event*.
    [[nodiscard]] virtual QStringList list() = 0;
    // Opens one node for reading, without grabbing it.
    [[nodiscard]] virtual Opening open(const QString &path) = 0;
    // The display's raw key events, the second way to hear keys; none
    // without a display that gives them.
    [[nodiscard]] virtual std::unique_ptr<KeyEventSource> openDisplayKeys() { return nullptr; }

    // The evdev nodes `event*` in `folder`, and the keys of the X display
    // named by $DISPLAY.
    [[nodiscard]] static std::shared_ptr<KeyboardDevices> evdev(const QString &folder = QStringLiteral("/dev/input"));
};

} // namespace kolu
