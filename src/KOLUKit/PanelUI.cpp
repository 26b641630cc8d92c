/*
 * Keeps the panel's state and signals a change only after the new value is stored, so a handler
 * that reads back sees it. Plain values leave comparing and storing to assignChanged, while
 * rectangles are compared exactly by the helpers here. Every write to the control frames, whether
 * of the whole map or of one id, builds a complete new map and hands it to assignControlFrames,
 * the one place that stores and announces it.
 */
#include "KOLUKit/PanelUI.h"

#include "KOLUKit/Presence.h"
#include "KOLUKit/PropertyAssign.h"

namespace kolu {

namespace {

// QRectF's own == is fuzzy; a frame that moved by a fraction of a pixel is
// still a change the content reported.
bool sameRect(const QRectF &a, const QRectF &b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

bool sameFrames(const QMap<QString, QRectF> &a, const QMap<QString, QRectF> &b)
{
    if (a.size() != b.size())
        return false;
    // Both maps iterate in key order, so equal maps match pair by pair. The size check above keeps
    // the second iterator from running past its end.
    for (auto i = a.cbegin(), j = b.cbegin(); i != a.cend(); ++i, ++j) {
        if (i.key() != j.key() || !sameRect(i.value(), j.value()))
            return false;
    }
    return true;
}

} // namespace

PanelUI::PanelUI(QObject *parent)
    : QObject(parent)
{
}

void PanelUI::setHovering(bool value)
{
    if (assignChanged(m_hovering, value))
        emit hoveringChanged();
}

void PanelUI::setFieldFocused(bool value)
{
    if (assignChanged(m_fieldFocused, value))
        emit fieldFocusedChanged();
}

void PanelUI::setDraft(const QString &value)
{
    if (assignChanged(m_draft, value))
        emit draftChanged();
}

void PanelUI::setFocusRequest(int value)
{
    // Writing the number already held signals nothing, so a new request needs a different value.
    if (assignChanged(m_focusRequest, value))
        emit focusRequestChanged();
}

void PanelUI::setTypeMode(bool value)
{
    if (assignChanged(m_typeMode, value))
        emit typeModeChanged();
}

void PanelUI::setStaged(bool value)
{
    // The orb's box side is derived from this flag and shares its signal, so readers of either are
    // told here.
    if (assignChanged(m_staged, value))
        emit stagedChanged();
}

void PanelUI::setVisible(bool value)
{
    if (assignChanged(m_visible, value))
        emit visibleChanged();
}

void PanelUI::setOrbFrame(const QRectF &value)
{
    if (sameRect(m_orbFrame, value))
        return;
    m_orbFrame = value;
    emit orbFrameChanged();
}

void PanelUI::setTipFrame(const QRectF &value)
{
    if (sameRect(m_tipFrame, value))
        return;
    m_tipFrame = value;
    emit tipFrameChanged();
}

QVariantMap PanelUI::controlFrames() const
{
    QVariantMap map;
    for (auto i = m_controlFrames.cbegin(); i != m_controlFrames.cend(); ++i)
        map.insert(i.key(), i.value());
    return map;
}

void PanelUI::setControlFrames(const QVariantMap &value)
{
    // Starts empty, so this replaces rather than merges: an id missing from the given map loses
    // its frame.
    QMap<QString, QRectF> frames;
    for (auto i = value.cbegin(); i != value.cend(); ++i) {
        // QML hands rectangles over as QRectF; a QRect from C++ is taken too.
        const QMetaType type = i.value().metaType();
        // Tested before converting, because toRectF turns any other type into an empty rectangle,
        // which would be stored as a real frame.
        if (type == QMetaType::fromType<QRectF>() || type == QMetaType::fromType<QRect>())
            frames.insert(i.key(), i.value().toRectF());
    }
    assignControlFrames(std::move(frames));
}

void PanelUI::setControlFrame(const QString &id, const QRectF &frame)
{
    // Edits a copy, since the stored map must stay as it was for the comparison in
    // assignControlFrames.
    QMap<QString, QRectF> frames = m_controlFrames;
    frames.insert(id, frame);
    assignControlFrames(std::move(frames));
}

void PanelUI::removeControlFrame(const QString &id)
{
    QMap<QString, QRectF> frames = m_controlFrames;
    // Removing an unknown id leaves the copy equal to the stored map, so nothing is signalled.
    frames.remove(id);
    assignControlFrames(std::move(frames));
}

QList<QRectF> PanelUI::controlFrameList() const
{
    return m_controlFrames.values();
}

void PanelUI::assignControlFrames(QMap<QString, QRectF> frames)
{
    if (sameFrames(m_controlFrames, frames))
        return;
    m_controlFrames = std::move(frames);
    emit controlFramesChanged();
}

qreal PanelUI::orbBoxSide() const
{
    return PresenceLayout::orbBoxSide(m_staged);
}

qreal PanelUI::orbHitShare()
{
    return PresenceLayout::orbHitShare;
}

} // namespace kolu
