/*
 * Checks the geodesic sphere mesh built by Sphear against counting formulas, unit-length vertices,
 * neighbour-ring structure, triangle winding and the edge list. Small helpers copy vertices into
 * double triples and triangles into a flat index vector. The parameterised suite runs the
 * structural checks at levels 0, 1, 2, 3 and 5, while plain tests pin concrete values at levels 0,
 * 1, 2 and a negative level. The ring checks assume the first 12 vertices have five neighbours and
 * every later vertex has six.
 */
#include "view/Sphear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
using Vec = std::array<double, 3>;

// Reads vertex i through the float-array accessor and widens it to double, so the geometric checks
// below compute in double precision.
Vec at(Sphear const& s, unsigned int i)
{
    float v[3];
    s.vertex(i, v);
    return {v[0], v[1], v[2]};
}

Vec sub(Vec a, Vec b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(Vec a, Vec b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The first 12 indices are taken as the five-neighbour corners and every later index as a
// six-neighbour vertex; ring loops below use this as their bound.
int ringSize(unsigned int v) { return v < 12 ? 5 : 6; }

// Sizes the buffer to three indices per triangle before the mesh fills it, because triangles()
// writes into storage the caller owns.
std::vector<unsigned int> trianglesOf(Sphear const& s)
{
    std::vector<unsigned int> t(3 * s.trianglesNumber());
    s.triangles(t.data());
    return t;
}
} // namespace

// These fail the build if the mesh ever becomes copyable, which would leave two objects sharing
// its raw arrays.
static_assert(!std::is_copy_constructible_v<Sphear>, "the mesh owns raw arrays");
static_assert(!std::is_copy_assignable_v<Sphear>, "the mesh owns raw arrays");

class SphearLevels : public ::testing::TestWithParam<int>
{
};

TEST_P(SphearLevels, CountsMatchTheGeodesicFormulas)
{
    const int n = GetParam();
    Sphear s(n);
    // For n = 2: V = 10 · 9 + 2 = 92, triangles 2 · 92 − 4 = 180, edges 3 · 92 − 6 = 270, which
    // satisfies V − E + F = 2 for a closed triangulated sphere.
    const int V = 10 * (n + 1) * (n + 1) + 2;
    EXPECT_EQ(s.verticesNumber(), V);
    EXPECT_EQ(s.trianglesNumber(), 2 * V - 4);
    EXPECT_EQ(s.edgesNumber(), 3 * V - 6);
}

TEST_P(SphearLevels, VerticesLieOnTheUnitSphere)
{
    Sphear s(GetParam());
    for (int i = 0; i < s.verticesNumber(); ++i)
    {
        const Vec v = at(s, i);
        // The 1e-6 tolerance allows for the coordinates being stored as float.
        EXPECT_NEAR(std::sqrt(dot(v, v)), 1.0, 1e-6) << "vertex " << i;
    }
}

TEST_P(SphearLevels, RingsAreMutualDistinctAndCounterClockwise)
{
    Sphear s(GetParam());
    const int V = s.verticesNumber();
    for (int v = 0; v < V; ++v)
    {
        SphearVertex const& r = s.vertexRecord(v);
        const int c = ringSize(v);
        if (c == 5)
        {
            // A five-neighbour vertex marks its unused sixth slot with −1.
            EXPECT_EQ(r.neighbor[5], -1) << "vertex " << v;
        }
        std::set<int> seen;
        for (int i = 0; i < c; ++i)
        {
            const int u = r.neighbor[i];
            ASSERT_GE(u, 0) << "vertex " << v;
            ASSERT_LT(u, V) << "vertex " << v;
            EXPECT_NE(u, v);
            seen.insert(u);
            SphearVertex const& other = s.vertexRecord(u);
            // back counts how often v appears in u's ring; exactly one means the adjacency is
            // symmetric and not listed twice.
            int back = 0;
            for (int k = 0; k < ringSize(u); ++k)
                back += other.neighbor[k] == v;
            EXPECT_EQ(back, 1) << v << " -> " << u << " is not mutual";

            // Each step of the ring turns counter-clockwise seen from outside.
            const Vec p = at(s, v);
            const Vec a = at(s, u);
            const Vec b = at(s, r.neighbor[(i + 1) % c]);
            // p lies on the unit sphere, so the cross product of the two spokes points outward,
            // giving a positive dot with p, exactly when the step from u to the next neighbour
            // turns counter-clockwise seen from outside.
            EXPECT_GT(dot(cross(sub(a, p), sub(b, p)), p), 0) << "vertex " << v << " step " << i;
        }
        // A distinct-neighbour count equal to the ring size rules out repeated entries.
        EXPECT_EQ(static_cast<int>(seen.size()), c) << "vertex " << v;
    }
}

TEST_P(SphearLevels, TrianglesAreClockwiseAndEveryEdgeLiesInTwo)
{
    Sphear s(GetParam());
    const std::vector<unsigned int> t = trianglesOf(s);
    std::map<std::pair<unsigned int, unsigned int>, int> edgeUse;
    std::set<std::array<unsigned int, 3>> distinct;
    for (std::size_t k = 0; k < t.size(); k += 3)
    {
        const Vec p0 = at(s, t[k]), p1 = at(s, t[k + 1]), p2 = at(s, t[k + 2]);
        // This is the opposite sign to the ring test: triangles wind clockwise seen from outside,
        // so their normals point inward.
        EXPECT_LT(dot(cross(sub(p1, p0), sub(p2, p0)), p0), 0) << "triangle " << k / 3;
        std::array<unsigned int, 3> sorted = {t[k], t[k + 1], t[k + 2]};
        std::sort(sorted.begin(), sorted.end());
        distinct.insert(sorted);
        for (int e = 0; e < 3; ++e)
        {
            unsigned int a = t[k + e], b = t[k + (e + 1) % 3];
            // Each edge is keyed with its smaller index first, so both directions of a shared edge
            // fall into one map entry.
            ++edgeUse[{std::min(a, b), std::max(a, b)}];
        }
    }
    // Sorting each triangle's indices makes rotated or reordered copies compare equal, so this
    // catches duplicate triangles.
    EXPECT_EQ(distinct.size(), t.size() / 3);
    EXPECT_EQ(static_cast<int>(edgeUse.size()), s.edgesNumber());
    for (auto const& [edge, uses] : edgeUse)
        EXPECT_EQ(uses, 2) << edge.first << "-" << edge.second;

    // The edge list holds the same edges, each once.
    std::vector<unsigned int> e(2 * s.edgesNumber());
    s.edges(e.data());
    std::set<std::pair<unsigned int, unsigned int>> listed;
    for (std::size_t k = 0; k < e.size(); k += 2)
    {
        // The edge list stores each pair smaller index first, the same form as the keys of
        // edgeUse.
        EXPECT_LT(e[k], e[k + 1]);
        listed.insert({e[k], e[k + 1]});
        EXPECT_TRUE(edgeUse.count({e[k], e[k + 1]}));
    }
    EXPECT_EQ(static_cast<int>(listed.size()), s.edgesNumber());
}

// Level 5 gives 10 · 36 + 2 = 362 vertices.
INSTANTIATE_TEST_SUITE_P(Levels, SphearLevels, ::testing::Values(0, 1, 2, 3, 5));

TEST(Sphear, LevelTwoKnownValues)
{
    Sphear s(2);
    EXPECT_EQ(s.verticesNumber(), 92);
    EXPECT_EQ(s.trianglesNumber(), 180);
    EXPECT_EQ(s.edgesNumber(), 270);

    float v[3];
    s.vertex(12, v);
    EXPECT_NEAR(v[0], 0.0f, 1e-7);
    EXPECT_NEAR(v[1], 0.3432786f, 1e-6);
    EXPECT_NEAR(v[2], 0.9392336f, 1e-6);

    // Vertex 0 is a corner, so its ring holds five entries and slot 5 is −1.
    const int expected[5] = {12, 14, 16, 18, 20};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.vertexRecord(0).neighbor[i], expected[i]);
    EXPECT_EQ(s.vertexRecord(0).neighbor[5], -1);

    const std::vector<unsigned int> t = trianglesOf(s);
    EXPECT_EQ(t[0], 91u);
    EXPECT_EQ(t[1], 67u);
    EXPECT_EQ(t[2], 66u);
}

