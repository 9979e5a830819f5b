#include "treeops/TreeExtend.h"

#include "Fixtures.h"
#include "support/ItkImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

using fixtures::addChain;
using fixtures::Point;

namespace
{
using ImageType = TreeExtend::ImageType;

ImageType::Pointer makeImage(int nx, int ny, int nz, Point spacing, std::function<double(int, int, int)> const& value)
{
    return testimage::make<double>(nx, ny, nz, value, spacing[0], spacing[1], spacing[2]);
}

// A Hessian that is the same everywhere: eigenvalues -1, -1, 0 with the vessel axis along `axis`, so
// every goal value is pi/4 times the two cosines. Each step then goes one voxel along the axis.
void constantVesselAlong(TreeExtend& extend, int axis)
{
    extend.computeTensorImage();
    TreeExtend::TensorImageType::PixelType t;
    t.Fill(0);
    const int diagonal[3] = {0, 3, 5}; // xx, yy, zz
    for (int k = 0; k < 3; ++k)
        t[diagonal[k]] = (k == axis) ? 0.0 : -1.0;
    extend.getHessian()->FillBuffer(t);
}

// The same for a vessel axis along any direction n: the Hessian n n^T - I (unit n).
void constantVessel(TreeExtend& extend, Point n)
{
    extend.computeTensorImage();
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& c : n)
        c /= length;
    TreeExtend::TensorImageType::PixelType t;
    const int entry[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    for (int r = 0; r < 3; ++r)
        for (int c = r; c < 3; ++c)
            t[entry[r][c]] = n[r] * n[c] - (r == c ? 1.0 : 0.0);
    extend.getHessian()->FillBuffer(t);
}

struct ConstantField
{
    ImageType::Pointer image = makeImage(24, 20, 20, {1, 1, 1}, [](int, int, int) { return 0.0; });
};

// Up to five nodes grown from one tip in an empty tree, with a vessel field along x everywhere.
std::vector<NodeIn3D> growAlongX(ConstantField const& field, Point tip, Point before)
{
    Tree tree(0.5);
    TreeExtend extend(&tree, field.image, 0.1, 5, 1.0, false, 0.5, 0.5);
    constantVesselAlong(extend, 0);
    NodeIn3D tipNode = fixtures::at(tip);
    NodeIn3D beforeNode = fixtures::at(before);
    return extend.extendTip(tipNode, beforeNode, nullptr);
}

void expectAt(NodeIn3D const& n, double x, double y, double z)
{
    EXPECT_EQ(n.x, x);
    EXPECT_EQ(n.y, y);
    EXPECT_EQ(n.z, z);
}
} // namespace

TEST(TreeExtend, Vesselness)
{
    Tree tree(0.5);
    ConstantField field;
    TreeExtend extend(&tree, field.image, 0.1, 10, 1.0, false, 0.5, 2.0);
    struct Case
    {
        double l1, l2, l3, expected;
    };
    const Case cases[] = {
        {-3, -2, 0, 2},
        {-3, -2, -0.5, 2 * std::exp(-0.5 * 0.25)}, // l3 <= 0: alpha1 = 0.5
        {-3, -2, 1, 2 * std::exp(-0.5 * 0.0625)},  // l3 > 0: alpha2 = 2
        {-1, 1, 2, 0},                             // a blob or a sheet, not a line
        {0, 0, 0, 0},
    };
    for (Case const& c : cases)
    {
        itk::FixedArray<double, 3> l;
        l[0] = c.l1;
        l[1] = c.l2;
        l[2] = c.l3;
        EXPECT_DOUBLE_EQ(extend.vesselness(l), c.expected) << c.l1 << " " << c.l2 << " " << c.l3;
    }
}

