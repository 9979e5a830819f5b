/*
 * Checks TreeDiameters, which measures the raster around a node's voxel. Rays in 26 directions
 * walk while voxels are set, and their end points give a covariance scaled by the voxel sizes. Its
 * singular values w0 >= w1 >= w2 give a circular diameter sqrt(w1 + w2), a flat one sqrt(2 w2), or
 * a blend, chosen by comparing r = (w1 - w2) / (w0 - w2) with the two thresholds. Expectations
 * come from hand-worked single-voxel and plate numbers and from expectedDiameter, an independent
 * re-derivation. Further tests cover positions and voxel sizes that cannot be measured, and the
 * two printing getResult overloads.
 */
#include "treeops/TreeDiameters.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

using fixtures::Raster;

namespace
{
using Shape = std::function<bool(int, int, int)>;

// Positions are in physical units, that is, voxel index times voxel size. The diameter 7 is unlike
// anything measured here, so a test can see that the input tree is left unchanged.
Tree singleNode(double x, double y, double z, float diameter = 7.0f)
{
    Tree tree(0.5);
    tree.addBranch({NodeIn3D{x, y, z, 0, diameter}});
    return tree;
}

// An empty tree is used, so only the raster and the two thresholds shape the result.
double measure(Byte3DImage& image, unsigned int x, unsigned int y, unsigned int z, float first = 0.3f,
               float second = 0.7f)
{
    Tree tree(0.5);
    TreeDiameters diameters(&tree, &image, first, second);
    unsigned int voxel[3] = {x, y, z};
    return diameters.diameter_from_pca(voxel);
}

// A box of half-extents a, b, c around the voxel (10, 10, 10) of a 21^3 raster.
Shape box(int a, int b, int c)
{
    // Half-extents count voxels on each side of the centre, so box(0, 1, 4) is a plate of 1 x 3 x
    // 9 voxels.
    return [=](int x, int y, int z) { return std::abs(x - 10) <= a && std::abs(y - 10) <= b && std::abs(z - 10) <= c; };
}

// Eigenvalues of a symmetric 3x3 matrix, descending (closed form).
void symmetricEigenvalues(double const m[3][3], double out[3])
{
    // Trigonometric closed form. p2 sums the squared entries of M - qI, so it is 0 only when M is
    // q times the identity and all three eigenvalues equal q.
    const double p1 = m[0][1] * m[0][1] + m[0][2] * m[0][2] + m[1][2] * m[1][2];
    const double q = (m[0][0] + m[1][1] + m[2][2]) / 3;
    const double p2 = std::pow(m[0][0] - q, 2) + std::pow(m[1][1] - q, 2) + std::pow(m[2][2] - q, 2) + 2 * p1;
    if (p2 == 0)
    {
        out[0] = out[1] = out[2] = q;
        return;
    }
    const double p = std::sqrt(p2 / 6);
    double b[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            b[i][j] = (m[i][j] - (i == j ? q : 0)) / p;
    const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                       b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                       b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
    // B = (M - qI) / p has det B / 2 within [-1, 1] in exact arithmetic; the clamp stops rounding
    // from pushing acos outside its domain.
    const double phi = std::acos(std::clamp(det / 2, -1.0, 1.0)) / 3;
    // cos(phi) gives the largest eigenvalue and cos(phi + 2pi/3) the smallest; the middle one
    // follows because all three sum to the trace 3q.
    out[0] = q + 2 * p * std::cos(phi);
    out[2] = q + 2 * p * std::cos(phi + 2 * M_PI / 3);
    out[1] = 3 * q - out[0] - out[2];
}

// The estimator written out directly from the shape: explicit ray walks with their own bounds, the
// sample covariance, isotropic voxel size s, eigenvalues in place of singular values.
double expectedDiameter(Shape const& inside, int const size[3], int const v[3], double s, double first,
                        double second)
{
    // Rows follow the nested loops over {0, -1, 1} with z fastest: row 0 is (0, 0, -1), row 8 is
    // (-1, 0, 0) and row 17 is (1, 0, 0), the numbering the ray test reads back from getPoints.
    double pts[26][3];
    int row = 0;
    for (int ax : {0, -1, 1})
        for (int ay : {0, -1, 1})
            for (int az : {0, -1, 1})
            {
                if (ax == 0 && ay == 0 && az == 0)
                    continue;
                const int d[3] = {ax, ay, az};
                // A ray takes at most half the smallest extent and never leaves the raster. From
                // (0, 3, 3) in a 7^3 raster, direction (-1, 0, 0) gets min(3, 0) = 0 and direction
                // (1, 0, 0) gets min(3, 6) = 3.
                int bound = std::min({size[0] / 2, size[1] / 2, size[2] / 2});
                for (int k = 0; k < 3; ++k)
                    if (d[k] > 0)
                        bound = std::min(bound, size[k] - 1 - v[k]);
                    else if (d[k] < 0)
                        bound = std::min(bound, v[k]);
                int j = 0;
                // j counts the set voxels past the centre before the first unset one. The end
                // point lies half a step beyond, along the unnormalised direction, so diagonal end
                // points sit farther out.
                while (j < bound && inside(v[0] + (j + 1) * ax, v[1] + (j + 1) * ay, v[2] + (j + 1) * az))
                    ++j;
                for (int k = 0; k < 3; ++k)
                    pts[row][k] = d[k] * (j + 0.5);
                ++row;
            }
    // Plain mean of the 26 end points. The covariance below divides by 25 (sample covariance) and
    // multiplies by s once, so variances grow with s and diameters with sqrt(s).
    double mean[3] = {0, 0, 0};
    for (auto& p : pts)
        for (int k = 0; k < 3; ++k)
            mean[k] += p[k] / 26;
    double cov[3][3] = {};
    for (auto& p : pts)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                cov[a][b] += (p[a] - mean[a]) * (p[b] - mean[b]) / 25 * s;
    double w[3];
    // The covariance is symmetric positive semidefinite, so its eigenvalues equal its singular
    // values.
    symmetricEigenvalues(cov, w);
    const double circular = std::sqrt(w[1] + w[2]);
    const double flat = std::sqrt(2 * w[2]);
    const double span = w[0] - w[2];
    // When all three values are equal, as for a lone voxel, r is undefined and the circular value
    // is taken.
    if (span <= 1e-12)
        return circular;
    const double r = (w[1] - w[2]) / span;
    // first is tested, inclusively, before second. So when first >= second, every r up to first is
    // circular and only an r above it can be flat.
    if (r <= first)
        return circular;
    if (r >= second)
        return flat;
    // e runs from 0 at first to 1 at second; for example, r = 0.25 with thresholds 0.2 and 0.3
    // gives e = 0.5.
    const double e = (r - first) / (second - first);
    return e * flat + (1 - e) * circular;
}
} // namespace

TEST(TreeDiameters, SingleVoxelGrowsWithSquareRootOfVoxelSize)
{
    // Every ray from a lone voxel stops at once, so each end point is its direction times 0.5. 18
    // of the 26 directions move along x, giving 18 x 0.25 / 25 = 0.18 per unit of voxel size. All
    // three values equal 0.18 s, hence the circular sqrt(0.36 s) = 0.6 sqrt(s).
    for (float s : {1.0f, 2.0f, 0.25f, 3.5f})
    {
        SCOPED_TRACE(s);
        Raster raster(5, 5, 5, s, s, s);
        raster.at(2, 2, 2) = 1;
        // The position 2 s is voxel 2 at voxel size s.
        Tree tree = singleNode(2 * s, 2 * s, 2 * s);
        TreeDiameters diameters(&tree, &raster.image, 0.3f, 0.7f);
        const Tree result = diameters.getResult();
        EXPECT_NEAR(result.node(0).diameter, 0.6 * std::sqrt(double(s)), 1e-6);
        // Points at half a step along every direction: covariance 4.5 / 25 on the diagonal.
        EXPECT_NEAR(diameters.getCovariance()[0][0], 0.18 * s, 1e-12);
        EXPECT_NEAR(diameters.getCovariance()[0][1], 0.0, 1e-12);
        EXPECT_EQ(tree.node(0).diameter, 7.0f); // the input is only read
    }
}

TEST(TreeDiameters, ZeroVoxelGivesZero)
{
    Raster raster(9, 9, 9);
    // Every voxel is set except the plane x = 4. The node's own voxel is therefore empty, so the
    // diameter is 0 and every end point stays 0 even though the neighbours are set.
    raster.fill([](int x, int, int) { return x != 4; });
    Tree tree = singleNode(4, 4, 4);
    TreeDiameters diameters(&tree, &raster.image, 0.3f, 0.7f);
    EXPECT_EQ(diameters.getResult().node(0).diameter, 0.0f);
    for (int i = 0; i < 26; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(diameters.getPoints()[i][c], 0.0);
}

TEST(TreeDiameters, RaysOutOfTheRasterEndAtHalfAStep)
{
    Raster raster(7, 7, 7);
    raster.fill([](int, int, int) { return true; });
    Tree tree(0.5);
    TreeDiameters diameters(&tree, &raster.image, 0.3f, 0.7f);
    unsigned int voxel[3] = {0, 3, 3};
    // findvectors fills only the end points. With the whole raster set, each ray is limited by its
    // bounds alone.
    diameters.findvectors(voxel);
    // Row 8 is direction (-1, 0, 0), row 17 is (1, 0, 0): the half-raster bound is 3 moves.
    EXPECT_EQ(diameters.getPoints()[8][0], -0.5);
    EXPECT_EQ(diameters.getPoints()[17][0], 3.5);
    EXPECT_EQ(diameters.getPoints()[11][1], -0.5); // (-1, -1, 0)
    EXPECT_EQ(diameters.getPoints()[0][2], -3.5);  // (0, 0, -1)
}

// A plate of 1 x 3 x 9 voxels has singular values 2.1, 0.66 and 0.18 and the ratio r = 0.25 exactly;
// (0, 2, 3) gives r = 0.75 and (0, 2, 4) r = 0.5625.
TEST(TreeDiameters, ThresholdsChooseCircularFlatOrBlend)
{
    enum Kind { Circular, Flat, Blend };
    struct Case
    {
        const char* name;
        int a, b, c;
        float first, second;
        Kind kind;
    };
    const Case cases[] = {
        {"r equal to first", 0, 1, 4, 0.25f, 0.9f, Circular},
        {"r equal to second", 0, 1, 4, 0.1f, 0.25f, Flat},
        // At r = first the blend would give the circular value too; these two only pass when the
        // test against `first` includes equality and comes before the one against `second`.
        {"r equal to first, first above second", 0, 1, 4, 0.25f, 0.1f, Circular},
        {"r equal to first and to second", 0, 1, 4, 0.25f, 0.25f, Circular},
        {"r between", 0, 1, 4, 0.2f, 0.3f, Blend},
        {"first above second, r below both", 0, 1, 4, 0.6f, 0.4f, Circular},
        {"first above second, r between", 0, 2, 4, 0.6f, 0.4f, Circular},
        {"first above second, r above both", 0, 2, 3, 0.6f, 0.4f, Flat},
        {"first equal to second", 0, 2, 4, 0.5f, 0.5f, Flat},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Raster raster(21, 21, 21);
        raster.fill(box(c.a, c.b, c.c));
        Tree tree(0.5);
        TreeDiameters diameters(&tree, &raster.image, c.first, c.second);
        unsigned int voxel[3] = {10, 10, 10};
        const double d = diameters.diameter_from_pca(voxel);
        // The expected values are rebuilt from the object's own singular values, so circular and
        // flat cases must match bit for bit. The blend is compared within a few ulps and must lie
        // strictly between flat and circular.
        alglib::real_1d_array const& w = diameters.getSingularValues();
        const double circular = std::sqrt(w[1] + w[2]);
        const double flat = std::sqrt(2 * w[2]);
        const double r = (w[1] - w[2]) / (w[0] - w[2]);
        switch (c.kind)
        {
        case Circular:
            EXPECT_EQ(d, circular);
            break;
        case Flat:
            EXPECT_EQ(d, flat);
            break;
        case Blend:
        {
            const double e = (r - c.first) / (c.second - c.first);
            EXPECT_DOUBLE_EQ(d, e * flat + (1 - e) * circular);
            EXPECT_GT(d, flat);
            EXPECT_LT(d, circular);
            break;
        }
        }
    }

    // The plate's values themselves.
    Raster plate(21, 21, 21);
    plate.fill(box(0, 1, 4));
    // first 0.9 lies above r = 0.25, giving the circular sqrt(0.66 + 0.18). With second 0.2 below
    // r, the result is the flat sqrt(2 x 0.18) = 0.6.
    EXPECT_NEAR(measure(plate.image, 10, 10, 10, 0.9f, 0.95f), std::sqrt(0.84), 1e-12);
    EXPECT_NEAR(measure(plate.image, 10, 10, 10, 0.1f, 0.2f), 0.6, 1e-12);
}

TEST(TreeDiameters, CylindersGrowWithTheirRadius)
{
    const int n = 40;
    const int size[3] = {n, n, n};
    const int centre[3] = {20, 20, 20};
    struct Axis
    {
        const char* name;
        std::function<double(int, int, int)> distance2; // squared distance from the axis
    };
    const Axis axes[] = {
        {"along z", [](int x, int y, int) { return double((x - 20) * (x - 20) + (y - 20) * (y - 20)); }},
        {"along the diagonal",
         [](int x, int y, int z) {
             const double px = x - 20, py = y - 20, pz = z - 20;
             const double t = (px + py + pz) / 3;
             return (px - t) * (px - t) + (py - t) * (py - t) + (pz - t) * (pz - t);
         }},
    };
    for (Axis const& axis : axes)
    {
        SCOPED_TRACE(axis.name);
        double previous = 0;
        for (int radius = 1; radius <= 8; ++radius)
        {
            SCOPED_TRACE(radius);
            // The 0.01 margin keeps voxels whose squared distance is exactly radius^2 inside,
            // despite rounding in the diagonal distance.
            const auto inside = [&](int x, int y, int z) { return axis.distance2(x, y, z) <= radius * radius + 0.01; };
            Raster raster(n, n, n);
            raster.fill(inside);
            // Two nodes in the same voxel get the same diameter.
            Tree tree(0.001);
            fixtures::addChain(tree, {{20, 20, 20}, {20.3, 19.8, 20.2}});
            TreeDiameters diameters(&tree, &raster.image, 0.3f, 0.7f);
            const Tree result = diameters.getResult();
            const double d = result.node(0).diameter;
            EXPECT_EQ(result.node(1).diameter, result.node(0).diameter);
            // Each radius must give a strictly larger diameter than the one before it.
            EXPECT_GT(d, previous);
            previous = d;
            // The 1e-5 tolerance covers the gap between closed-form eigenvalues and the singular
            // values computed by TreeDiameters.
            EXPECT_NEAR(d, expectedDiameter(inside, size, centre, 1.0, 0.3, 0.7), 1e-5);
        }
    }

    // The same formula, independently computed, at a non-unit isotropic voxel size.
    const float s = 0.7f;
    // A cylinder of radius 3 along z at voxel size 0.7. The node at 20 s is voxel 20, the centre
    // expectedDiameter walks from.
    const auto inside = [](int x, int y, int) { return (x - 20) * (x - 20) + (y - 20) * (y - 20) <= 9; };
    Raster raster(n, n, n, s, s, s);
    raster.fill(inside);
    Tree tree = singleNode(20 * s, 20 * s, 20 * s);
    TreeDiameters diameters(&tree, &raster.image, 0.3f, 0.7f);
    EXPECT_NEAR(diameters.getResult().node(0).diameter, expectedDiameter(inside, size, centre, s, 0.3, 0.7), 1e-5);
}

TEST(TreeDiameters, AnisotropicVoxelsScaleOneColumnEach)
{
    // A single voxel with voxel sizes (1, 4, 9): the covariance is diag(0.18, 0.72, 1.62).
    Raster raster(5, 5, 5, 1, 4, 9);
    raster.at(2, 2, 2) = 1;
    // The position is voxel (2, 2, 2) times the voxel sizes (1, 4, 9); each covariance entry on
    // the diagonal is 0.18 times its axis's size.
    Tree tree = singleNode(2, 8, 18);
    TreeDiameters diameters(&tree, &raster.image, 0.3f, 0.7f);
    const double d = diameters.getResult().node(0).diameter;
    EXPECT_NEAR(diameters.getCovariance()[1][1], 0.72, 1e-12);
    EXPECT_NEAR(diameters.getCovariance()[2][2], 1.62, 1e-12);
    // r = (0.72 - 0.18) / (1.62 - 0.18) = 0.375: a blend with e = 0.1875.
    const double e = (0.375 - double(0.3f)) / (double(0.7f) - double(0.3f));
    EXPECT_NEAR(d, e * std::sqrt(0.36) + (1 - e) * std::sqrt(0.9), 1e-6);
}

// Nodes whose voxel is not inside the raster, and unusable voxel sizes, give 0 without a read
// outside the raster (checked by the sanitizers) or an out-of-range conversion.
TEST(TreeDiameters, NodesOutsideTheRasterGetZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        double x, y, z;
    };
    // With voxel size 2 in a 9-wide raster, these lie at -1.5, 9 and 8.5 voxels or beyond, while
    // the measured cases below lie at -1.45, -0.3 and 8.45. 1e10 is 5e9 voxels, past 2^32.
    const Case outside[] = {
        {"at -1.5 voxels", -3.0, 4, 4},   {"far below", -1e6, 4, 4},     {"at the size", 4, 18.0, 4},
        {"just beyond", 4, 4, 17.0},      {"huge", 4, 4, 1e300},         {"nan", nan, 4, 4},
        {"infinite", 4, inf, 4},          {"minus infinite", 4, 4, -inf}, {"beyond 2^32 voxels", 1e10, 4, 4},
    };
    Raster raster(9, 9, 9, 2, 2, 2);
    raster.fill([](int, int, int) { return true; });
    for (Case const& c : outside)
    {
        SCOPED_TRACE(c.name);
        Tree tree = singleNode(c.x, c.y, c.z);
        TreeDiameters diameters(&tree, &raster.image, 0.3f, 0.7f);
        EXPECT_EQ(diameters.getResult().node(0).diameter, 0.0f);
    }

    // Positions up to 1.5 voxel widths below 0 and up to half a voxel beyond the last one truncate
    // onto the border layer and are measured.
    for (double x : {-2.9, -0.6, 16.9})
    {
        SCOPED_TRACE(x);
        Tree tree = singleNode(x, 8, 8);
        TreeDiameters diameters(&tree, &raster.image, 0.3f, 0.7f);
        EXPECT_GT(diameters.getResult().node(0).diameter, 0.0f);
    }

    // A voxel given directly outside the raster.
    Tree empty(0.5);
    TreeDiameters direct(&empty, &raster.image, 0.3f, 0.7f);
    // Index 9 equals the extent, one past the last voxel. Both the measuring call and the printing
    // overload must refuse it, and the latter returns a tree without nodes.
    unsigned int beyond[3] = {9, 0, 0};
    EXPECT_EQ(direct.diameter_from_pca(beyond), 0.0);
    EXPECT_EQ(direct.getResult(beyond).nodeCount(), 0u);

    const float nanf = std::numeric_limits<float>::quiet_NaN();
    // Voxel size zero, negative, NaN or infinite on y. y = 0 would be the first layer for any
    // usable size, so only the size can make the diameter 0.
    for (float s : {0.0f, -1.0f, nanf, std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(s);
        Raster bad(9, 9, 9, 1, s, 1);
        bad.fill([](int, int, int) { return true; });
        Tree tree = singleNode(4, 0, 4);
        TreeDiameters diameters(&tree, &bad.image, 0.3f, 0.7f);
        EXPECT_EQ(diameters.getResult().node(0).diameter, 0.0f);
    }
}

TEST(TreeDiameters, PrincipalAxesDiagnostic)
{
    // A lone voxel at voxel size 2: every value is 0.18 x 2 = 0.36 and sqrt(0.36) = 0.6. The axes
    // are centred at voxel 2 times 2 = 4 on each axis.
    Raster raster(5, 5, 5, 2, 2, 2);
    raster.at(2, 2, 2) = 1;
    Tree tree(0.5);
    TreeDiameters diameters(&tree, &raster.image, 0.3f, 0.7f);
    unsigned int voxel[3] = {2, 2, 2};
    ::testing::internal::CaptureStdout();
    const Tree axes = diameters.getResult(voxel);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Node:2 2 2\nPts:Covr:", 0), 0u) << printed;
    EXPECT_NE(printed.find("W:0.360000 0.360000 0.360000\n"), std::string::npos) << printed;
    // Three branches of two nodes at sqrt(w) = 0.6 on either side of (4, 4, 4).
    ASSERT_EQ(axes.count(), 3u);
    ASSERT_EQ(axes.nodeCount(), 6u);
    for (unsigned int n = 0; n < 6; ++n)
    {
        const NodeIn3D p = axes.node(n);
        EXPECT_NEAR(std::sqrt(std::pow(p.x - 4, 2) + std::pow(p.y - 4, 2) + std::pow(p.z - 4, 2)), 0.6, 1e-9);
        // Each axis is a branch of two nodes, so every node has exactly one connection.
        EXPECT_EQ(p.connections, 1u);
    }
}

TEST(TreeDiameters, RotationDiagnostic)
{
    Raster raster(5, 5, 5);
    Tree tree(0.5);
    // The raster is left all zero and the tree empty, so the integer overload has nothing to
    // measure.
    TreeDiameters diameters(&tree, &raster.image, 0.3f, 0.7f);
    ::testing::internal::CaptureStdout();
    const Tree result = diameters.getResult(5);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.nodeCount(), 0u);
    EXPECT_EQ(result.getMergeTolerance(), 0.5);
    EXPECT_EQ(printed.rfind("0 ", 0), 0u) << printed; // the first pass is both smallest and largest
}
