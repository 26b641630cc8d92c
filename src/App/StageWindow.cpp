#include "App/StageWindow.h"

#include <QEvent>
#include <QScreen>

namespace kolu {

StageWindow::StageWindow(Framing framing, QWindow *parent)
    : PanelWindow(framing == Framing::Overlay ? initialSize : framedSize, parent)
    , m_framing(framing)
{
    if (framing == Framing::Overlay) {
        setIgnoresMouseEvents(true);
        return;
    }
    // A window like any other that stays above while the drawing plays, and
    // never takes the keyboard from the application in front.
    setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
             | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setTitle(QStringLiteral("KOLU Visual"));
    setColor(QColor::fromRgb(framedBackdrop));
}

void StageWindow::place(const QScreen *screen, QSize framedSize)
{
    if (!screen)
        return;
    if (m_framing == Framing::Overlay) {
        setGeometry(screen->geometry());
        return;
    }
    const QRect area = screen->availableGeometry();
    // Room is left for the window manager's frame around it.
    const QSize size = framedSize.boundedTo(area.size() - QSize(40, 80));
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(area.center());
    setGeometry(frame);
}

void StageWindow::orderFrontBelow(QWindow *above)
{
    orderFront();
    // The window system has no "just below that one" for us: raise the
    // stage, then the window that must stay above it.
    if (above && above != this && above->isVisible())
        above->raise();
}

bool StageWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Close && m_framing == Framing::Framed) {
        event->ignore();
        Q_EMIT closeRequested();
        return true;
    }
    return PanelWindow::event(event);
}

} // namespace kolu