TEST(TreeExtend, GrowsStraightAlongAConstantVesselUntilTheBorderLayers)
{
    ConstantField field;
    // Along x (size 24) from x = 5: nodes 6 .. 22, then the current voxel lies in the last two layers.
    Tree tree = fixtures::chain({{4, 10, 10}, {5, 10, 10}});
    tree.setNode(NodeIn3D{4, 10, 10, 2, 0}, 0); // only the last end is a tip
    TreeExtend extend(&tree, field.image, 0.1, 1000, 1.0, false, 0.5, 0.5);
    constantVesselAlong(extend, 0);
    const Tree result = extend.traverseTree();
    ASSERT_EQ(result.count(0), 2 + 17);
    for (int k = 2; k < result.count(0); ++k)
        expectAt(result.node(0, k), 4.0 + k, 10, 10);
    EXPECT_EQ(result.node(0, result.count(0) - 1).connections, 1u);
    EXPECT_EQ(result.node(0, 1).connections, 2u);
    EXPECT_EQ(result.node(0, 2).diameter, 0.0f);
}

// Where a tip stops at the border: along an axis where the step is +-1 once the current voxel is in
// the last two layers, along an axis where the step is 0 on the border layer.
TEST(TreeExtend, BlockReachingOutsideStopsTheTip)
{
    struct Case
    {
        const char* name;
        Point before, tip;
        bool grows;
    };
    const Case cases[] = {
        {"+x, third-last layer", {20, 10, 10}, {21, 10, 10}, true},
        {"+x, second-last layer", {21, 10, 10}, {22, 10, 10}, false},
        {"+x, last layer", {22, 10, 10}, {23, 10, 10}, false},
        {"-x, third layer", {3, 10, 10}, {2, 10, 10}, true},
        {"-x, second layer", {2, 10, 10}, {1, 10, 10}, false},
        {"y on the lower border layer", {4, 0, 10}, {5, 0, 10}, false},
        {"y next to the lower border layer", {4, 1, 10}, {5, 1, 10}, true},
        {"z on the upper border layer", {4, 10, 19}, {5, 10, 19}, false},
        {"z next to the upper border layer", {4, 10, 18}, {5, 10, 18}, true},
        // The step is d * 1.8 / |d| truncated: 0.7 / |(1, 0.7, 0)| * 1.8 = 1.03 steps along y,
        // 0.65 / |(1, 0.65, 0)| * 1.8 = 0.98 does not.
        {"d (1, 0.7, 0): y step 1, second-last y layer", {4, 17.3, 10}, {5, 18, 10}, false},
        {"d (1, 0.65, 0): y step 0, second-last y layer", {4, 17.35, 10}, {5, 18, 10}, true},
        {"diagonal d: x step 1, second-last x layer", {21, 9, 9}, {22, 10, 10}, false},
        {"diagonal d: x step 1, third-last x layer", {20, 9, 9}, {21, 10, 10}, true},
    };
    ConstantField field;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<NodeIn3D> grown = growAlongX(field, c.tip, c.before);
        EXPECT_EQ(!grown.empty(), c.grows);
    }
}

TEST(TreeExtend, MaxNodesCapsEveryTip)
{
    ConstantField field;
    for (int maxNodes : {1, 3, 7})
    {
        SCOPED_TRACE(maxNodes);
        Tree tree = fixtures::chain({{8, 10, 10}, {9, 10, 10}, {10, 10, 10}});
        TreeExtend extend(&tree, field.image, 0.1, maxNodes, 1.0, false, 0.5, 0.5);
        constantVesselAlong(extend, 0);
        const Tree result = extend.traverseTree();
        EXPECT_EQ(result.nodeCount(), 3u + 2u * maxNodes);
        for (unsigned int n = 3; n < result.nodeCount(); ++n)
            EXPECT_EQ(result.node(n).diameter, 0.0f);
    }
}

