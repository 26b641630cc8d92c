/*
 * Mirrors renderer nodes into properties QML can bind to, and lists such parts for repeaters. Each
 * show() call hands the mesh to the geometry, then compares visibility, placement, opacity and
 * colour with the last values and emits only the signals of what changed.
 */
#include "SketchPart.h"

#include "SketchGeometry.h"
#include "VisualBoard/SketchRenderer.h"
#include "VisualBoard/SketchStudio.h"

namespace kolu {

SketchPart::SketchPart(QObject *parent)
    : QObject(parent)
    , m_geometry(new SketchGeometry)
{
    // A 3D object takes no QObject parent of another kind; this one owns it.
    static_cast<QObject *>(m_geometry)->setParent(this);
}

void SketchPart::show(const SketchNode &node, bool groupShown)
{
    // Done before shownChanged goes out, so a part that turns visible already has its mesh.
    m_geometry->setMesh(node.geometry);
    const bool shown = groupShown && node.visible && node.geometry;
    if (shown != m_shown) {
        m_shown = shown;
        emit shownChanged();
    }
    if (!shown)
        return; // a hidden part keeps its last look; nothing else needs to move
    // The three share one signal and are all stored before it, so a handler never reads a mix of
    // old and new placement.
    if (node.position != m_position || node.rotation != m_rotation || node.scale != m_scale) {
        m_position = node.position;
        m_rotation = node.rotation;
        m_scale = node.scale;
        emit placeChanged();
    }
    if (double(node.opacity) != m_opacity) {
        m_opacity = node.opacity;
        emit opacityChanged();
    }
    // The flag forces the first pass: m_strokeColor starts as Ink, so a first node in Ink would
    // otherwise look unchanged and leave m_color unset. The material is not compared, so a part
    // has to keep the one it began with.
    if (!m_coloured || node.color != m_strokeColor) {
        m_coloured = true;
        m_strokeColor = node.color;
        const QColor rgb = SketchStudio::rgb(node.color);
        switch (node.material) {
        case SketchMaterial::Tube:
        case SketchMaterial::Cap: {
            // Ink and Grey emit 0.55 times their linear colour, the other colours 1.05 times.
            const bool pale = node.color == StrokeColor::Ink || node.color == StrokeColor::Grey;
            m_color = rgb;
            m_emissive = SketchStudio::linear(rgb) * float(pale ? paleGlow : glow);
            break;
        }
        case SketchMaterial::Pen:
            // The surface adds no colour of its own; the pen's colour comes from the emission
            // alone.
            m_color = Qt::black;
            m_emissive = SketchStudio::linear(SketchStudio::hot(node.color)) * float(SketchRenderer::penGlow);
            break;
        case SketchMaterial::Halo:
        case SketchMaterial::Fill:
        case SketchMaterial::Solid:
            m_color = rgb;
            m_emissive = {};
            break;
        }
        emit colorChanged();
    }
}

SketchPartList::SketchPartList(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SketchPartList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_parts.size());
}

QVariant SketchPartList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != Qt::UserRole)
        return {};
    return QVariant::fromValue<QObject *>(m_parts[index.row()]);
}

QHash<int, QByteArray> SketchPartList::roleNames() const
{
    return {{Qt::UserRole, "part"}};
}

// The list does not own its parts: a part must be removed before it is deleted, or data() would
// hand out a dangling pointer.
void SketchPartList::append(SketchPart *part)
{
    const int row = int(m_parts.size());
    // The range names the row as it will be after the insert, so the first part gives 0 to 0.
    beginInsertRows({}, row, row);
    m_parts.append(part);
    endInsertRows();
}

void SketchPartList::remove(SketchPart *part)
{
    const int row = int(m_parts.indexOf(part));
    // A part that is not listed gives -1, which is no valid row to announce.
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_parts.removeAt(row);
    endRemoveRows();
}

} // namespace kolu
