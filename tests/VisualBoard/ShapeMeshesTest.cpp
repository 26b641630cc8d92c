/*
 * Judges the meshes from ShapeMeshes by measuring them instead of comparing vertex lists. Flat
 * fills are checked by their summed triangle area, slab walls by stepping off the surface and
 * asking ShapeMeshes::inside, and the sphere and cone by comparing face normals with vertex
 * normals. The shared helpers in kolu::test check the arrays and supply the normals.
 */
#include "VisualBoard/ShapeMeshes.h"

#include "MeshChecks.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kolu;

namespace {

// Half the cross product of two edges is a triangle's signed area, positive when it runs
// counter-clockwise. A flipped triangle therefore fails here instead of quietly cancelling
// another; the tiny negative allowance admits slivers from rounding.
double area(const QList<QPointF> &triangles)
{
    double sum = 0;
    for (qsizetype i = 0; i + 2 < triangles.size(); i += 3) {
        const QPointF a = triangles[i], b = triangles[i + 1], c = triangles[i + 2];
        const double signedArea = ((b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y())) / 2;
        EXPECT_GE(signedArea, -1e-12) << "triangle " << i / 3 << " faces away from +z";
        sum += signedArea;
    }
    return sum;
}

QList<QPointF> rect(double x, double y, double w, double h)
{
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

TEST(ShapeMeshes, FilledRegionFollowsTheEvenOddRule)
{
    struct Case {
        const char *what;
        ShapeMeshes::Outlines outlines;
        double area;
    };
    // Under this rule the overlap of two outlines drops out: the squares share a 1 by 2 strip, so
    // 4 + 4 - 2 * 2 = 4. The bow tie crosses at (1, 1) and leaves two triangles of area 1.
    const Case cases[] = {
        {"a square", {rect(0, 0, 2, 2)}, 4},
        {"a square run clockwise", {{{0, 0}, {0, 2}, {2, 2}, {2, 0}}}, 4},
        {"a square with a hole", {rect(0, 0, 4, 4), rect(1, 1, 2, 2)}, 12},
        {"two overlapping squares", {rect(0, 0, 2, 2), rect(1, 0, 2, 2)}, 4},
        {"a bow tie crossing itself", {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}, 2},
        {"a triangle closed by repeating its start", {{{0, 0}, {3, 0}, {0, 3}, {0, 0}}}, 4.5},
        {"a line has no area", {{{0, 0}, {3, 3}}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(area(ShapeMeshes::triangulate(c.outlines)), c.area, 1e-9);
    }
    EXPECT_FALSE(ShapeMeshes::sheet({{{0, 0}, {3, 3}}}));
}

TEST(ShapeMeshes, SlabWallsFaceAwayFromTheFilledSide)
{
    // Clockwise outer outline and a counter-clockwise hole: the walls must
    // still face out of the material.
    const ShapeMeshes::Outlines ring{{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, rect(1, 1, 2, 2)};
    const MeshGeometryPtr slab = ShapeMeshes::slab(ring, 0.5);
    ASSERT_TRUE(slab);
    test::expectSoundGeometry(*slab, "slab");
    for (qsizetype t = 0; t < slab->indices.size() / 3; ++t) {
        const QVector3D n = test::faceNormal(*slab, t);
        const QList<QVector3D> &v = slab->sources->vertices;
        const QVector3D centre = (v[slab->indices[3 * t]] + v[slab->indices[3 * t + 1]] + v[slab->indices[3 * t + 2]]) / 3;
        // Cap normals run along z and wall normals across it, so half the length separates them
        // without needing exact directions.
        if (std::abs(n.z()) > 0.5f * n.length()) {
            EXPECT_GT(n.z() * centre.z(), 0) << "cap " << t; // front at +z, back at -z
        } else {
            // A short step along the normal must leave the material, either past the outer edge or
            // into the hole.
            const QVector3D probe = centre + n.normalized() * 0.01f;
            EXPECT_FALSE(ShapeMeshes::inside(ring, QPointF(probe.x(), probe.y()))) << "wall " << t;
        }
    }
}

TEST(ShapeMeshes, SolidsAreSoundAndFaceOutwards)
{
    const MeshGeometryPtr sphere = ShapeMeshes::sphere(0.5, 16);
    const MeshGeometryPtr cone = ShapeMeshes::cone(0.24, 0.528, 24);
    for (const auto &[mesh, name] : {std::pair{sphere, "sphere"}, std::pair{cone, "cone"}}) {
        ASSERT_TRUE(mesh);
        test::expectSoundGeometry(*mesh, name);
        for (qsizetype t = 0; t < mesh->indices.size() / 3; ++t)
            EXPECT_GT(QVector3D::dotProduct(test::faceNormal(*mesh, t), test::vertexNormal(*mesh, t)), 0) << name << t;
    }
    for (const QVector3D &v : sphere->sources->vertices)
        EXPECT_NEAR(v.length(), 0.5, 1e-5);
    // The cone stands along y, centred on the origin, so a height of 0.528 spans -0.264 to 0.264.
    float low = 1, high = -1;
    for (const QVector3D &v : cone->sources->vertices) {
        low = std::min(low, v.y());
        high = std::max(high, v.y());
    }
    EXPECT_NEAR(low, -0.264, 1e-6);
    EXPECT_NEAR(high, 0.264, 1e-6);
}

} // namespace