TEST(TreeExtend, NoGrowthWithoutNodesOrDirection)
{
    ConstantField field;
    const Point spacing = {0.7, 1.3, 0.9};
    ImageType::Pointer image = makeImage(24, 20, 20, spacing, [](int, int, int) { return 0.0; });
    Tree tree = fixtures::chain({{3.1, 7.7, 5.3}, {5.9, 7.7, 5.3}, {8.3, 7.7, 5.3}});

    // maxNodes <= 0: the input positions divided by and multiplied back by the voxel size.
    for (int maxNodes : {0, -4})
    {
        TreeExtend extend(&tree, image, 0.1, maxNodes, 1.0, false, 0.5, 0.5);
        constantVesselAlong(extend, 0);
        const Tree result = extend.traverseTree();
        ASSERT_EQ(result.nodeCount(), tree.nodeCount());
        for (unsigned int n = 0; n < tree.nodeCount(); ++n)
        {
            EXPECT_EQ(result.node(n).x, tree.node(n).x / spacing[0] * spacing[0]);
            EXPECT_EQ(result.node(n).y, tree.node(n).y / spacing[1] * spacing[1]);
            EXPECT_EQ(result.node(n).z, tree.node(n).z / spacing[2] * spacing[2]);
        }
    }

    // A tip on the position of the node before it has no direction.
    Tree still = fixtures::chain({{8, 10, 10}, {10, 10, 10}, {10, 10, 10}});
    ASSERT_EQ(still.nodeCount(), 3u);
    TreeExtend extend(&still, field.image, 0.1, 5, 1.0, false, 0.5, 0.5);
    constantVesselAlong(extend, 0);
    const Tree result = extend.traverseTree();
    EXPECT_EQ(result.count(0), 3 + 5); // only the first end grew
    expectAt(result.node(0, 0), 10, 10, 10);
}

TEST(TreeExtend, TiesGoToTheEarlierBlockEntry)
{
    // Vessel axis along y, travel along x: the candidates (11, 9, 10) and (11, 11, 10) have the same
    // goal value; (11, 11, 10) is the block centre minus (0, -1, 0), which comes first.
    ConstantField field;
    Tree tree(0.5);
    TreeExtend extend(&tree, field.image, 0.1, 1, 1.0, false, 0.5, 0.5);
    constantVesselAlong(extend, 1);
    NodeIn3D tip = fixtures::at({10, 10, 10});
    NodeIn3D before = fixtures::at({9, 10, 10});
    const std::vector<NodeIn3D> grown = extend.extendTip(tip, before, nullptr);
    ASSERT_EQ(grown.size(), 1u);
    expectAt(grown[0], 11, 11, 10);

    // Along the axis the block centre (one voxel ahead) ties with the voxel two ahead and wins.
    TreeExtend straight(&tree, field.image, 0.1, 1, 1.0, false, 0.5, 0.5);
    constantVesselAlong(straight, 0);
    const std::vector<NodeIn3D> ahead = straight.extendTip(tip, before, nullptr);
    ASSERT_EQ(ahead.size(), 1u);
    expectAt(ahead[0], 11, 10, 10);
}

TEST(TreeExtend, TipStopsOnReachingAnotherBranch)
{
    ConstantField field;
    // A tip at (5, 10, 10) coming from (4, 10, 10), and a branch crossing its row at x = 9; no other
    // end is a tip.
    Tree reach(0.001);
    addChain(reach, {{4, 10, 10}, {5, 10, 10}});
    addChain(reach, {{9, 10, 10}, {9, 10, 14}});
    reach.setNode(NodeIn3D{4, 10, 10, 2, 0}, 0);
    reach.setNode(NodeIn3D{9, 10, 10, 2, 0}, 2);
    reach.setNode(NodeIn3D{9, 10, 14, 2, 0}, 3);
    TreeExtend extend(&reach, field.image, 0.1, 100, 1.0, false, 0.5, 0.5);
    constantVesselAlong(extend, 0);
    const Tree result = extend.traverseTree();
    // New nodes 6, 7, 8, then 9 on the other branch's node: the extension ends there, with a node of
    // its own as the branch's last node.
    ASSERT_EQ(result.count(0), 2 + 4);
    expectAt(result.node(0, 5), 9, 10, 10);
    EXPECT_NE(result.nodeIndex(0, 5), 2u);
    EXPECT_EQ(result.node(0, 5).connections, 1u);
    EXPECT_EQ(result.node(2).connections, 2u); // the reached node is not joined
    EXPECT_EQ(result.nodeCount(), 4u + 4u);
}

