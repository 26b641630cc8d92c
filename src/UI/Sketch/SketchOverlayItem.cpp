/*
 * Asks for a repaint whenever the attached scene shows a frame, and when painting reads the frame,
 * fit and time from the scene at that moment.
 */
#include "SketchOverlayItem.h"

#include "SketchSceneModel.h"
#include "VisualBoard/SketchOverlay.h"

#include <QPainter>

namespace kolu {

SketchOverlayItem::SketchOverlayItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void SketchOverlayItem::setScene(SketchSceneModel *scene)
{
    if (scene == m_scene)
        return;
    // On the first call the handle is still empty, which disconnect accepts and ignores.
    disconnect(m_connection);
    m_scene = scene;
    if (scene)
        m_connection = connect(scene, &SketchSceneModel::frameShown, this, [this] { update(); });
    emit sceneChanged();
    // Needed for a null scene too, so that the last drawing is wiped.
    update();
}

void SketchOverlayItem::paint(QPainter *painter)
{
    if (!m_scene)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    SketchOverlay::draw(*painter, m_scene->frame(), m_scene->renderer().fit(), m_scene->time(), size());
}

} // namespace kolu
