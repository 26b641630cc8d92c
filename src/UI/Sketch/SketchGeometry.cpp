#include "SketchGeometry.h"

#include <QHash>

#include <cstring>
#include <limits>

namespace kolu {
namespace {

struct Interleaved {
    std::weak_ptr<const MeshSources> owner;
    QByteArray bytes; // position then normal, six floats a vertex
    QVector3D low;
    QVector3D high;
};

constexpr int vertexStride = 6 * sizeof(float);

// Keyed by address and checked against the owner, so a freed and reused
// address is never mistaken for the arrays that lived there. Main thread only.
const Interleaved &interleaved(const std::shared_ptr<const MeshSources> &sources)
{
    static QHash<const MeshSources *, Interleaved> cache;
    auto found = cache.find(sources.get());
    if (found != cache.end() && found->owner.lock() == sources)
        return *found;
    if (cache.size() > 512)
        cache.removeIf([](const QHash<const MeshSources *, Interleaved>::iterator it) { return it->owner.expired(); });

    Interleaved entry;
    entry.owner = sources;
    const qsizetype count = sources->vertices.size();
    entry.bytes.resize(count * vertexStride);
    auto *out = reinterpret_cast<float *>(entry.bytes.data());
    constexpr float big = std::numeric_limits<float>::max();
    QVector3D low(big, big, big), high(-big, -big, -big);
    for (qsizetype i = 0; i < count; ++i) {
        const QVector3D &v = sources->vertices[i];
        const QVector3D &n = sources->normals[i];
        const float values[6] = {v.x(), v.y(), v.z(), n.x(), n.y(), n.z()};
        std::memcpy(out + 6 * i, values, sizeof values);
        low = QVector3D(std::min(low.x(), v.x()), std::min(low.y(), v.y()), std::min(low.z(), v.z()));
        high = QVector3D(std::max(high.x(), v.x()), std::max(high.y(), v.y()), std::max(high.z(), v.z()));
    }
    entry.low = count ? low : QVector3D();
    entry.high = count ? high : QVector3D();
    return *cache.insert(sources.get(), std::move(entry));
}

} // namespace

SketchGeometry::SketchGeometry(QQuick3DObject *parent)
    : QQuick3DGeometry(parent)
{
    // The layout stands from the start: the scene may look at a geometry
    // before it has anything to show.
    describe();
}

void SketchGeometry::describe()
{
    clear();
    setStride(vertexStride);
    setPrimitiveType(PrimitiveType::Triangles);
    addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
    addAttribute(Attribute::NormalSemantic, 3 * sizeof(float), Attribute::F32Type);
    addAttribute(Attribute::IndexSemantic, 0, Attribute::U32Type);
}

void SketchGeometry::setMesh(MeshGeometryPtr mesh)
{
    if (mesh == m_mesh)
        return;
    m_mesh = std::move(mesh);
    if (!m_mesh || !m_mesh->sources) {
        // Nothing to draw: the node is hidden, the arrays may stay.
        return;
    }
    if (m_shownSources != m_mesh->sources) {
        // The layout set at construction stays; only the data changes.
        const Interleaved &vertices = interleaved(m_mesh->sources);
        setVertexData(vertices.bytes);
        setBounds(vertices.low, vertices.high);
        m_shownSources = m_mesh->sources;
    }
    const QList<quint32> &indices = m_mesh->indices;
    setIndexData(QByteArray(reinterpret_cast<const char *>(indices.constData()),
                            indices.size() * qsizetype(sizeof(quint32))));
    ++m_uploads;
    update();
}

} // namespace kolu