// A tip off the voxel grid (a smoothed tree): the block is centred on its rounded voxel plus the
// step, offsets are taken from the unrounded position, and its own rounded voxel is no candidate.
TEST(TreeExtend, TipOffTheGridSearchesAroundItsRoundedVoxel)
{
    struct Case
    {
        const char* name;
        Point axis, before, tip, expected;
    };
    const Case cases[] = {
        // lround(5.6) = 6, block centre (7, 10, 10); from y = 10.3 the voxel two ahead is best.
        {"along x", {1, 0, 0}, {4.6, 10.3, 10}, {5.6, 10.3, 10}, {8, 10, 10}},
        // The rounded voxel (5, 10, 10) lies exactly along the vessel and the travel direction from
        // the tip, yet is skipped for (7, 9, 10).
        {"oblique", {1, -0.6, 0}, {3.6, 10.84, 10}, {4.6, 10.24, 10}, {7, 9, 10}},
    };
    ConstantField field;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Tree tree(0.5);
        TreeExtend extend(&tree, field.image, 0.1, 1, 1.0, false, 0.5, 0.5);
        constantVessel(extend, c.axis);
        NodeIn3D tip = fixtures::at(c.tip);
        NodeIn3D before = fixtures::at(c.before);
        const std::vector<NodeIn3D> grown = extend.extendTip(tip, before, nullptr);
        ASSERT_EQ(grown.size(), 1u);
        expectAt(grown[0], c.expected[0], c.expected[1], c.expected[2]);
    }
}

TEST(TreeExtend, ReachingMeansSquaredDistanceBelowPointTwo)
{
    // The tip at (5, 10, 10) grows along +x past a node at (9, 10 + offset, 10).
    struct Case
    {
        double offset;
        bool reached;
    };
    ConstantField field;
    for (Case c : {Case{0.43, true}, Case{-0.43, true}, Case{0.45, false}})
    {
        SCOPED_TRACE(c.offset);
        Tree tree(0.001);
        addChain(tree, {{9, 10 + c.offset, 10}, {9, 10 + c.offset, 14}});
        TreeExtend extend(&tree, field.image, 0.1, 100, 1.0, false, 0.5, 0.5);
        constantVesselAlong(extend, 0);
        NodeIn3D tip = fixtures::at({5, 10, 10});
        NodeIn3D before = fixtures::at({4, 10, 10});
        const std::vector<NodeIn3D> grown = extend.extendTip(tip, before, &tree);
        ASSERT_FALSE(grown.empty());
        if (c.reached)
        {
            ASSERT_EQ(grown.size(), 4u); // 6, 7, 8 and the voxel beside the node
            expectAt(grown.back(), 9, 10, 10);
        }
        else
        {
            EXPECT_EQ(grown.size(), 17u); // on to the border layers
        }
    }
}

TEST(TreeExtend, NegativeVoxelSizeConvertsLikeAnyOther)
{
    // Voxel size (-0.5, 0.5, 0.5): the tip at index (5, 10, 10) lies at x = -2.5 and grows along
    // +x in index units, which is -x in physical units.
    const Point spacing = {-0.5, 0.5, 0.5};
    // ITK warns about every image that takes over a negative spacing; keep the test output readable.
    struct QuietItk
    {
        const bool warnings = itk::Object::GetGlobalWarningDisplay();
        QuietItk() { itk::Object::GlobalWarningDisplayOff(); }
        ~QuietItk() { itk::Object::SetGlobalWarningDisplay(warnings); }
    } quiet;
    ImageType::Pointer image = makeImage(24, 20, 20, spacing, [](int, int, int) { return 0.0; });
    ASSERT_EQ(image->GetSpacing()[0], -0.5);
    Tree tree = fixtures::chain({{-2, 5, 5}, {-2.5, 5, 5}});
    tree.setNode(NodeIn3D{-2, 5, 5, 2, 0}, 0); // only the last end is a tip
    TreeExtend extend(&tree, image, 0.1, 3, 1.0, false, 0.5, 0.5);
    constantVesselAlong(extend, 0);
    const Tree result = extend.traverseTree();
    ASSERT_EQ(result.count(0), 2 + 3);
    expectAt(result.node(0, 2), -3, 5, 5);
    expectAt(result.node(0, 3), -3.5, 5, 5);
    expectAt(result.node(0, 4), -4, 5, 5);
}

