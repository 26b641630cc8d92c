#pragma once

#include "VisualBoard/MeshGeometry.h"

#include <QVector3D>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kolu::test {

inline bool finite(const QVector3D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// What a custom geometry node needs of its arrays: one normal per vertex,
// finite vertices, unit normals, whole triangles, indices inside the sources.
inline void expectSoundSources(const MeshSources &sources, const std::string &what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(sources.vertices.size(), sources.normals.size());
    for (qsizetype i = 0; i < sources.vertices.size(); ++i) {
        ASSERT_TRUE(finite(sources.vertices[i])) << "vertex " << i;
        ASSERT_TRUE(finite(sources.normals[i])) << "normal " << i;
        ASSERT_NEAR(sources.normals[i].length(), 1.0, 1e-5) << "normal " << i;
    }
}

inline void expectSoundGeometry(const MeshGeometry &geometry, const std::string &what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(geometry.sources);
    expectSoundSources(*geometry.sources, what);
    ASSERT_FALSE(geometry.indices.isEmpty());
    ASSERT_EQ(geometry.indices.size() % 3, 0);
    const auto vertices = quint32(geometry.sources->vertices.size());
    for (qsizetype i = 0; i < geometry.indices.size(); ++i)
        ASSERT_LT(geometry.indices[i], vertices) << "index " << i;
}

// The face normal of triangle t, by the counter-clockwise front-face rule.
inline QVector3D faceNormal(const MeshGeometry &geometry, qsizetype t)
{
    const QList<QVector3D> &v = geometry.sources->vertices;
    const QVector3D a = v[geometry.indices[3 * t]];
    const QVector3D b = v[geometry.indices[3 * t + 1]];
    const QVector3D c = v[geometry.indices[3 * t + 2]];
    return QVector3D::crossProduct(b - a, c - a);
}

// The mean of a triangle's three vertex normals.
inline QVector3D vertexNormal(const MeshGeometry &geometry, qsizetype t)
{
    const QList<QVector3D> &n = geometry.sources->normals;
    return n[geometry.indices[3 * t]] + n[geometry.indices[3 * t + 1]] + n[geometry.indices[3 * t + 2]];
}

} // namespace kolu::test
