/*
 * Checks the mesh made by turning a profile about a vertical axis. The mesh keeps one set of
 * vertices and normals for the full turn, stored ring by ring, and geometry(sweep) picks the
 * triangles for the part swept so far. Steps therefore differ in their indices and share their
 * sources. The tests cover the choice of axis, the rounding of the sweep, positions, normals
 * against triangle winding, and profiles that are too short, flat or huge.
 */
#include "VisualBoard/LatheMesh.h"

#include "MeshChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kolu;

namespace {

QList<Vec3> profileOfX(const QList<double> &xs)
{
    QList<Vec3> profile;
    for (qsizetype i = 0; i < xs.size(); ++i)
        profile.append({xs[i], double(i), 0});
    return profile;
}

// A vase side in scene units, right of the axis x = 1, at depth 0.5.
const QList<Vec3> vase{{1, -1, 0.5}, {1.8, -0.5, 0.5}, {2, 0.2, 0.5}, {1.4, 0.8, 0.5}, {1.2, 1, 0.5}};

int sweptColumns(const MeshGeometry &geometry, int rows)
{
    // Between two rings each pair of neighbouring rows gives two triangles, or 6 indices. The vase
    // has 5 rows, so a column takes 24 indices, and 768 indices mean 32 columns. Needs at least
    // two rows, or it divides by zero.
    return int(geometry.indices.size() / ((rows - 1) * 6));
}

} // namespace

TEST(LatheMesh, AxisLiesOnTheSideOfTheProfileEnds)
{
    struct Case {
        QList<double> xs;
        double axis;
    };
    // The axis is the smallest or the largest x, whichever the profile's ends lie nearer to. Here
    // the first profile ends at 50 in a range of 50 to 70, so it turns about 50.
    const Case cases[] = {
        {{50, 60, 70, 60, 50}, 50},
        {{70, 60, 50, 60, 70}, 70},
        {{50, 70}, 50}, // ends midway: the smaller side wins the tie
        {{5}, 5},
        {{}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xs.size());
        EXPECT_EQ(LatheMesh::axis(profileOfX(c.xs)), c.axis);
    }
}

TEST(LatheMesh, SweepRoundsToWholeStepsOfASixtyFourthTurn)
{
    struct Case {
        double sweep;
        int columns; // 0: no geometry
    };
    // The sweep times 64 is rounded: 0.007 gives 0.448 and so nothing, 0.008 gives 0.512 and so
    // one column, 0.99 gives 63.36 and so 63. More than a full turn stays at 64, and a negative or
    // NaN sweep gives no geometry.
    const Case cases[] = {
        {0.007, 0}, {0.008, 1}, {0.5 / 64, 1}, {0.5, 32}, {0.99, 63}, {1, 64}, {3, 64}, {-0.5, 0},
        {std::nan(""), 0},
    };
    LatheMesh mesh(vase, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sweep);
        const MeshGeometryPtr geometry = mesh.geometry(c.sweep);
        if (c.columns == 0) {
            EXPECT_FALSE(geometry);
            continue;
        }
        ASSERT_TRUE(geometry);
        EXPECT_EQ(sweptColumns(*geometry, mesh.rows()), c.columns);
        test::expectSoundGeometry(*geometry, "vase");
    }
}

TEST(LatheMesh, SameStepIsTheSameObject)
{
    LatheMesh mesh(vase, 1);
    const MeshGeometryPtr half = mesh.geometry(0.5);
    EXPECT_EQ(mesh.geometry(0.5), half);
    EXPECT_EQ(mesh.geometry(0.505), half); // 32.32 columns: still 32
    EXPECT_NE(mesh.geometry(0.51), half);  // 32.64: 33
    EXPECT_EQ(mesh.geometry(0.51)->sources, half->sources);
}