TEST(TreeExtend, LastEndGrowsFirstAndTheFirstEndSeesItsNodes)
{
    // A single branch A, B, P, Q, R, D with both ends tips. D grows first, along -x from x = 12, until
    // it reaches A at (6, 10, 10). Then A grows along +x and at once reaches D's node at (7, 10, 10).
    ConstantField field;
    Tree tree = fixtures::chain({{6, 10, 10}, {5, 10, 10}, {5, 14, 10}, {13, 14, 10}, {13, 10, 10}, {12, 10, 10}});
    TreeExtend extend(&tree, field.image, 0.1, 100, 1.0, false, 0.5, 0.5);
    constantVesselAlong(extend, 0);
    const Tree result = extend.traverseTree();
    ASSERT_EQ(result.nodeCount(), 6u + 6u + 1u);
    ASSERT_EQ(result.count(), 1u);
    ASSERT_EQ(result.count(0), 13);
    // The branch now runs from the end of D's growth to the new tip beyond A.
    for (int k = 0; k < 6; ++k)
        expectAt(result.node(0, k), 6 + k, 10, 10);
    expectAt(result.node(0, 6), 12, 10, 10); // D
    expectAt(result.node(0, 11), 6, 10, 10); // A
    expectAt(result.node(0, 12), 7, 10, 10); // A's single new node
    EXPECT_EQ(result.node(0, 0).connections, 1u);
    EXPECT_EQ(result.node(0, 12).connections, 1u);
    EXPECT_EQ(result.node(0, 11).connections, 2u);
}

TEST(TreeExtend, OnlyTipsGrow)
{
    // Every end lies on the constant vessel, so each would grow if it were allowed to.
    ConstantField field;
    Tree tree(0.001);
    addChain(tree, {{2, 10, 10}, {6, 10, 10}, {10, 10, 10}});    // branch 0: tip, ..., joint
    addChain(tree, {{10, 10, 10}, {14, 10, 10}});                // branch 1: joint, pass-through
    addChain(tree, {{10, 10, 10}, {10, 4, 10}});                 // branch 2: joint, tip along y
    addChain(tree, {{14, 10, 10}, {18, 10, 10}});                // branch 3: pass-through, end
    tree.setNode(NodeIn3D{18, 10, 10, 3, 0}, tree.nodeIndex(3, 1)); // a joint count on a free end
    addChain(tree, {{3, 3, 3}});                                 // a single node
    const unsigned int joint = tree.nodeIndex(0, 2);
    const unsigned int pass = tree.nodeIndex(1, 1);
    ASSERT_EQ(tree.node(joint).connections, 3u);
    ASSERT_EQ(tree.node(pass).connections, 2u);
    ASSERT_EQ(tree.count(4), 1);

    TreeExtend extend(&tree, field.image, 0.1, 4, 1.0, false, 0.5, 0.5);
    constantVesselAlong(extend, 0);
    const Tree result = extend.traverseTree();
    // The tip (2, 10, 10) grows 1 node (border), branch 2's tip (10, 4, 10) grows 4; nothing else.
    EXPECT_EQ(result.count(0), 3 + 1);
    EXPECT_EQ(result.count(1), 2);
    EXPECT_EQ(result.count(2), 2 + 4);
    EXPECT_EQ(result.count(3), 2);
    EXPECT_EQ(result.count(4), 1);
    EXPECT_EQ(result.nodeCount(), tree.nodeCount() + 5);
    EXPECT_EQ(result.node(joint).connections, 3u);
    EXPECT_EQ(result.node(pass).connections, 2u);
}

