#include "treeops/TreeSmooth.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

using fixtures::chain;
using fixtures::Point;

namespace
{
// A Y: a stem and two arms meeting at (5, 5, 0), with off-grid positions and diameters.
Tree yTree()
{
    Tree tree(0.001);
    fixtures::addChain(tree, {{0.1, 0.1, 0.3}, {1.3, 1.1, 0.1}, {2.7, 2.2, 0.2}, {3.9, 4.1, 0.1}, {5.0, 5.0, 0.0}});
    fixtures::addChain(tree, {{5.0, 5.0, 0.0}, {6.1, 5.3, 0.1}, {7.3, 5.9, 0.2}, {8.8, 6.1, 0.3}});
    fixtures::addChain(tree, {{5.0, 5.0, 0.0}, {5.2, 6.3, 0.1}, {5.9, 7.7, 0.1}, {6.1, 8.9, 0.2}});
    for (unsigned int n = 0; n < tree.nodeCount(); ++n)
        tree.setDiameter(n, 0.5 + 0.25 * n);
    return tree;
}

void expectSameStructure(Tree const& a, Tree const& b)
{
    ASSERT_EQ(a.nodeCount(), b.nodeCount());
    ASSERT_EQ(a.count(), b.count());
    for (unsigned int n = 0; n < a.nodeCount(); ++n)
    {
        EXPECT_EQ(a.node(n).connections, b.node(n).connections) << "node " << n;
        EXPECT_EQ(a.node(n).diameter, b.node(n).diameter) << "node " << n;
    }
    for (unsigned int k = 0; k < a.count(); ++k)
    {
        ASSERT_EQ(a.count(k), b.count(k));
        for (int p = 0; p < a.count(k); ++p)
            EXPECT_EQ(a.nodeIndex(k, unsigned(p)), b.nodeIndex(k, unsigned(p)));
    }
    EXPECT_EQ(a.getMergeTolerance(), b.getMergeTolerance());
}

void expectAt(NodeIn3D const& n, double x, double y, double z)
{
    EXPECT_EQ(n.x, x);
    EXPECT_EQ(n.y, y);
    EXPECT_EQ(n.z, z);
}

void expectRoundedToFloat(Tree const& input, Tree const& result)
{
    for (unsigned int n = 0; n < input.nodeCount(); ++n)
    {
        EXPECT_EQ(result.node(n).x, double(float(input.node(n).x))) << "node " << n;
        EXPECT_EQ(result.node(n).y, double(float(input.node(n).y))) << "node " << n;
        EXPECT_EQ(result.node(n).z, double(float(input.node(n).z))) << "node " << n;
    }
}
} // namespace

// Runs that cannot move anything give back the input rounded to single precision.
TEST(TreeSmooth, NoMovementGivesInputRoundedToFloat)
{
    struct Case
    {
        const char* name;
        float first, second, spring, cable;
        int iterations, chillout;
    };
    const Case cases[] = {
        {"all weights zero", 0, 0, 0, 0, 20, 5},
        {"no steps", 0.4f, 0.3f, 0.2f, 0.1f, 0, 0},
        {"negative step counts", 0.4f, 0.3f, 0.2f, 0.1f, -3, -1},
        {"anchor only", 0, 0, 0.5f, 0.5f, 20, 5},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Tree input = yTree();
        TreeSmooth smooth(&input, c.first, c.second, c.spring, c.cable);
        const Tree result = smooth.getResult(c.iterations, c.chillout);
        expectSameStructure(input, result);
        expectRoundedToFloat(input, result);
    }
}

TEST(TreeSmooth, EvenlySpacedStraightBranchStaysAtRest)
{
    // Along a diagonal, so every axis takes part; the tips are included in the check.
    std::vector<Point> points;
    for (int i = 0; i < 9; ++i)
        points.push_back({1.0 + 0.5 * i, 2.0 + 0.25 * i, 3.0 - 0.75 * i});
    Tree input = chain(points);
    TreeSmooth smooth(&input, 0.4f, 0.4f, 0.1f, 0.1f);
    const Tree result = smooth.getResult(50, 10);
    for (unsigned int n = 0; n < input.nodeCount(); ++n)
    {
        EXPECT_NEAR(result.node(n).x, input.node(n).x, 1e-5) << "node " << n;
        EXPECT_NEAR(result.node(n).y, input.node(n).y, 1e-5) << "node " << n;
        EXPECT_NEAR(result.node(n).z, input.node(n).z, 1e-5) << "node " << n;
    }
}

