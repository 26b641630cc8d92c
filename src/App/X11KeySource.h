#pragma once

#include "App/KeyEventSource.h"

#include <memory>

namespace kolu {

// The X display's raw key events (XInput 2 raw key press and release, chosen
// on the root window), as evdev key records: the second way to hear the talk
// key when no keyboard device can be read. They need no rights and grab
// nothing. On an X11 session they arrive whatever window has focus; under
// XWayland only while an X window has focus. X key codes are evdev codes
// plus 8, so keys whose evdev code is above 247 (fn among them) never arrive.
//
// `display` as for XOpenDisplay; none means $DISPLAY. Nothing when there is
// no display or it lacks XInput 2.1 (raw events reach every client only from
// that version on); the reason is logged.
[[nodiscard]] std::unique_ptr<KeyEventSource> makeX11RawKeySource(const char *display = nullptr);

} // namespace kolu
