#include "App/PanelWindow.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QSurfaceFormat>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kolu {

namespace {

// Qt's X11 window stops listening for key events along with the mouse when
// it lets clicks through; the keyboard focus stays, so typed keys would be
// lost. Clicks pass through by the window's empty input shape alone: key
// events can be asked for again without taking any click.
void keepKeyEvents(WId window)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window)
        return;
    const auto id = xcb_window_t(window);
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
    if (!attributes)
        return;
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    std::free(attributes);
    xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
    // Wait until the server has it: a key pressed after this returns, and
    // handled by the server before a request still on its way, would
    // otherwise reach the window while it listens to no keys.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace

PanelWindow::PanelWindow(const QSize &initialSize, QWindow *parent)
    : QQuickWindow(parent)
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    // Without an alpha channel the window system gives an opaque visual and
    // the transparent colour shows as black even under a compositor.
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    setColor(Qt::transparent);
    setGeometry(QRect(QPoint(0, 0), initialSize));

    connect(this, &QWindow::widthChanged, this, [this] { layoutContent(); });
    connect(this, &QWindow::heightChanged, this, [this] { layoutContent(); });
}

void PanelWindow::setContent(QQuickItem *item)
{
    if (item == m_content)
        return;
    if (m_content) {
        m_content->setParentItem(nullptr);
        m_content->deleteLater();
    }
    m_content = item;
    if (item) {
        item->setParent(contentItem());
        item->setParentItem(contentItem());
    }
    layoutContent();
}

void PanelWindow::orderFront()
{
    show();
    raise();
    if (ignoresMouseEvents())
        keepKeyEvents(winId());
}

void PanelWindow::orderOut()
{
    hide();
}

bool PanelWindow::ignoresMouseEvents() const
{
    return flags().testFlag(Qt::WindowTransparentForInput);
}

void PanelWindow::setIgnoresMouseEvents(bool ignores)
{
    if (ignores == ignoresMouseEvents())
        return;
    m_inputRegionSet = true;
    changeFlag(Qt::WindowTransparentForInput, ignores);
}

void PanelWindow::changeFlag(Qt::WindowType flag, bool on)
{
    // Every change of the flags sets the window's event mask anew.
    setFlag(flag, on);
    if (ignoresMouseEvents() && handle())
        keepKeyEvents(winId());
}

void PanelWindow::resizeEvent(QResizeEvent *event)
{
    QQuickWindow::resizeEvent(event);
    // On X11, taking clicks again sets an input region of the size the window
    // had then; a window that grew afterwards would let clicks through its
    // new part. Setting the flag again measures the region anew.
    if (m_inputRegionSet && !ignoresMouseEvents()) {
        setFlag(Qt::WindowTransparentForInput, true);
        setFlag(Qt::WindowTransparentForInput, false);
    }
}

void PanelWindow::layoutContent()
{
    if (m_content) {
        m_content->setPosition(QPointF(0, 0));
        m_content->setSize(QSizeF(size()));
    }
}

} // namespace kolu