TEST(Sphear, LevelOneHasSixNeighboursAwayFromTheCorners)
{
    Sphear s(1);
    EXPECT_EQ(s.verticesNumber(), 42);
    EXPECT_EQ(s.trianglesNumber(), 80);
    // Indices 12 to 41 are the 30 non-corner vertices at level 1, and all six of their slots must
    // be filled.
    for (int v = 12; v < 42; ++v)
        for (int i = 0; i < 6; ++i)
            EXPECT_GE(s.vertexRecord(v).neighbor[i], 0) << v;
}

TEST(Sphear, LevelZeroIsTheIcosahedronInTableOrder)
{
    Sphear s(0);
    EXPECT_EQ(s.verticesNumber(), 12);
    EXPECT_EQ(s.trianglesNumber(), 20);
    // Both the order of the neighbours and the entry each ring starts with are fixed here.
    const int ring0[5] = {1, 5, 4, 3, 2};
    const int ring11[5] = {6, 7, 8, 9, 10};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(s.vertexRecord(0).neighbor[i], ring0[i]);
        EXPECT_EQ(s.vertexRecord(11).neighbor[i], ring11[i]);
    }
}

TEST(Sphear, NegativeLevelBuildsTheIcosahedron)
{
    // A negative level is accepted and yields the 12-vertex, 20-triangle base mesh with every
    // triangle index inside it.
    Sphear s(-3);
    EXPECT_EQ(s.verticesNumber(), 12);
    EXPECT_EQ(s.trianglesNumber(), 20);
    std::vector<unsigned int> t = trianglesOf(s);
    for (unsigned int index : t)
        EXPECT_LT(index, 12u);
}
