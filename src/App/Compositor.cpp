/*
 * Finds out whether a compositor runs in two round trips to the X server, from selection name to
 * atom and from atom to owner.
 */
#include "App/Compositor.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kolu::Compositor {

bool isRunning()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return true;
    // The screen of $DISPLAY, the one Qt opened.
    char *host = nullptr;
    int display = 0;
    int screen = 0;
    // Zero means the display name could not be parsed, and the first screen is assumed. A display
    // of :0.1 gives screen 1 and the selection _NET_WM_CM_S1.
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    // No reply means the request failed, which counts as no compositor, unlike a missing X11
    // connection above.
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    // only_if_exists: no atom means no client ever named that selection.
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return false;
    const bool owned = owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

} // namespace kolu::Compositor
