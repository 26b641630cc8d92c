#pragma once

#include <QPoint>

#include <memory>
#include <optional>

namespace kolu {

// Where the pointer is on the desktop and whether a mouse button is held,
// whichever program is under it. X11 tells any client this on request; the
// presence controller asks while its panel is shown, to let clicks through
// the panel's empty parts and to hear clicks elsewhere that dismiss it.
class PointerProbe {
public:
    struct State {
        QPoint position; // global, in device-independent pixels
        bool buttonDown = false;

        bool operator==(const State &) const = default;
    };

    virtual ~PointerProbe() = default;
    // Nothing when the window system does not say.
    [[nodiscard]] virtual std::optional<State> query() = 0;

    // The X server's answer under xcb; elsewhere the cursor position only,
    // with no buttons.
    [[nodiscard]] static std::unique_ptr<PointerProbe> system();
};

} // namespace kolu
