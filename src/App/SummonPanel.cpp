/*
 * Keeps the panel's size equal to what its content asks for, its position to what the placement
 * hook says, and its claim on the keyboard to a single window flag. Content changes reach
 * followContentSize(), which goes through setFrame(), so a panel that grows is also placed anew.
 */
#include "App/SummonPanel.h"

#include <QKeyEvent>
#include <QtMath>

namespace kolu {

SummonPanel::SummonPanel(QWindow *parent)
    : PanelWindow(initialSize, parent)
{
}

void SummonPanel::setPlace(Placement place)
{
    m_place = std::move(place);
}

void SummonPanel::setOnEscape(std::function<void()> onEscape)
{
    m_onEscape = std::move(onEscape);
}

void SummonPanel::setFrame(const QRect &frame)
{
    QRect target = frame;
    if (m_place) {
        const QPointF origin = m_place(QSizeF(frame.size())).topLeft();
        target.moveTopLeft(QPoint(qRound(origin.x()), qRound(origin.y())));
    }
    setGeometry(target);
}

void SummonPanel::makeKey()
{
    // Cleared before the request, since a window that refuses focus would not be activated.
    changeFlag(Qt::WindowDoesNotAcceptFocus, false);
    requestActivate();
}

void SummonPanel::resignKey()
{
    changeFlag(Qt::WindowDoesNotAcceptFocus, true);
}

bool SummonPanel::acceptsKeyboard() const
{
    return !flags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

void SummonPanel::orderOut()
{
    PanelWindow::orderOut();
    resignKey();
}

void SummonPanel::layoutContent()
{
    QQuickItem *item = content();
    // Connects once per content item; connecting at each layout would pile up handlers.
    if (item != m_watched) {
        disconnect(m_implicitWidth);
        disconnect(m_implicitHeight);
        m_watched = item;
        if (item) {
            m_implicitWidth = connect(item, &QQuickItem::implicitWidthChanged, this,
                                      &SummonPanel::followContentSize);
            m_implicitHeight = connect(item, &QQuickItem::implicitHeightChanged, this,
                                       &SummonPanel::followContentSize);
            followContentSize();
        }
    }
    PanelWindow::layoutContent();
}

void SummonPanel::followContentSize()
{
    const QQuickItem *item = content();
    if (!item)
        return;
    // Rounded up so nothing is cut off: 239.2 becomes 240. An unchanged size stops here, which
    // ends the round of resize and layout.
    const QSize wanted(qCeil(item->implicitWidth()), qCeil(item->implicitHeight()));
    // Content that does not say how big it wants to be leaves the size alone.
    if (wanted.isEmpty() || wanted == size())
        return;
    setFrame(QRect(position(), wanted));
}

void SummonPanel::keyPressEvent(QKeyEvent *event)
{
    // Items in the content get the key first.
    PanelWindow::keyPressEvent(event);
    if (event->isAccepted() || event->key() != Qt::Key_Escape || event->isAutoRepeat())
        return;
    event->accept();
    if (m_onEscape)
        m_onEscape();
}

} // namespace kolu