TEST(TreeSmooth, UnevenSpacingSlidesAlongTheLine)
{
    // Nodes at 0, 1, 3, 4 along the x axis: one step with the neighbour-mean pull alone moves each
    // interior node halfway towards the midpoint of its neighbours; tips have a single neighbour.
    Tree input = chain({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    TreeSmooth one(&input, 0.5f, 0, 0, 0);
    const Tree stepped = one.getResult(1, 0);
    EXPECT_EQ(stepped.node(0).x, 0.0);
    EXPECT_EQ(stepped.node(1).x, 1.25);
    EXPECT_EQ(stepped.node(2).x, 2.75);
    EXPECT_EQ(stepped.node(3).x, 4.0);

    // Along a diagonal line with all pulls: spacing evens out and nothing leaves the line.
    const double dir[3] = {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
    const double ts[] = {0, 1, 3, 4, 7, 8};
    std::vector<Point> points;
    for (double t : ts)
        points.push_back({t * dir[0], t * dir[1], t * dir[2]});
    Tree line = chain(points);
    TreeSmooth smooth(&line, 0.3f, 0.3f, 0.01f, 0);
    const Tree result = smooth.getResult(100, 0);
    double previous = -1;
    double smallestGap = 1e9, largestGap = 0;
    for (unsigned int n = 0; n < line.nodeCount(); ++n)
    {
        const NodeIn3D p = result.node(n);
        const double t = p.x * dir[0] + p.y * dir[1] + p.z * dir[2];
        const double off = std::sqrt(std::pow(p.x - t * dir[0], 2) + std::pow(p.y - t * dir[1], 2) +
                                     std::pow(p.z - t * dir[2], 2));
        EXPECT_LT(off, 1e-5) << "node " << n;
        if (n > 0)
        {
            smallestGap = std::min(smallestGap, t - previous);
            largestGap = std::max(largestGap, t - previous);
        }
        previous = t;
    }
    EXPECT_GT(smallestGap, 1.0); // the input's gaps were 1, 2, 1, 3, 1
    EXPECT_LT(largestGap, 3.0);
}

TEST(TreeSmooth, NodeInNoBranchKeepsItsPosition)
{
    // A tree file can hold a node that no branch uses.
    const std::string path = ::testing::TempDir() + "smooth_lonely_node.tree";
    {
        std::ofstream out(path);
        out << "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 4\n"
               "\t0 0 0 1 0\n\t1 1 0 2 0\n\t2 0 0 1 0\n\t5.1 6.3 7.7 0 2\n"
               "@NumberOfBranches 1\n\t3 0 1 2\n";
    }
    Tree input(0.5);
    ASSERT_TRUE(input.load(path.c_str()));
    std::remove(path.c_str());
    ASSERT_EQ(input.nodeCount(), 4u);

    TreeSmooth smooth(&input, 0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(smooth.nodes[3].neighbors.empty());
    const Tree result = smooth.getResult(10, 2);
    EXPECT_EQ(result.node(3).x, double(5.1f));
    EXPECT_EQ(result.node(3).y, double(6.3f));
    EXPECT_EQ(result.node(3).z, double(7.7f));
    EXPECT_NE(result.node(1).y, 1.0); // the bent branch itself does move
}

TEST(TreeSmooth, NeighbourListsKeepRepetitions)
{
    // Two branches over the same two nodes (0-1 and 1-0 with tolerance merging): each list holds
    // the other node twice. The Y's joint has one entry per arm.
    Tree pair(0.5);
    fixtures::addChain(pair, {{0, 0, 0}, {1, 0, 0}});
    fixtures::addChain(pair, {{1, 0, 0}, {0, 0, 0}});
    ASSERT_EQ(pair.nodeCount(), 2u);
    TreeSmooth smoothPair(&pair, 0, 0, 0, 0);
    EXPECT_EQ(smoothPair.nodes[0].neighbors, (std::vector<unsigned int>{1, 1}));
    EXPECT_EQ(smoothPair.nodes[1].neighbors, (std::vector<unsigned int>{0, 0}));

    Tree y = yTree();
    TreeSmooth smoothY(&y, 0, 0, 0, 0);
    EXPECT_EQ(smoothY.nodes[4].neighbors.size(), 3u); // the joint
    EXPECT_EQ(smoothY.nodes[0].neighbors.size(), 1u); // a tip
    EXPECT_EQ(smoothY.nodes[2].neighbors.size(), 2u);
}

TEST(TreeSmooth, StraightLinePullProjectsOntoNeighbourLines)
{
    // Tip (0, 1, 0) beside the line through its neighbour (1, 0, 0) and that one's other neighbour
    // (2, 0, 0): the projection is (0, 0, 0), so half a step of pull moves the tip to (0, 0.5, 0).
    Tree bent = chain({{0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    TreeSmooth smoothBent(&bent, 0, 0.5f, 0, 0);
    const Tree result = smoothBent.getResult(1, 0);
    EXPECT_EQ(result.node(0).x, 0.0);
    EXPECT_EQ(result.node(0).y, 0.5);
    EXPECT_EQ(result.node(0).z, 0.0);

    // The neighbour lies exactly on its other neighbour: that neighbour's position is the point used.
    Tree folded = chain({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    TreeSmooth smoothFolded(&folded, 0, 0.5f, 0, 0);
    const Tree unfolded = smoothFolded.getResult(1, 0);
    EXPECT_EQ(unfolded.node(0).x, 0.5);
    EXPECT_EQ(unfolded.node(0).y, 0.0);
    EXPECT_FALSE(std::isnan(unfolded.node(1).x));
    EXPECT_FALSE(std::isnan(unfolded.node(2).x));
}

TEST(TreeSmooth, AnchorPullIsLinearSpringPlusCubicCable)
{
    // Tips (1, -1, 0) and (-1, 1, 0) around B (2, 2, 2), firstDerivative 0.25: on every axis the
    // first step moves B to 1.5 (anchors still slack); in the second, B is e = 0.5 from its start,
    // so the anchor adds spring * 0.5 + cable * 0.125 while the neighbour mean pulls by -0.375.
    struct Case
    {
        const char* name;
        float spring, cable;
        int iterations;
        double b; // B's coordinate on every axis
    };
    const Case cases[] = {
        {"no anchor", 0, 0, 2, 1.125},
        {"spring", 0.5f, 0, 2, 1.375},
        {"cable", 0, 1, 2, 1.25},
        {"spring and cable balance the neighbour pull", 0.5f, 1, 2, 1.5},
        {"and stay balanced", 0.5f, 1, 10, 1.5},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Tree input = chain({{1, -1, 0}, {2, 2, 2}, {-1, 1, 0}});
        TreeSmooth smooth(&input, 0.25f, 0, c.spring, c.cable);
        const Tree result = smooth.getResult(c.iterations, 0);
        expectAt(result.node(1), c.b, c.b, c.b);
        expectAt(result.node(0), 1, -1, 0);
        expectAt(result.node(2), -1, 1, 0);
    }
}

TEST(TreeSmooth, StraightLinePullSkipsJointsAndTips)
{
    // A joint with three single-segment arms: every neighbour of a tip is the joint (three entries)
    // and every neighbour of the joint is a tip (one entry), so no node has a line to be pulled to.
    Tree star(0.001);
    fixtures::addChain(star, {{0, 0, 0}, {1, 0.3, 0}});
    fixtures::addChain(star, {{0, 0, 0}, {-1, 0.2, 0}});
    fixtures::addChain(star, {{0, 0, 0}, {0.1, -1, 0.4}});
    ASSERT_EQ(star.nodeCount(), 4u);
    TreeSmooth smooth(&star, 0, 0.5f, 0, 0);
    ASSERT_EQ(smooth.nodes[0].neighbors.size(), 3u);
    const Tree result = smooth.getResult(3, 0);
    expectRoundedToFloat(star, result);
}

TEST(TreeSmooth, ZigZagGetsStraighter)
{
    std::vector<Point> points;
    for (int i = 0; i < 11; ++i)
        points.push_back({double(i), (i % 2) ? 1.0 : 0.0, 0.0});
    Tree input = chain(points);

    // Sum of the lengths of the second differences along the branch: 0 for a straight, even chain.
    auto bending = [](Tree const& t) {
        double sum = 0;
        for (int k = 1; k + 1 < t.count(0); ++k)
        {
            const NodeIn3D a = t.node(0, k - 1), b = t.node(0, k), c = t.node(0, k + 1);
            sum += std::sqrt(std::pow(a.x - 2 * b.x + c.x, 2) + std::pow(a.y - 2 * b.y + c.y, 2) +
                             std::pow(a.z - 2 * b.z + c.z, 2));
        }
        return sum;
    };
    TreeSmooth smooth(&input, 0.2f, 0.2f, 0.05f, 0.05f);
    const Tree result = smooth.getResult(30, 10);
    EXPECT_LT(bending(result), 0.25 * bending(input));
    expectSameStructure(input, result);
}

TEST(TreeSmooth, YKeepsItsStructureWhileMoving)
{
    Tree input = yTree();
    TreeSmooth smooth(&input, 0.3f, 0.3f, 0.1f, 0.1f);
    const Tree result = smooth.getResult(15, 5);
    expectSameStructure(input, result);
    double moved = 0;
    for (unsigned int n = 0; n < input.nodeCount(); ++n)
        moved = std::max(moved, std::fabs(result.node(n).y - input.node(n).y));
    EXPECT_GT(moved, 0.01);
    // The input tree is only read.
    EXPECT_EQ(input.node(1).x, 1.3);
}

TEST(TreeSmooth, CoolDownLowersTheWeights)
{
    Tree input = yTree();

    // chillout 1: one more step at half of every weight, and the object keeps the halved weights.
    TreeSmooth cooled(&input, 0.4f, 0.2f, 0.1f, 0.05f);
    const Tree afterCooling = cooled.getResult(0, 1);
    EXPECT_EQ(cooled.firstDerivative, 0.2f);
    EXPECT_EQ(cooled.secondDerivative, 0.1f);
    EXPECT_EQ(cooled.anchorSpring, 0.05f);
    EXPECT_EQ(cooled.anchorCable, 0.025f);
    TreeSmooth halved(&input, 0.2f, 0.1f, 0.05f, 0.025f);
    const Tree afterHalfStep = halved.getResult(1, 0);
    for (unsigned int n = 0; n < input.nodeCount(); ++n)
    {
        EXPECT_EQ(afterCooling.node(n).x, afterHalfStep.node(n).x);
        EXPECT_EQ(afterCooling.node(n).y, afterHalfStep.node(n).y);
    }

    // chillout 3: the weights end at a quarter; -1 and 0 leave them alone (no division by zero).
    struct Case
    {
        int chillout;
        float factor;
    };
    for (Case c : {Case{3, 0.25f}, Case{0, 1.0f}, Case{-1, 1.0f}})
    {
        SCOPED_TRACE(c.chillout);
        TreeSmooth smooth(&input, 0.4f, 0.2f, 0.1f, 0.05f);
        const Tree result = smooth.getResult(2, c.chillout);
        EXPECT_FLOAT_EQ(smooth.firstDerivative, 0.4f * c.factor);
        EXPECT_FLOAT_EQ(smooth.anchorCable, 0.05f * c.factor);
        for (unsigned int n = 0; n < result.nodeCount(); ++n)
            EXPECT_TRUE(std::isfinite(result.node(n).x));
    }
}

TEST(TreeSmooth, EmptyTree)
{
    Tree input(0.5);
    TreeSmooth smooth(&input, 0.3f, 0.3f, 0.3f, 0.3f);
    const Tree result = smooth.getResult(5, 5);
    EXPECT_EQ(result.nodeCount(), 0u);
    EXPECT_EQ(result.count(), 0u);
}
