#pragma once

#include <QLoggingCategory>
#include <QString>

#include <linux/input.h>

#include <memory>
#include <vector>

namespace kolu {

Q_DECLARE_LOGGING_CATEGORY(lcKeys)

// Where the key reader gets `input_event` records from: an evdev device node
// through libevdev, or any other descriptor that carries the raw records (a
// pipe in tests). Both hand the same records to the one decoding path.
class KeyEventSource {
public:
    enum class ReadStatus {
        Open,   // read what was there, possibly nothing; more may come
        Closed, // the source is gone (end of file, device unplugged, error)
    };

    virtual ~KeyEventSource() = default;

    // The descriptor to wait on; it is non-blocking and owned by the source.
    [[nodiscard]] virtual int fd() const = 0;
    // What the source is known by, e.g. the device node's path.
    [[nodiscard]] virtual QString name() const = 0;
    // Appends the records that can be read now without blocking.
    virtual ReadStatus read(std::vector<input_event> &out) = 0;
};

// Raw records from `fd`, which the source takes over (and closes). A record
// split across reads is put back together; a trailing part at the end of the
// stream is dropped.
[[nodiscard]] std::unique_ptr<KeyEventSource> makeRawEventSource(int fd, const QString &name);

// What an opened device node turned out to be.
struct EvdevOpening {
    enum class Kind {
        Keyboard,    // reports keyboard keys; `source` reads it
        NotKeyboard, // an evdev device without keyboard keys (a mouse, a pad)
        NotEvdev,    // libevdev does not accept it
    };
    Kind kind = Kind::NotEvdev;
    std::unique_ptr<KeyEventSource> source;
};

// An evdev device node opened as `fd`, taken over by the result (closed
// unless it is a keyboard). After the kernel dropped events, the device's key
// state is read again so that a key released meanwhile still arrives as
// released.
[[nodiscard]] EvdevOpening makeEvdevKeyboardSource(int fd, const QString &name);

} // namespace kolu