TEST(LatheMesh, TurnsTheProfileAboutTheVerticalAxisThroughItsMeanDepth)
{
    const QList<Vec3> tilted{{3, 0, 1}, {4, 1, 2}, {3.5, 2, 3}}; // mean z 2
    LatheMesh mesh(tilted, 2);
    const QList<QVector3D> &v = mesh.sources()->vertices;
    // One ring more than there are columns, because the closing ring has vertices of its own at
    // the place of ring 0. Point j of ring i is at i * 3 + j.
    ASSERT_EQ(v.size(), (LatheMesh::columns + 1) * 3);
    for (int i = 0; i <= LatheMesh::columns; ++i) {
        const double theta = i * 2 * M_PI / LatheMesh::columns;
        for (int j = 0; j < 3; ++j) {
            SCOPED_TRACE(testing::Message() << "ring " << i << " point " << j);
            // Signed distance from the axis at x = 2. Point 0 has d = 1, so a quarter turn takes
            // it from x 3, z 2 to x 2, z 3. Its own depth of 1 is replaced by the mean.
            const double d = tilted[j].x - 2;
            const QVector3D &p = v[i * 3 + j];
            EXPECT_NEAR(p.x(), 2 + std::cos(theta) * d, 1e-5);
            EXPECT_NEAR(p.y(), tilted[j].y, 1e-6);
            EXPECT_NEAR(p.z(), 2 + std::sin(theta) * d, 1e-5);
        }
    }
    // Ring 0 is the profile in its own plane, and the last ring closes onto it.
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(v[j].x(), tilted[j].x, 1e-6);
        EXPECT_NEAR((v[LatheMesh::columns * 3 + j] - v[j]).length(), 0, 1e-5);
    }
    // A full turn reaches the last ring.
    const MeshGeometryPtr full = mesh.geometry(1);
    ASSERT_TRUE(full);
    EXPECT_EQ(*std::max_element(full->indices.cbegin(), full->indices.cend()), quint32(v.size() - 1));
}

TEST(LatheMesh, NormalsAreAcrossTheProfileAndFacesFollowThem)
{
    // Both sides of the axis, drawn both ways.
    QList<Vec3> reversed(vase.crbegin(), vase.crend());
    QList<Vec3> left;
    for (const Vec3 &p : vase)
        left.append({2 - p.x, p.y, p.z}); // mirrored about x = 1
    struct Case {
        const char *name;
        QList<Vec3> profile;
    };
    const Case cases[] = {{"right", vase}, {"right, drawn down", reversed}, {"left", left}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LatheMesh mesh(c.profile, 1);
        const MeshGeometryPtr full = mesh.geometry(1);
        ASSERT_TRUE(full);
        test::expectSoundGeometry(*full, c.name);
        const QList<QVector3D> &v = full->sources->vertices;
        const QList<QVector3D> &n = full->sources->normals;
        // Across the profile: perpendicular to the step to the next profile point.
        for (int i = 0; i <= LatheMesh::columns; i += 8) {
            for (int j = 1; j + 1 < mesh.rows(); ++j) {
                // The step runs from the previous point to the next one, which is why the loop
                // leaves out the first and last rows: they have one neighbour each.
                const QVector3D along = v[i * mesh.rows() + j + 1] - v[i * mesh.rows() + j - 1];
                EXPECT_NEAR(QVector3D::dotProduct(n[i * mesh.rows() + j], along.normalized()), 0, 1e-4);
            }
        }
        qsizetype checked = 0;
        for (qsizetype t = 0; t < full->indices.size() / 3; ++t) {
            const QVector3D face = test::faceNormal(*full, t);
            if (face.length() < 1e-9)
                continue; // a sliver where the profile touches the axis
            ASSERT_GT(QVector3D::dotProduct(face, test::vertexNormal(*full, t)), 0) << "triangle " << t;
            ++checked;
        }
        // A sixth of the indices is half the triangles, so the loop cannot pass by skipping most
        // of them as slivers.
        EXPECT_GT(checked, full->indices.size() / 6);
    }
}

TEST(LatheMesh, DegenerateProfilesGiveSoundGeometryOrNone)
{
    // Far beyond the range of float, which QVector3D stores, so a plain conversion would give
    // infinite vertices and fail the soundness check.
    const double huge = 1e200;
    struct Case {
        const char *name;
        QList<Vec3> profile;
        bool hasGeometry;
    };
    // Fewer than two points give no geometry. Two or more do, even when they coincide or lie on
    // the axis, and their normals must still have unit length though the profile gives no
    // direction.
    const Case cases[] = {
        {"empty", {}, false},
        {"single point", {{2, 1, 0}}, false},
        {"repeated point", {{2, 1, 0}, {2, 1, 0}, {2, 1, 0}}, true},
        {"along depth only", {{2, 1, 0}, {2, 1, 5}}, true},
        {"on the axis", {{1, 0, 0}, {1, 2, 0}}, true},
        {"zero-length step", {{1, 0, 0}, {2, 1, 0}, {2, 1, 0}, {1, 2, 0}}, true},
        {"huge", {{0, -huge, 0}, {huge, 0, 0}, {0, huge, 0}}, true},
        {"beyond double", {{0, 0, 0}, {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 0}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LatheMesh mesh(c.profile, LatheMesh::axis(c.profile));
        // Checked even where no geometry is expected, so the sources must be sound by themselves.
        test::expectSoundSources(*mesh.sources(), c.name);
        const MeshGeometryPtr geometry = mesh.geometry(0.7);
        EXPECT_EQ(bool(geometry), c.hasGeometry);
        if (geometry)
            test::expectSoundGeometry(*geometry, c.name);
    }
}