TEST(TreeExtend, UnusablePositionsAndVoxelSizesGrowNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ConstantField field;
    struct Case
    {
        const char* name;
        Point before, tip;
    };
    const Case cases[] = {
        {"nan tip", {4, 10, 10}, {nan, 10, 10}},
        {"nan before", {nan, 10, 10}, {5, 10, 10}},
        {"infinite tip", {4, 10, 10}, {5, std::numeric_limits<double>::infinity(), 10}},
        {"huge tip", {1e300, 10, 10}, {-1e300, 10, 10}},
        {"far tip", {4e15, 10, 10}, {5e15, 10, 10}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(growAlongX(field, c.tip, c.before).empty());
    }

    // A voxel size of 0 (which ITK refuses after storing it) leaves the tree exactly as it was,
    // where dividing by it would turn every position into NaN.
    ImageType::Pointer image = makeImage(24, 20, 20, {1, 1, 1}, [](int, int, int) { return 0.0; });
    ImageType::SpacingType zero;
    zero[0] = 1;
    zero[1] = 0;
    zero[2] = 1;
    try
    {
        image->SetSpacing(zero);
    }
    catch (itk::ExceptionObject const&)
    {
    }
    if (image->GetSpacing()[1] != 0)
        GTEST_SKIP() << "this ITK keeps no zero voxel size";
    Tree tree = fixtures::chain({{4.1, 10.3, 10}, {5.2, 10.7, 10}});
    TreeExtend extend(&tree, image, 0.1, 5, 1.0, false, 0.5, 0.5);
    const Tree result = extend.traverseTree();
    ASSERT_EQ(result.nodeCount(), 2u);
    EXPECT_EQ(result.node(1).x, 5.2);
    EXPECT_EQ(result.node(1).y, 10.7);

    // The whole run checks the voxel size before ITK would refuse it for the Hessian.
    std::unique_ptr<Tree> whole;
    ASSERT_NO_THROW(whole = std::make_unique<Tree>(extend.getResult()));
    EXPECT_EQ(extend.getHessian(), nullptr);
    ASSERT_EQ(whole->nodeCount(), 2u);
    EXPECT_EQ(whole->node(1).x, 5.2);
    EXPECT_EQ(whole->node(1).y, 10.7);
}

TEST(TreeExtend, UniformVolumeGrowsNothing)
{
    ImageType::Pointer image = makeImage(20, 20, 20, {0.5, 0.5, 0.5}, [](int, int, int) { return 100.0; });
    Tree tree = fixtures::chain({{2, 5, 5}, {3, 5, 5}, {4, 5, 5}});
    TreeExtend extend(&tree, image, 0.01, 10, 1.0, false, 0.5, 0.5);
    const Tree result = extend.getResult();
    EXPECT_EQ(result.nodeCount(), 3u);
}

TEST(TreeExtend, FollowsABendingTubeToTheBorder)
{
    // A bright tube along +x at y = z = 8, a quarter circle of radius 12 around (14, 20, 8), then
    // along +y at x = 26 to the border (volume 36 x 36 x 16, voxel size 0.5).
    const double cx = 14, cy = 20, radius = 12;
    // Nearest point of the centre line.
    auto nearest = [=](double x, double y, double z) -> Point {
        (void)z;
        if (x <= cx)
            return {x, cy - radius, 8};
        if (y >= cy)
            return {cx + radius, y, 8};
        const double r = std::hypot(x - cx, y - cy);
        return {cx + (x - cx) * radius / r, cy + (y - cy) * radius / r, 8};
    };
    auto distanceToPath = [=](double x, double y, double z) {
        const Point p = nearest(x, y, z);
        return std::sqrt((x - p[0]) * (x - p[0]) + (y - p[1]) * (y - p[1]) + (z - p[2]) * (z - p[2]));
    };
    const double s = 0.5;
    ImageType::Pointer image = makeImage(36, 36, 16, {s, s, s}, [&](int x, int y, int z) {
        const double d = distanceToPath(x, y, z);
        return 200.0 * std::exp(-d * d / (2 * 1.0 * 1.0));
    });
    // A branch on the straight part, its first end a joint so that only the last end grows.
    Tree tree = fixtures::chain({{4 * s, 8 * s, 8 * s}, {6 * s, 8 * s, 8 * s}, {8 * s, 8 * s, 8 * s}});
    tree.setNode(NodeIn3D{4 * s, 8 * s, 8 * s, 3, 0}, 0);
    TreeExtend extend(&tree, image, 0.05, 200, 1.0 * s, false, 0.5, 0.5);
    const Tree result = extend.getResult();

    ASSERT_EQ(result.count(), 1u);
    const int length = result.count(0);
    ASSERT_GT(length, 3 + 20);
    double previousY = 0;
    for (int k = 3; k < length; ++k)
    {
        const NodeIn3D n = result.node(0, k);
        EXPECT_EQ(n.x / s, std::round(n.x / s)); // new nodes lie on voxels
        // Every new node lies within one voxel, on every axis, of the nearest point of the centre line.
        const Point at = {n.x / s, n.y / s, n.z / s};
        const Point p = nearest(at[0], at[1], at[2]);
        for (int a = 0; a < 3; ++a)
            EXPECT_LE(std::fabs(at[a] - p[a]), 1.0) << "node " << k << " at " << at[0] << " " << at[1] << " " << at[2];
        EXPECT_GE(n.y, previousY);
        previousY = n.y;
    }
    // It went round the bend and stopped in the last two y layers before the border.
    const NodeIn3D last = result.node(0, length - 1);
    EXPECT_NEAR(last.x / s, 26, 1.0);
    EXPECT_GE(last.y / s, 36 - 2);
    EXPECT_LT(length - 3, 200);
}

// Parameters with which every goal value, or the Hessian, would be NaN, so that no tip could grow and
// the copy of the tree would pass for a result, are refused when the object is made. Infinite alphas
// and criteria are their limits (alpha: the eigenvalue ratio counts for nothing; criterion: every
// step, or none, is good enough) and are kept.
TEST(TreeExtend, RefusesParametersItCannotComputeWith)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    ImageType::Pointer image = makeImage(12, 12, 12, {0.5, 0.5, 0.5}, [](int, int, int) { return 100.0; });
    Tree tree = fixtures::chain({{2, 3, 3}, {2.5, 3, 3}});
    struct Case
    {
        double minCriterion, sigma, alpha1, alpha2;
        char const* refusal; // start of the message; null when kept
    };
    const Case cases[] = {
        {0.5, nan, 0.5, 2, "sigma must be a finite number above 0"},
        {0.5, inf, 0.5, 2, "sigma must be a finite number above 0"},
        {0.5, -inf, 0.5, 2, "sigma must be a finite number above 0"},
        {0.5, 1e300, 0.5, 2, "sigma must be a finite number above 0"},
        {nan, 0.5, 0.5, 2, "minCriterion must be a number, not nan."},
        {0.5, 0.5, nan, 2, "alpha1 must be a number, not nan."},
        {0.5, 0.5, 0.5, nan, "alpha2 must be a number, not nan."},
        {inf, 0.5, 0.5, 2, nullptr},
        {-inf, 0.5, 0.5, 2, nullptr},
        {0.5, 0.5, inf, -inf, nullptr},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.minCriterion << " " << c.sigma << " " << c.alpha1 << " " << c.alpha2);
        try
        {
            TreeExtend extend(&tree, image, c.minCriterion, 5, c.sigma, false, c.alpha1, c.alpha2);
            EXPECT_EQ(c.refusal, nullptr) << "not refused";
            EXPECT_EQ(extend.getResult().nodeCount(), 2u);
        }
        catch (std::invalid_argument const& e)
        {
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
        }
    }
}
