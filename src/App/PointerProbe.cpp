/*
 * Reports the pointer through one of two probes, chosen once in system(): a query to the X server
 * when Qt runs on an xcb connection, Qt's own cursor position otherwise. Both ask afresh on each
 * query(). The connection is borrowed from Qt, so an XcbProbe must not be used after the
 * QGuiApplication is gone.
 */
#include "App/PointerProbe.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kolu {

namespace {

class CursorProbe : public PointerProbe {
public:
    std::optional<State> query() override { return State{QCursor::pos(), false}; }
};

class XcbProbe final : public PointerProbe {
public:
    explicit XcbProbe(xcb_connection_t *connection) : m_connection(connection) {}

    std::optional<State> query() override
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        if (!screen)
            return std::nullopt;
        // Blocks for a round trip to the server; the reply is the caller's to free.
        xcb_query_pointer_reply_t *reply =
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, screen->root), nullptr);
        if (!reply)
            return std::nullopt;
        // The wheel arrives as buttons 4 and 5, so scrolling does not count as a press.
        constexpr uint16_t buttons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;
        State state;
        // The server answers in device pixels; Qt places windows in
        // device-independent ones.
        const qreal ratio = qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1.0;
        // At a ratio of 2, device pixel 301 gives 150.5 and rounds to 151.
        state.position = QPoint(qRound(reply->root_x / ratio), qRound(reply->root_y / ratio));
        state.buttonDown = (reply->mask & buttons) != 0;
        std::free(reply);
        return state;
    }

private:
    xcb_connection_t *m_connection;
};

} // namespace

std::unique_ptr<PointerProbe> PointerProbe::system()
{
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (xcb_connection_t *connection = x11->connection())
            return std::make_unique<XcbProbe>(connection);
    }
    return std::make_unique<CursorProbe>();
}

} // namespace kolu
