#include "App/StageWindow.h"

#include <QScreen>

namespace kolu {

StageWindow::StageWindow(QWindow *parent)
    : PanelWindow(initialSize, parent)
{
    setIgnoresMouseEvents(true);
}

void StageWindow::cover(const QScreen *screen)
{
    if (screen)
        setGeometry(screen->geometry());
}

void StageWindow::orderFrontBelow(QWindow *above)
{
    orderFront();
    // The window system has no "just below that one" for us: raise the
    // stage, then the window that must stay above it.
    if (above && above != this && above->isVisible())
        above->raise();
}

} // namespace kolu
