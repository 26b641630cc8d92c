/*
 * Checks that Compositor::isRunning() follows the ownership of the screen's compositor selection.
 * A second X client takes the selection over its own connection, and later drops it by
 * disconnecting. The test needs the xcb platform and a display on which no compositor runs.
 */
#include "App/Compositor.h"

#include "TestAsync.h"

#include <QByteArray>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace kolu;
using namespace kolu::testing;

namespace {

// Another client on the display that claims the compositor's selection of
// its screen, as a compositing manager does when it starts.
class StandInCompositor {
public:
    // Any early return leaves m_selection at XCB_ATOM_NONE, so running() reports the failure.
    StandInCompositor()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        // xcb_connect never returns null; a failed connection must also be disconnected, which
        // stop() does.
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Screen 0 gives _NET_WM_CM_S0.
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        if (!atom)
            return;
        m_selection = atom->atom;
        std::free(atom);
        xcb_set_selection_owner(m_connection, m_window, m_selection, XCB_CURRENT_TIME);
        roundTrip();
    }
    ~StandInCompositor() { stop(); }
    StandInCompositor(const StandInCompositor &) = delete;
    StandInCompositor &operator=(const StandInCompositor &) = delete;

    [[nodiscard]] bool running() const { return m_connection && m_selection != XCB_ATOM_NONE; }

    // Gone with its connection, as a compositor that quits.
    void stop()
    {
        // The X server releases a client's selections when its connection closes. Clearing the
        // pointer lets the destructor call stop() again.
        if (m_connection)
            xcb_disconnect(m_connection);
        m_connection = nullptr;
    }

private:
    void roundTrip()
    {
        // Requests are buffered and handled in order, so the reply proves that the server has
        // processed the selection request before it.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
};

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

TEST(Compositor, IsRunningWhileTheScreensCompositorSelectionHasAnOwner)
{
    if (!onX11())
        GTEST_SKIP() << "needs an X display";
    // The virtual display starts without one.
    ASSERT_FALSE(Compositor::isRunning());

    StandInCompositor compositor;
    ASSERT_TRUE(compositor.running());
    EXPECT_TRUE(Compositor::isRunning());

    compositor.stop();
    // The server notices the disconnect in its own time, hence the polling.
    EXPECT_TRUE(spinUntil([] { return !Compositor::isRunning(); }));
}
