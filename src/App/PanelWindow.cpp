#include "App/PanelWindow.h"

#include <QResizeEvent>
#include <QSurfaceFormat>

namespace kolu {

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
    setFlag(Qt::WindowTransparentForInput, ignores);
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
