#pragma once

namespace kolu {

// Whether a compositing manager runs, so that a translucent window shows
// what lies beneath it. Without one, X11 draws the clear parts of a window
// black. A compositor owns the _NET_WM_CM_S<screen> selection of the
// screen it composites; asked anew on every call, as one may start or stop
// at any time.
namespace Compositor {

// The X server's answer under xcb; elsewhere (no X11) translucency is
// taken to work.
[[nodiscard]] bool isRunning();

} // namespace Compositor
} // namespace kolu
